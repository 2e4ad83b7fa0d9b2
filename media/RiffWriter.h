#pragma once
// Writes RIFF files chunk by chunk through a fixed buffer. A chunk is created
// with the size it is expected to have; ascending out of it writes the size it
// really has (and a pad byte after an odd size), so a file is complete once
// its outer chunk is ascended. Writing allocates nothing.
#include <cstdint>

#include "platform/os/BaseTypes.h"

namespace media {

using FOURCC = DWORD;

constexpr FOURCC MakeFourCC(char a, char b, char c, char d) {
    return static_cast<FOURCC>(static_cast<BYTE>(a)) |
           (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) |
           (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}

// What the writer keeps of one chunk.
struct MMCKINFO {
    FOURCC ckid = 0;
    DWORD cksize = 0;
    FOURCC fccType = 0;          // the form type of a RIFF or LIST chunk
    ULONGLONG dwDataOffset = 0;  // file offset of the chunk's data
};

class CRiffWriter {
public:
    // A RIFF chunk's size field holds at most this many bytes.
    static constexpr ULONGLONG kMaxChunkSize = 0xFFFFFFFFull;

    CRiffWriter() = default;
    ~CRiffWriter();
    CRiffWriter(const CRiffWriter&) = delete;
    CRiffWriter& operator=(const CRiffWriter&) = delete;

    // Creates the file (replacing one that is there) for writing.
    bool Create(const char* path);
    bool IsOpen() const { return m_fd >= 0; }
    // A "RIFF" chunk when `riff` (ck.fccType is its form), else a plain one.
    bool CreateChunk(MMCKINFO* ck, bool riff);
    // Bytes written; fewer (or -1) on failure.
    LONG Write(const void* data, LONG size);
    // Fills in the chunk's size; false when it cannot be written.
    bool Ascend(MMCKINFO* ck);
    // Flushes and closes; false when anything could not be written.
    bool Close();
    // Offset of the next byte written.
    ULONGLONG Position() const { return m_pos; }

private:
    bool Flush();
    bool WriteAt(ULONGLONG offset, const void* data, std::size_t size);

    int m_fd = -1;
    bool m_bFailed = false;
    ULONGLONG m_pos = 0;      // logical position, buffer included
    ULONGLONG m_flushed = 0;  // bytes on disk
    std::size_t m_used = 0;
    BYTE m_buffer[262144];
};

}  // namespace media
