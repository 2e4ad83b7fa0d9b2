#pragma once
// A look at XML text before the parser gets it. The parser checks each new
// attribute of an element against all earlier ones, so one tag of very many
// attributes from a hostile file would take it hours; files of ours never
// come near the limit. It also refuses a processing instruction that follows
// other content.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace os {

constexpr std::size_t kMaxXmlAttributes = 256;

struct XmlTextLook {
    // Some tag has more than kMaxXmlAttributes attributes; nothing after it is looked at.
    bool overfull = false;
    // [begin, end) of each processing instruction after the first other markup.
    std::vector<std::pair<std::size_t, std::size_t>> lateInstructions;
};

// One pass over the text, markup as the parser reads it: comments, CDATA,
// processing instructions and other declarations are skipped whole (a
// declaration ends at its first '>'), and quoted values inside tags.
XmlTextLook LookAtXmlText(std::string_view text);

// True when some tag of the text has more than kMaxXmlAttributes attributes.
bool XmlHasOverfullTag(std::string_view text);

}  // namespace os
