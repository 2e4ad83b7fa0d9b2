#include "document/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace xmlfile {
namespace {

// Skips to just past `end`, or to the end of the text.
std::size_t SkipPast(std::string_view text, std::size_t at, std::string_view end) {
    std::size_t pos = text.find(end, at);
    return pos == std::string_view::npos ? text.size() : pos + end.size();
}

bool ReadRegularFile(const char* pszPath, std::string& text) {
    // Non-blocking open: a pipe without a writer must not stall the load.
    int fd = ::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text.clear();
        text.reserve(static_cast<std::size_t>(st.st_size));
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool HasOverfullTag(std::string_view text) {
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
            char quote = 0;
            for (i = lt + 1; i < n; ++i) {
                char c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++count > kMaxAttributes) return true;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return false;
}

bool LoadXmlFile(const char* pszPath, tinyxml2::XMLDocument& doc) {
    doc.Clear();
    std::string text;
    if (!pszPath || !ReadRegularFile(pszPath, text) || HasOverfullTag(text)) return false;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        doc.Clear();
        return false;
    }
    return true;
}

}  // namespace xmlfile
