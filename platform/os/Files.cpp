/*
 * Finds, reads, writes, copies and deletes files through POSIX calls. The platform-named functions
 * at the end turn '\' into '/' and hand over to the os:: ones. A copy goes from descriptor to
 * descriptor through ReadAll and WriteAll; when it may replace its target, it fills a temporary
 * sibling and renames that into place as the last step. The lookup without regard to case descends
 * one component at a time and lists a directory only when a name is missing as written.
 */
#include "platform/os/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/os/Path.h"
#include "platform/os/Text.h"

namespace os {
namespace {

// Owns one descriptor, with -1 for none. It can be neither copied nor moved; CreateSibling can
// still return one because C++17 builds the returned temporary directly in the caller's variable.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Closes now and reports the result: a failed close can mean lost data.
    bool Close() {
        int fd = m_fd;
        // Cleared before the close, so the destructor cannot close the same number again after
        // another thread has been given it.
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Keeps errno across cleanup calls that may change it.
class SavedErrno {
public:
    SavedErrno() : m_errno(errno) {}
    ~SavedErrno() { errno = m_errno; }

private:
    int m_errno;
};

// lstat does not follow links, so a dangling link counts as existing here, unlike in FileExists.
bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Child(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out = dir;
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

// The entry of `dir` equal to `name` without regard to ASCII case.
std::optional<std::string> MatchInDirectory(const std::string& dir, std::string_view name) {
    UniqueDir d(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!d) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = ::readdir(d.get())) {
        std::string_view entry(e->d_name);
        if (!EqualsNoCase(entry, name)) continue;
        // Keeping the smallest name makes the result independent of readdir's order: of "readme"
        // and "README", "README" wins. It is copied because the next readdir may overwrite the
        // entry.
        if (!best || entry < *best) best = std::string(entry);
    }
    return best;
}

bool CopyData(int in, int out) {
    char buf[64 * 1024];
    for (;;) {
        bool failed = false;
        const std::size_t n = ReadAll(in, buf, sizeof buf, &failed);
        if (failed || !WriteAll(out, buf, n)) return false;
        // A short block without an error is the end of the file: 100000 bytes go as 65536 and
        // 34464, while exactly 65536 need a second round that reads 0.
        if (n < sizeof buf) return true;
    }
}

// Creates a new file beside `dst` for the copy to be renamed over it.
UniqueFd CreateSibling(const std::string& dst, mode_t mode, std::string& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Being in dst's directory lets the later rename stay within one file system. Process id
        // and counter keep concurrent copies apart; a name already taken gets another try.
        name = dst + ".copy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return UniqueFd(fd);
    }
    return UniqueFd();
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> FindPathNoCase(std::string_view path) {
    std::string p = NormalizeSeparators(path);
    if (p.empty()) return std::nullopt;
    if (Exists(p)) return p;
    // With /songs/Blues.xml on disk, "/Songs/blues.xml" starts at "/", skips the empty component
    // before the first '/', then grows to "/songs" and "/songs/Blues.xml". The walk never goes
    // back to try another match for an earlier component.
    std::string cur = p.front() == '/' ? "/" : "";
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t end = p.find('/', i);
        if (end == std::string::npos) end = p.size();
        std::string_view comp(p.data() + i, end - i);
        i = end + 1;
        if (comp.empty()) continue;
        std::string exact = Child(cur, comp);
        if (comp == "." || comp == ".." || Exists(exact)) {
            cur = std::move(exact);
            continue;
        }
        std::optional<std::string> match = MatchInDirectory(cur, comp);
        if (!match) return std::nullopt;
        cur = Child(cur, *match);
    }
    // "." and ".." were appended unchecked, so the finished path is tested once more.
    if (!Exists(cur)) return std::nullopt;
    return cur;
}

bool FindPathNoCase(std::string_view path, char* out, std::size_t outSize) {
    std::optional<std::string> found = FindPathNoCase(path);
    if (!found || !out || outSize == 0) return false;
    // A cut path would name another file: write nothing in that case.
    if (found->size() >= outSize) {
        out[0] = '\0';
        return false;
    }
    CopyToField(out, outSize, *found);
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::size_t ReadAll(int fd, void* data, std::size_t n, bool* failed) {
    char* p = static_cast<char*>(data);
    std::size_t done = 0;
    if (failed) *failed = false;
    while (done < n) {
        const ssize_t r = ::read(fd, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && failed) *failed = true;
        // 0 is the end of the file. Bytes read before an error still count in the result, so only
        // `failed` tells the two apart.
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::string TempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && *env && DirectoryExists(env)) ? env : "/tmp";
    if (dir.back() != '/') dir += '/';
    return dir;
}

bool DeleteFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool CopyFile(const std::string& src, const std::string& dst, bool failIfExists) {
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return false;
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return false;
    // Opening a directory read-only succeeds, so the type is checked here, on the very descriptor
    // that will be read.
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    mode_t mode = st.st_mode & 0777;
    if (failIfExists) {
        // O_EXCL: an existing dst, even a dangling link, is never opened.
        UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!out.ok()) return false;
        if (CopyData(in.get(), out.get()) && out.Close()) return true;
        SavedErrno keep;
        ::unlink(dst.c_str());
        return false;
    }
    struct stat dstSt;
    // Device and inode identify the file, so links and other spellings of the same path are
    // caught. When dst does not exist yet, the copy goes ahead.
    if (::stat(dst.c_str(), &dstSt) == 0 && dstSt.st_dev == st.st_dev &&
        dstSt.st_ino == st.st_ino) {
        errno = EINVAL;  // onto itself: truncating dst would destroy src
        return false;
    }
    std::string temp;
    UniqueFd out = CreateSibling(dst, mode, temp);
    if (!out.ok()) return false;
    // close comes before rename because it can still report lost data, and such a copy must not
    // replace dst. If dst is a symbolic link, rename replaces the link and not its target.
    if (CopyData(in.get(), out.get()) && out.Close() && ::rename(temp.c_str(), dst.c_str()) == 0)
        return true;
    SavedErrno keep;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace os

DWORD GetTempPathA(DWORD size, char* buffer) {
    std::string dir = os::TempDirectory();
    // For "/tmp/" (5 characters), size 5 returns 6 and writes nothing; size 6 copies 6 bytes with
    // the terminator and returns 5.
    if (!buffer || dir.size() >= size) return static_cast<DWORD>(dir.size() + 1);
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return static_cast<DWORD>(dir.size());
}

BOOL DeleteFileA(const char* path) {
    if (!path) {
        errno = EINVAL;
        return FALSE;
    }
    return os::DeleteFile(os::NormalizeSeparators(path)) ? TRUE : FALSE;
}

BOOL CopyFileA(const char* src, const char* dst, BOOL failIfExists) {
    if (!src || !dst) {
        errno = EINVAL;
        return FALSE;
    }
    return os::CopyFile(os::NormalizeSeparators(src), os::NormalizeSeparators(dst),
                        failIfExists != FALSE)
               ? TRUE
               : FALSE;
}
