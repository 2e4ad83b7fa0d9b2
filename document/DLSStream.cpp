/*
 * Serves reads from a file descriptor or from another stream and undoes the scramble on the way;
 * m_pSource, when set, takes precedence over m_pFile. Each Open resets the byte count, and the
 * first read that yields data settles m_bScrambled for the reads after it. That read therefore has
 * to start at the collection's first byte.
 */
#include "document/DLSStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os/Text.h"

CDLSStream::~CDLSStream() {
    if (m_pFile >= 0) ::close(m_pFile);
}

HRESULT CDLSStream::Open(const char* pszPath) {
    if (!pszPath) return E_FAIL;
    os::CopyToField(m_szPath, pszPath);
    if (m_pFile >= 0) ::close(m_pFile);
    m_pSource = nullptr;
    m_ullBytesRead = 0;
    // Non-blocking: a pipe named as a collection must not stall the program's load.
    m_pFile = ::open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Opening for reading also succeeds on directories and pipes, so the type is checked on the
    // open descriptor.
    struct stat st {};
    if (m_pFile >= 0 && (::fstat(m_pFile, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(m_pFile);
        m_pFile = -1;
    }
    return m_pFile >= 0 ? S_OK : E_FAIL;
}

HRESULT CDLSStream::Open(IStream* pSource) {
    if (!pSource) return E_FAIL;
    if (m_pFile >= 0) ::close(m_pFile);
    m_pFile = -1;
    m_szPath[0] = 0;
    m_ullBytesRead = 0;
    // The source may have been read before; it is rewound because the first byte read decides
    // whether the data is scrambled.
    LARGE_INTEGER zero{};
    if (FAILED(pSource->Seek(zero, STREAM_SEEK_SET, nullptr))) return E_FAIL;
    m_pSource = pSource;
    return S_OK;
}

void CDLSStream::Scramble(BYTE* pb, std::size_t cb) {
    // Exclusive or undoes itself: 'R' is 0x52 and becomes 0xF7, and 0xF7 becomes 0x52 again.
    for (std::size_t i = 0; i < cb; ++i) pb[i] ^= kScrambleByte;
}

ULONG CDLSStream::AddRef() {
    return static_cast<ULONG>(++m_lRefCount);
}

ULONG CDLSStream::Release() {
    LONG n = --m_lRefCount;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT CDLSStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (m_pFile < 0 && !m_pSource) return E_FAIL;
    if (!pv && cb) return E_POINTER;
    auto* pb = static_cast<BYTE*>(pv);
    ULONG got = 0;
    if (m_pSource) {
        HRESULT hr = m_pSource->Read(pv, cb, &got);
        if (FAILED(hr)) return hr;
        // The count also bounds the unscrambling below, which must stay within the caller's cb
        // bytes.
        got = std::min(got, cb);
    } else {
        // A single read may return less than asked or be interrupted by a signal, so the loop goes
        // on until cb bytes are in; a short count with S_OK means the end of the file.
        while (got < cb) {
            ssize_t r = ::read(m_pFile, pb + got, cb - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return E_FAIL;
            if (r == 0) break;
            got += static_cast<ULONG>(r);
        }
    }
    // An empty read decides nothing and leaves the choice to the next one.
    if (m_ullBytesRead == 0 && got > 0) m_bScrambled = pb[0] != 'R';
    m_ullBytesRead += got;
    if (m_bScrambled) Scramble(pb, got);
    if (pcbRead) *pcbRead = got;
    return S_OK;
}

// Only the position moves. The scramble is the same at every offset, so nothing has to follow it,
// and the byte count stays, so that a decision once made is not taken again from a byte in the
// middle.
HRESULT CDLSStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    if (m_pSource) return m_pSource->Seek(dlibMove, dwOrigin, plibNewPosition);
    if (m_pFile < 0) return E_FAIL;
    int whence = dwOrigin == STREAM_SEEK_SET   ? SEEK_SET
                 : dwOrigin == STREAM_SEEK_CUR ? SEEK_CUR
                 : dwOrigin == STREAM_SEEK_END ? SEEK_END
                                               : -1;
    if (whence < 0) return STG_E_INVALIDFUNCTION;
    off_t at = ::lseek(m_pFile, static_cast<off_t>(dlibMove.QuadPart), whence);
    if (at < 0) return E_FAIL;
    if (plibNewPosition) plibNewPosition->QuadPart = static_cast<ULONGLONG>(at);
    return S_OK;
}

HRESULT CDLSStream::Stat(STATSTG* pstatstg, DWORD grfStatFlag) {
    if (!pstatstg) return E_POINTER;
    if (m_pSource) return m_pSource->Stat(pstatstg, grfStatFlag);
    struct stat st {};
    if (m_pFile < 0 || ::fstat(m_pFile, &st) != 0) return E_FAIL;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
    pstatstg->grfMode = STGM_READ;
    return S_OK;
}

HRESULT CDLSStream::Clone(IStream** ppstm) {
    if (!ppstm) return E_POINTER;
    *ppstm = nullptr;
    // The clone starts with one reference, so Release is enough to destroy it on failure. A file
    // is opened again by its path, which gives the clone a position of its own.
    auto* pClone = new (std::nothrow) CDLSStream;
    if (!pClone) return E_OUTOFMEMORY;
    ComPtr<IStream> pSourceClone;
    HRESULT hr = m_pSource ? m_pSource->Clone(pSourceClone.ReleaseAndGetAddressOf()) : S_OK;
    if (SUCCEEDED(hr)) hr = m_pSource ? pClone->Open(pSourceClone.Get()) : pClone->Open(m_szPath);
    if (FAILED(hr)) {
        pClone->Release();
        return E_FAIL;
    }
    *ppstm = pClone->Face();
    return S_OK;
}

HRESULT CDLSStream::GetLoader(IDirectMusicLoader** ppLoader) {
    if (ppLoader) *ppLoader = nullptr;
    return E_NOINTERFACE;
}
