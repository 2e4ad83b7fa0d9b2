// Wave files through the analysis the recorder and the tools use: the format
// and data chunks found, and the playing time.
#include <cstdint>

#include "media/WaveAnal.h"
#include "tests/fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteScratch("analysed.wav", data, size);
    WaveAnal wave;
    if (!wave.OpenRIFFWave(path.c_str())) return 0;
    std::uint64_t at = 12;
    if (wave.FindFormatChunk(at)) {
        at = 12;
        if (wave.FindDataChunk(at)) wave.GetLengthSeconds();
    }
    return 0;
}
