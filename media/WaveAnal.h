#pragma once
// Finds the format and data chunks of a RIFF wave file and gives its playing time.
#include <cstdint>

#include "platform/os/BaseTypes.h"

// The format chunk's header as stored (little-endian, 18 bytes).
struct WaveFormatHeader {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;
};

class WaveAnal {
public:
    static constexpr DWORD kRiff = 0x46464952;  // "RIFF"
    static constexpr DWORD kWave = 0x45564157;  // "WAVE"
    static constexpr DWORD kFmt = 0x20746D66;   // "fmt "
    static constexpr DWORD kData = 0x61746164;  // "data"

    WaveAnal() = default;
    explicit WaveAnal(const char* strFileName);
    ~WaveAnal();
    WaveAnal(const WaveAnal&) = delete;
    WaveAnal& operator=(const WaveAnal&) = delete;

    bool OpenRIFFWave(const char* pName);
    // Walk the chunks from dwOffset; on return dwOffset is where the walk stopped.
    // Offsets are 64-bit: a chunk size near 2^32 cannot wrap them.
    bool FindFormatChunk(std::uint64_t& dwOffset);
    bool FindDataChunk(std::uint64_t& dwOffset);
    double GetLengthSeconds() const;

    bool IsOpen() const { return m_hFile >= 0; }
    DWORD DataSize() const { return m_dwDataSize; }
    std::uint64_t DataOffset() const { return m_dwDataOffset; }
    const WaveFormatHeader& Format() const { return m_wfx; }

private:
    void CloseFile();
    // Reads the chunk header at dwOffset and moves dwOffset past the chunk; false
    // at the end of the file or when the walk would not move forward.
    bool NextChunk(std::uint64_t& dwOffset, DWORD& id, DWORD& size);

    int m_hFile = -1;
    std::uint64_t m_qwFileSize = 0;
    DWORD m_dwDataSize = 0;
    std::uint64_t m_dwDataOffset = 0;
    WaveFormatHeader m_wfx;
};
