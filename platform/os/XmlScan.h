#pragma once
// A look at XML text before the parser gets it. The parser checks each new
// attribute of an element against all earlier ones, so one tag of very many
// attributes from a hostile file would take it hours; files of ours never
// come near the limit.
#include <cstddef>
#include <string_view>

namespace os {

constexpr std::size_t kMaxXmlAttributes = 256;

// True when some tag of the text has more than kMaxXmlAttributes attributes.
// Comments, CDATA, declarations and quoted values are skipped.
bool XmlHasOverfullTag(std::string_view text);

}  // namespace os
