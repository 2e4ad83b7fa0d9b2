#include "document/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/XmlScan.h"

namespace xmlfile {
namespace {

bool ReadRegularFile(const char* pszPath, std::string& text, std::string& why) {
    // Non-blocking open: a pipe without a writer must not stall the load.
    int fd = ::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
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
                why = std::strerror(errno);
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

// The parser takes processing instructions for declarations and refuses any
// that follows other content (a style sheet line after the comment, an
// editor's mark inside an element). They carry nothing the reader uses: they
// become blanks, line breaks kept.
void BlankLateInstructions(std::string& text, const os::XmlTextLook& look) {
    for (const auto& [from, to] : look.lateInstructions)
        for (std::size_t k = from; k < to; ++k)
            if (text[k] != '\n') text[k] = ' ';
}

}  // namespace

bool LoadXmlFile(const char* pszPath, tinyxml2::XMLDocument& doc, std::string* pWhy, int* pLine) {
    doc.Clear();
    std::string text, why;
    int line = 0;
    bool ok = pszPath && ReadRegularFile(pszPath, text, why);
    const os::XmlTextLook look = ok ? os::LookAtXmlText(text) : os::XmlTextLook{};
    if (look.overfull) {
        why = "a tag has more attributes than a program file holds";
        ok = false;
    }
    if (ok) {
        BlankLateInstructions(text, look);
        if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
            line = doc.ErrorLineNum();
            why = std::string("not XML: ") + doc.ErrorName() + " at line " + std::to_string(line);
            doc.Clear();
            ok = false;
        }
    }
    if (!ok && pWhy) *pWhy = pszPath ? why : "no file named";
    if (pLine) *pLine = ok ? 0 : line;
    return ok;
}

}  // namespace xmlfile
