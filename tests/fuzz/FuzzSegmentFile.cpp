// Segment files (standard MIDI, RMID, sound files) through the reader and, when
// they read, into an engine segment through the program's loader.
#include <cstdint>

#include "document/Program.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/files/Streams.h"
#include "platform/os/Text.h"
#include "tests/fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CProgram& program = fuzz::AudioProgram();
    ComPtr<IStream> stream;
    if (music::CreateMemoryStream(data, size, stream.ReleaseAndGetAddressOf()) != S_OK) return 0;
    music::SegmentFileData d;
    if (FAILED(music::ReadSegmentFile(stream.Get(), &d))) return 0;
    music::SegmentFileData m;
    music::ReadMidiBytes(data, size, &m);
    // The loader caches by name: each input gets a name of its own and leaves the cache.
    static unsigned n = 0;
    const std::string path =
        fuzz::WriteScratch("seg" + std::to_string(++n % 2) +
                               (d.kind == music::SegmentFileData::Kind::Wave ? ".wav" : ".mid"),
                           data, size);
    const std::u16string wpath = os::Utf8ToUtf16(path);
    ComPtr<IDirectMusicSegment8> segment;
    if (SUCCEEDED(program.LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                             wpath.c_str(), segment.ReleaseAndGetVoidAddress()))) {
        // A few blocks of it through the performance, then everything stops.
        IDirectMusicPerformance8* perf = program.GetPerformance();
        segment->Download(perf);
        ComPtr<IDirectMusicSegmentState> state;
        perf->PlaySegmentEx(segment.Get(), nullptr, nullptr, 0, 0, state.ReleaseAndGetAddressOf(),
                            nullptr, nullptr);
        fuzz::Advance(60);
        perf->Stop(nullptr, nullptr, 0, 0);
        fuzz::Advance(20);
        segment->Unload(perf);
        program.GetLoader()->ReleaseObjectByUnknown(segment.Get());
    }
    return 0;
}
