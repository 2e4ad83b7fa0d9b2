#include "document/XmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os/XmlScan.h"

namespace xmlfile {
namespace {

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

bool LoadXmlFile(const char* pszPath, tinyxml2::XMLDocument& doc) {
    doc.Clear();
    std::string text;
    if (!pszPath || !ReadRegularFile(pszPath, text) || os::XmlHasOverfullTag(text)) return false;
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
        doc.Clear();
        return false;
    }
    return true;
}

}  // namespace xmlfile
