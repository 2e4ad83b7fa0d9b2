#pragma once
// The instrument side of the synthesizer. Collection files are loaded once,
// on the control thread, into one private FluidSynth instance that owns their
// sample data; render instances see them only through a small router sound
// font whose preset lookup reads an immutable patch table swapped atomically.
// So downloads never touch a synth the audio thread renders, and the sample
// data is shared by every render instance.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Hresult.h"

struct _fluid_synth_t;
struct _fluid_sfont_t;
struct _fluid_preset_t;
struct _fluid_hashtable_t;

namespace music {

// Patch value: program bits 0..6, bank LSB 8..14, bank MSB 16..22, bit 31 = drum kit.
using Patch = std::uint32_t;
constexpr Patch kDrumBit = 0x80000000u;
constexpr Patch MakePatch(bool drum, std::uint32_t msb, std::uint32_t lsb, std::uint32_t program) {
    return (drum ? kDrumBit : 0u) | ((msb & 0x7F) << 16) | ((lsb & 0x7F) << 8) | (program & 0x7F);
}
constexpr Patch NormalisePatch(Patch p) {
    return p & (kDrumBit | 0x7F7F7Fu);
}

struct InstrumentInfo {
    Patch patch = 0;
    std::string name;
};

class CSoundFontBank {
public:
    CSoundFontBank();
    ~CSoundFontBank();
    CSoundFontBank(const CSoundFontBank&) = delete;
    CSoundFontBank& operator=(const CSoundFontBank&) = delete;

    // Control thread. Loads an SF2, SF3 or DLS file (the same path once);
    // a missing or unreadable file fails without a trace of it left.
    HRESULT LoadFile(const std::string& path, int* fontId);
    // Instruments of a loaded file, in file order.
    HRESULT GetInstruments(int fontId, std::vector<InstrumentInfo>* out) const;

    // Makes `patch` play the instrument of that font (the latest call wins),
    // or forgets that routing. The base font answers patches nobody downloaded.
    HRESULT Route(Patch patch, int fontId);
    void Unroute(Patch patch, int fontId);
    HRESULT SetBaseFont(int fontId);

    // Adds the router to a new render synth (before the audio thread sees it)
    // and gives the id program selection uses.
    int AttachRouter(_fluid_synth_t* renderSynth);
    // Bank number the router understands for a patch.
    static int BankKey(Patch patch);

    // Audio thread: the preset for a bank key and program, with the usual
    // fallbacks (bank 0, drum kit 0); null when nothing fits.
    _fluid_preset_t* Lookup(int bankKey, int program) const;

    // Control thread: frees tables the audio thread no longer reads.
    void ReclaimTables();

private:
    struct Table;
    struct Font;
    struct RouteEntry {
        Patch patch;
        int fontId;
    };

    void PublishLocked();
    _fluid_preset_t* FindPreset(int fontId, Patch patch) const;
    static Patch PatchOf(const Font& font, int bank, int program);

    mutable std::mutex m_mutex;  // control threads among themselves
    std::unique_ptr<void, void (*)(void*)> m_settings;
    std::unique_ptr<_fluid_synth_t, void (*)(_fluid_synth_t*)> m_loader;
    std::vector<std::unique_ptr<Font>> m_fonts;
    std::vector<RouteEntry> m_routes;  // in download order
    int m_baseFont = -1;
    std::vector<_fluid_sfont_t*> m_routers;

    // Audio thread reads m_table once per lookup and stores the generation it saw;
    // the control thread frees retired tables older than that.
    std::atomic<const Table*> m_table{nullptr};
    mutable std::atomic<std::uint64_t> m_seenGeneration{0};
    std::uint64_t m_generation = 0;
    std::vector<std::unique_ptr<const Table>> m_retired;
};

}  // namespace music
