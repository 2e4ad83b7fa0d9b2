/*
 * Scans XML text once without parsing it, hopping from one '<' to the next. It notes the
 * processing instructions that follow other markup, and stops at a tag with too many attributes.
 */
#include "platform/os/XmlScan.h"

#include <array>
#include <cstring>

namespace os {
namespace {

// Just past `end`, or the end of the text.
std::size_t SkipPast(std::string_view text, std::size_t at, std::string_view end) {
    // An unclosed construct swallows the rest, which ends the caller's loop.
    std::size_t pos = text.find(end, at);
    return pos == std::string_view::npos ? text.size() : pos + end.size();
}

// What ends a run of ordinary characters inside a tag.
constexpr auto kTagStops = [] {
    // Indexed by unsigned byte, so all 256 values have an entry.
    std::array<bool, 256> stops{};
    for (unsigned char c : {'"', '\'', '=', '>'}) stops[c] = true;
    return stops;
}();

}  // namespace

XmlTextLook LookAtXmlText(std::string_view text) {
    XmlTextLook look;
    bool bLeading = true;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const char* const p = text.data();
    while (i < n) {
        const void* at = std::memchr(p + i, '<', n - i);
        if (!at) break;
        const std::size_t lt = static_cast<std::size_t>(static_cast<const char*>(at) - p);
        std::string_view rest = text.substr(lt);
        if (rest.starts_with("<?")) {
            i = SkipPast(text, lt + 2, "?>");
            // Recorded as start and one-past-end offsets. Plain text before an instruction does
            // not make it late; only another kind of markup does.
            if (!bLeading) look.lateInstructions.emplace_back(lt, i);
            continue;
        }
        bLeading = false;
        // Comments and CDATA must be tested before the plain "<!", which matches them too and
        // would end at the first '>' inside. Searching beyond the opener keeps "<!-->" from
        // closing itself.
        if (rest.starts_with("<!--")) {
            i = SkipPast(text, lt + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = SkipPast(text, lt + 9, "]]>");
        } else if (rest.starts_with("<!")) {
            i = SkipPast(text, lt + 2, ">");
        } else {
            // A tag: every '=' outside quotes starts an attribute value.
            std::size_t count = 0;
            for (i = lt + 1; i < n; ++i) {
                while (i < n && !kTagStops[static_cast<unsigned char>(p[i])]) ++i;
                if (i == n) break;
                const char c = p[i];
                if (c == '"' || c == '\'') {
                    // A value is skipped whole: values are most of a tag.
                    const void* close = std::memchr(p + i + 1, c, n - i - 1);
                    // An unclosed quote leaves no further tag to find, so the findings so far are
                    // the result.
                    if (!close) return look;
                    i = static_cast<std::size_t>(static_cast<const char*>(close) - p);
                } else if (c == '=') {
                    // Exactly kMaxXmlAttributes is still accepted. One more ends the scan, so
                    // later instructions go unrecorded.
                    if (++count > kMaxXmlAttributes) {
                        look.overfull = true;
                        return look;
                    }
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return look;
}

bool XmlHasOverfullTag(std::string_view text) {
    return LookAtXmlText(text).overfull;
}

}  // namespace os
