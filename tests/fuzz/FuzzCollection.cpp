// Instrument collections (SF2, SF3, DLS) into a font store of their own, which
// goes with its FluidSynth instance and everything it loaded after each input.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/music/sound/DlsCheck.h"
#include "platform/music/sound/SoundFontBank.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string why;
    music::CheckDlsStructure(data, size, &why);
    music::CFontStore store;
    int font = -1;
    if (SUCCEEDED(store.LoadBytes(data, size, &font))) {
        std::vector<music::InstrumentInfo> instruments;
        store.GetInstruments(font, &instruments);
        for (const auto& i : instruments) store.FindPreset(font, i.patch);
    }
    return 0;
}
