/*
 * Copies a file into one newly created under a name not yet in use. MakePrivateCopy opens the
 * source once, counts names up from the stamp and fills the first file it manages to create.
 * CopyAll moves the bytes, and Fd closes the descriptors on every way out.
 */
#include "media/VideoTempCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Names tried before giving up: only a directory filled on purpose runs out.
constexpr int kNameTries = 64;

// Owns one descriptor; copying is disabled because two owners would close it twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Reports the close result, which the destructor drops. m_fd is cleared first so that the
    // destructor does not close the number again.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

private:
    int m_fd;
};

bool CopyAll(int from, int to) {
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // write may take fewer bytes than asked, so the rest of the block is sent until none is
        // left.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

std::string FileNameExtension(const char* pszPath) {
    if (!pszPath) return {};
    const char* name = pszPath;
    for (const char* p = pszPath; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    // Searching only after the last separator gives "" for "clips.v1/intro" and ".gz" for
    // "a.tar.gz".
    const char* dot = std::strrchr(name, '.');
    return dot ? std::string(dot) : std::string();
}

std::string MakePrivateCopy(const std::string& source, const std::string& tempDir, DWORD stamp,
                            const std::string& extension) {
    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return {};
    for (int i = 0; i < kNameTries; ++i) {
        char name[16];
        // The sum wraps as unsigned and needs at most eight digits: after FF comes 100, after
        // FFFFFFFF comes 0.
        std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(stamp + i));
        std::string path = tempDir + name + extension;
        if (path.size() >= MAX_PATH) return {};
        // O_EXCL with O_CREAT also refuses a link at the name, dangling or not.
        Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) {
            // Only a taken name is worth another try; other errors end the search.
            if (errno == EEXIST) continue;
            return {};
        }
        const bool ok = CopyAll(in.get(), out.get());
        // Close stands first so the file is closed even after a failed copy. The unlink below
        // removes only a file this call created.
        if (out.Close() && ok) return path;
        unlink(path.c_str());
        return {};
    }
    return {};
}
