#include "platform/os/XmlScan.h"

namespace os {
namespace {

// Just past `end`, or the end of the text.
std::size_t SkipPast(std::string_view text, std::size_t at, std::string_view end) {
    std::size_t pos = text.find(end, at);
    return pos == std::string_view::npos ? text.size() : pos + end.size();
}

}  // namespace

bool XmlHasOverfullTag(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t lt = text.find('<', i);
        if (lt == std::string_view::npos) return false;
        std::string_view rest = text.substr(lt);
        if (rest.starts_with("<!--")) {
            i = SkipPast(text, lt + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = SkipPast(text, lt + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = SkipPast(text, lt + 2, "?>");
        } else if (rest.starts_with("<!")) {
            i = SkipPast(text, lt + 2, ">");
        } else {
            // A tag: every '=' outside quotes starts an attribute value.
            std::size_t count = 0;
            for (i = lt + 1; i < n; ++i) {
                char c = text[i];
                if (c == '"' || c == '\'') {
                    // A value is skipped whole: values are most of a tag.
                    i = text.find(c, i + 1);
                    if (i == std::string_view::npos) return false;
                } else if (c == '=') {
                    if (++count > kMaxXmlAttributes) return true;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return false;
}

}  // namespace os
