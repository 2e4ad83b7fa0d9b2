// Program files with their media: read into the program with its audio system
// (segments, collections, the audio path, a bundle named by the program), the
// song prepared, then the program is cleared.
#include <cstdint>
#include <string>

#include "document/Program.h"
#include "tests/fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::UseScratchMedia();
    const std::string path = fuzz::WriteScratch("Fuzzed.xml", data, size);
    {
        CProgram program;
        if (!program.InitAudio(10, 3)) return 0;
        if (program.Load(path.c_str(), "Fuzzed.xml")) {
            program.GetSongLength();
            program.GetSegmentCount();
        }
    }
    fuzz::Advance(5);
    return 0;
}
