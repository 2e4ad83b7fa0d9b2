// Instrument collections (SF2, SF3, DLS) into a font store of the target's own,
// which lets go of each after its input. (One store for the process: FluidSynth
// keeps about 2 kB of every instance it made for good.)
#include <cstdint>
#include <string>
#include <vector>

#include "platform/music/sound/DlsCheck.h"
#include "platform/music/sound/SoundFontBank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why;
    music::CheckDlsStructure(data, size, &why);
    static music::CFontStore store;
    int font = -1;
    if (SUCCEEDED(store.LoadBytes(data, size, &font))) {
        std::vector<music::InstrumentInfo> instruments;
        store.GetInstruments(font, &instruments);
        for (const auto& i : instruments) store.FindPreset(font, i.patch);
        store.Unload(font);
    }
    return 0;
}
