/*
 * Writes a string as a quoted JSON literal; CJsonWriter's inline methods use it for keys as well
 * as for string values.
 */
#include "tools/corvel/JsonWriter.h"

#include <string>

#include "platform/os/Text.h"

namespace corvel_tool {

void CJsonWriter::Quote(std::string_view text) {
    // Program files may hold any bytes; JSON must be UTF-8.
    std::string clean;
    // Valid text is written from the caller's bytes without a copy; other text takes a round trip
    // through UTF-16 first.
    if (!os::IsValidUtf8(text)) clean = os::Utf16ToUtf8(os::Utf8ToUtf16(text));
    std::string_view s = clean.empty() ? text : std::string_view(clean);
    std::fputc('"', m_out);
    // The byte is read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged instead
    // of comparing as negative and being escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                std::fputs("\\\"", m_out);
                break;
            case '\\':
                std::fputs("\\\\", m_out);
                break;
            case '\n':
                std::fputs("\\n", m_out);
                break;
            case '\r':
                std::fputs("\\r", m_out);
                break;
            case '\t':
                std::fputs("\\t", m_out);
                break;
            default:
                if (c < 0x20)
                    std::fprintf(m_out, "\\u%04x", c);
                else
                    std::fputc(c, m_out);
        }
    }
    std::fputc('"', m_out);
}

}  // namespace corvel_tool
