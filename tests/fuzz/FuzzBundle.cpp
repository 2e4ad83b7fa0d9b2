// Bundles: opened by a loader of their own, which makes every item's object
// (segments, collections, path configurations...), then let go.
#include <cstdint>
#include <string>

#include "document/FileLoader.h"
#include "document/Program.h"
#include "platform/com/ComObject.h"
#include "tests/fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::AudioProgram();  // the engine's classes, registered and running
    const std::string path = fuzz::WriteScratch("Fuzzed.qvb", data, size);
    auto loader = com::MakeCom<CFileLoader>();
    loader->LoadFile(path.c_str());
    loader = nullptr;
    fuzz::Advance(5);
    return 0;
}
