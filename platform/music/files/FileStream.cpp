// A stream over an open file descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/music/files/StreamBase.h"
#include "platform/music/files/Streams.h"

namespace music {
namespace {

// Owns the descriptor and lets the kernel hold the position, so Read, Write and Seek share one
// offset and none is kept here.
class CFileStream final : public CStreamBase<IStreamFile> {
public:
    CFileStream(int fd, std::string path, DWORD mode)
        : m_fd(fd), m_path(std::move(path)), m_mode(mode) {}
    ~CFileStream() override {
        if (m_fd >= 0) ::close(m_fd);
    }

    // Loops because one read may give fewer bytes than asked. Asking 100 of a file with 30 left
    // stores 30 and still returns S_OK, so callers must check pcbRead to notice the end.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::read(m_fd, static_cast<char*>(pv) + done, cb - done);
            if (n < 0) {
                // A signal cut the call short before anything moved; the same bytes are asked for
                // again.
                if (errno == EINTR) continue;
                if (pcbRead) *pcbRead = done;
                return STG_E_READFAULT;
            }
            if (n == 0) break;
            done += static_cast<ULONG>(n);
        }
        if (pcbRead) *pcbRead = done;
        return S_OK;
    }

    // Partial writes continue from where they stopped; on failure pcbWritten still tells how many
    // bytes went out first.
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (m_mode == STGM_READ) return E_ACCESSDENIED;
        if (!pv && cb) return STG_E_INVALIDFUNCTION;
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::write(m_fd, static_cast<const char*>(pv) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (pcbWritten) *pcbWritten = done;
                return STG_E_WRITEFAULT;
            }
            done += static_cast<ULONG>(n);
        }
        if (pcbWritten) *pcbWritten = done;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pNew) override {
        // The target is worked out from the current position and size before anything moves, so a
        // refused seek leaves the position alone.
        off_t cur = ::lseek(m_fd, 0, SEEK_CUR);
        struct stat st {};
        if (cur < 0 || ::fstat(m_fd, &st) != 0) return STG_E_INVALIDFUNCTION;
        LONGLONG target = 0;
        if (!SeekTarget(cur, st.st_size, move, origin, &target)) return STG_E_INVALIDFUNCTION;
        if (::lseek(m_fd, static_cast<off_t>(target), SEEK_SET) < 0) return STG_E_INVALIDFUNCTION;
        if (pNew) pNew->QuadPart = static_cast<ULONGLONG>(target);
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override {
        if (m_mode == STGM_READ) return E_ACCESSDENIED;
        // off_t is signed, so a larger size would turn negative in the cast below.
        if (size.QuadPart > static_cast<ULONGLONG>(std::numeric_limits<off_t>::max()))
            return STG_E_INVALIDFUNCTION;
        return ::ftruncate(m_fd, static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_WRITEFAULT;
    }

    HRESULT Commit(DWORD) override {
        // fsync gives EINVAL for a descriptor that cannot be synced, which counts as done.
        return ::fsync(m_fd) == 0 || errno == EINVAL ? S_OK : STG_E_WRITEFAULT;
    }

    HRESULT Stat(STATSTG* pst, DWORD) override {
        if (!pst) return E_POINTER;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) return STG_E_INVALIDFUNCTION;
        FillStat(pst, static_cast<ULONGLONG>(st.st_size), m_mode);
        return S_OK;
    }

    // A read-only file is cheap to open again; a writable one would give two
    // writers without shared state, so it is refused.
    HRESULT Clone(IStream** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (m_mode != STGM_READ) return E_NOTIMPL;
        ComPtr<IStream> clone;
        // Opened anew rather than duplicated: a duplicated descriptor would share its offset, and
        // reading one stream would move the other.
        HRESULT hr = CreateFileStream(m_path, STGM_READ, clone.ReleaseAndGetAddressOf());
        if (FAILED(hr)) return hr;
        off_t cur = ::lseek(m_fd, 0, SEEK_CUR);
        LARGE_INTEGER pos{};
        pos.QuadPart = cur < 0 ? 0 : cur;
        hr = clone->Seek(pos, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
        *pp = clone.Detach();
        return S_OK;
    }

    const std::string& FilePath() override { return m_path; }

private:
    int m_fd;
    std::string m_path;
    DWORD m_mode;
};

}  // namespace

// Gives the path only while the stream stands at its start; a file stream moved to byte 12, or a
// stream that offers no IStreamFile, gives an empty string.
std::string WholeFileOf(IStream* stream) {
    ComPtr<IStreamFile> file;
    if (!stream ||
        FAILED(stream->QueryInterface(IStreamFile::kIid, file.ReleaseAndGetVoidAddress())))
        return {};
    ULARGE_INTEGER at{};
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at)) || at.QuadPart != 0) return {};
    return file->FilePath();
}

HRESULT CreateFileStream(const std::string& path, DWORD grfMode, IStream** ppStream) {
    if (!ppStream) return E_POINTER;
    *ppStream = nullptr;
    // Only the access bits count, so sharing and creation flags are ignored; the value 3 is no
    // access mode and ends in E_INVALIDARG.
    DWORD mode = grfMode & 0x3;
    int flags = O_CLOEXEC;
    switch (mode) {
        case STGM_READ:
            flags |= O_RDONLY | O_NONBLOCK;  // a pipe named as media must not block the open
            break;
        case STGM_WRITE:
            // Write mode empties an existing file at once, while read-write keeps its contents.
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case STGM_READWRITE:
            flags |= O_RDWR | O_CREAT;
            break;
        default:
            return E_INVALIDARG;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return errno == EACCES ? E_ACCESSDENIED : STG_E_FILENOTFOUND;
    struct stat st {};
    // Opening a directory for reading succeeds, so the kind is checked afterwards; reads also take
    // regular files only, which turns away pipes and devices.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (mode == STGM_READ && !S_ISREG(st.st_mode))) {
        ::close(fd);
        return STG_E_FILENOTFOUND;
    }
    *ppStream = com::MakeCom<CFileStream>(fd, path, mode).Detach();
    return S_OK;
}

}  // namespace music
