// Collections read through the stream that unscrambles ".qvs" files: plain or
// scrambled as its first byte says, read whole, seeked and cloned, then the
// bytes it gave go to a font store, which lets go of them again.
#include <cstdint>
#include <vector>

#include "document/DLSStream.h"
#include "platform/com/ComPtr.h"
#include "platform/music/files/Streams.h"
#include "platform/music/sound/SoundFontBank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComPtr<IStream> source;
    if (music::CreateMemoryStream(data, size, source.ReleaseAndGetAddressOf()) != S_OK) return 0;
    auto stream = ComPtr<CDLSStream>::Adopt(new CDLSStream);
    if (FAILED(stream->Open(source.Get()))) return 0;
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // A clone decides again from the start; a seek back re-reads the same bytes.
    ComPtr<IStream> clone;
    if (SUCCEEDED(stream->Clone(clone.ReleaseAndGetAddressOf()))) {
        LARGE_INTEGER to{};
        to.QuadPart = size / 2;
        clone->Seek(to, STREAM_SEEK_SET, nullptr);
        clone->Read(chunk, sizeof chunk, &got);
    }
    // One store for the process, as in fuzz_collection.
    static music::CFontStore store;
    int font = -1;
    if (SUCCEEDED(store.LoadBytes(bytes.data(), bytes.size(), &font))) store.Unload(font);
    return 0;
}
