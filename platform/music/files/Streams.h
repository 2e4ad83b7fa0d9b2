#pragma once
// The streams the loader and the file readers work on: files, memory blocks
// and byte ranges of another stream (items of a bundle).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Stream.h"

namespace music {

// Opens a file. STGM_READ reads an existing file; STGM_WRITE creates or
// truncates it for writing; STGM_READWRITE opens an existing file for both,
// creating it when missing. STG_E_FILENOTFOUND when it cannot be opened.
HRESULT CreateFileStream(const std::string& path, DWORD grfMode, IStream** ppStream);

// Answered by file streams (and the loader's wrapper of one): the file behind
// the stream, so a reader that wants a path (the synthesizer's font reader)
// takes the file itself rather than a copy of its bytes.
struct IStreamFile : IUnknown {
    static constexpr IID kIid{
        0x6A0F3C21, 0x7B54, 0x4E19, {0x9D, 0x2C, 0x41, 0xE8, 0x0B, 0x6F, 0x93, 0x5A}};
    using Base = IUnknown;
    virtual const std::string& FilePath() = 0;

protected:
    ~IStreamFile() = default;
};

// The file a stream reads from its start when it is a file stream positioned
// at 0, else empty.
std::string WholeFileOf(IStream* stream);

// A growable stream over its own copy of the bytes, positioned at 0.
HRESULT CreateMemoryStream(const void* data, std::size_t size, IStream** ppStream);
HRESULT CreateMemoryStream(std::vector<std::uint8_t> bytes, IStream** ppStream);

// Bytes [offset, offset + length) of `base`, read-only, with a position of
// its own. The base stream is shared: every read seeks it first, under one
// lock, so several ranges of one file may be read from different threads.
HRESULT CreateSubStream(IStream* base, ULONGLONG offset, ULONGLONG length, IStream** ppStream);

// Reads from the current position to the end, failing when more than
// `maxBytes` would come (a guard against absurd inputs).
HRESULT ReadStreamToEnd(IStream* stream, std::vector<std::uint8_t>* out,
                        std::size_t maxBytes = std::size_t{1} << 30);

}  // namespace music
