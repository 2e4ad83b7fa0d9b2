/*
 * Walks the chunk headers of a RIFF wave file to pick up its format and the place and size of its
 * sound data. OpenRIFFWave checks the twelve-byte file header, then passes one running offset
 * through FindFormatChunk and on to FindDataChunk, so the format chunk has to come before the data
 * chunk. NextChunk makes each step of that walk. A failed open closes the file, and a successful
 * one leaves it open until the next open or the destructor.
 */
#include "media/WaveAnal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Assembling the value byte by byte works at any alignment and host byte order: 52 49 46 46 in
// hexadecimal gives 0x46464952, which is kRiff.
DWORD Le32(const BYTE* p) {
    return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}
WORD Le16(const BYTE* p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}

bool ReadAt(int fd, std::uint64_t offset, BYTE* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        // Reaching the end of the file early counts as failure, so callers never use a partly
        // filled buffer.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

// A constructor returns no result; IsOpen tells whether the file was accepted.
WaveAnal::WaveAnal(const char* strFileName) {
    OpenRIFFWave(strFileName);
}

WaveAnal::~WaveAnal() {
    CloseFile();
}

void WaveAnal::CloseFile() {
    if (m_hFile >= 0) ::close(m_hFile);
    m_hFile = -1;
}

bool WaveAnal::OpenRIFFWave(const char* pName) {
    CloseFile();
    if (!pName) return false;
    m_hFile = ::open(pName, O_RDONLY | O_CLOEXEC);
    if (m_hFile < 0) return false;
    ::posix_fadvise(m_hFile, 0, 0, POSIX_FADV_SEQUENTIAL);
    struct stat st {};
    BYTE head[12];
    bool ok = ::fstat(m_hFile, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(m_hFile, 0, head, 12) &&
              Le32(head) == kRiff && Le32(head + 8) == kWave;
    if (ok) {
        m_qwFileSize = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t offset = 12;
        ok = FindFormatChunk(offset) && FindDataChunk(offset);
    }
    if (!ok) CloseFile();
    return ok;
}

bool WaveAnal::NextChunk(std::uint64_t& dwOffset, DWORD& id, DWORD& size) {
    BYTE header[8];
    if (dwOffset >= m_qwFileSize || !ReadAt(m_hFile, dwOffset, header, 8)) return false;
    id = Le32(header);
    size = Le32(header + 4);
    // Odd-sized chunks are followed by a pad byte. A 16-byte chunk at 12 leads to 12 + 8 + 16 =
    // 36, and a 5-byte one at 100 to 100 + 8 + 5 + 1 = 114. The result may lie past the end of the
    // file, which the next call notices.
    const std::uint64_t next = dwOffset + 8 + size + (size & 1);
    if (next <= dwOffset) return false;
    dwOffset = next;
    return true;
}

bool WaveAnal::FindFormatChunk(std::uint64_t& dwOffset) {
    if (m_hFile < 0) return false;
    DWORD id = 0, size = 0;
    for (;;) {
        // NextChunk moves dwOffset past the chunk, so its start is kept for reading the body.
        const std::uint64_t at = dwOffset;
        if (!NextChunk(dwOffset, id, size)) return false;
        if (id != kFmt) continue;
        // Always 18 bytes: a 16-byte chunk's extra-size field comes from what
        // follows and is not used.
        BYTE f[18];
        if (!ReadAt(m_hFile, at + 8, f, sizeof f)) return false;
        m_wfx.wFormatTag = Le16(f);
        m_wfx.nChannels = Le16(f + 2);
        m_wfx.nSamplesPerSec = Le32(f + 4);
        m_wfx.nAvgBytesPerSec = Le32(f + 8);
        m_wfx.nBlockAlign = Le16(f + 12);
        m_wfx.wBitsPerSample = Le16(f + 14);
        m_wfx.cbSize = Le16(f + 16);
        return true;
    }
}

bool WaveAnal::FindDataChunk(std::uint64_t& dwOffset) {
    if (m_hFile < 0) return false;
    DWORD id = 0, size = 0;
    for (;;) {
        const std::uint64_t at = dwOffset;
        if (!NextChunk(dwOffset, id, size)) return false;
        if (id != kData) continue;
        // This is the size the chunk header states.
        m_dwDataSize = size;
        m_dwDataOffset = at + 8;
        return true;
    }
}

double WaveAnal::GetLengthSeconds() const {
    // A zero byte rate would divide by zero. 176,400 bytes at 88,200 per second give 2.0.
    if (m_hFile < 0 || m_wfx.nAvgBytesPerSec == 0) return 0.0;
    return static_cast<double>(m_dwDataSize) / static_cast<double>(m_wfx.nAvgBytesPerSec);
}
