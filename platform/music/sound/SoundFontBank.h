#pragma once
// The instrument side of the synthesizer: collection files and the patch
// routing each synthesizer uses. Sample data is shared by every render instance.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Hresult.h"
#include "platform/music/sound/Snapshot.h"

struct _fluid_synth_t;
struct _fluid_sfont_t;
struct _fluid_preset_t;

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

// Collection files loaded once per process, on control threads, into one
// private FluidSynth instance that owns their sample data.
class CFontStore {
public:
    static std::shared_ptr<CFontStore> Shared();
    CFontStore();
    ~CFontStore();
    CFontStore(const CFontStore&) = delete;
    CFontStore& operator=(const CFontStore&) = delete;

    // Loads an SF2, SF3 or DLS file (the same path once); a missing, corrupt or
    // empty file fails and leaves nothing behind.
    HRESULT LoadFile(const std::string& path, int* fontId);
    // Loads file contents held in memory (a collection read from a stream).
    HRESULT LoadBytes(const void* data, std::size_t size, int* fontId);
    // Lets go of a loaded file and its samples. Only for a store whose presets no
    // bank routes to (a private store, as a reader's test or fuzz target keeps one).
    void Unload(int fontId);
    // Instruments of a loaded file, in file order.
    HRESULT GetInstruments(int fontId, std::vector<InstrumentInfo>* out) const;
    _fluid_preset_t* FindPreset(int fontId, Patch patch) const;
    // Every (patch, preset) of a font.
    std::vector<std::pair<Patch, _fluid_preset_t*>> Presets(int fontId) const;

private:
    struct Font;
    mutable std::mutex m_mutex;
    std::unique_ptr<void, void (*)(void*)> m_settings;
    std::unique_ptr<_fluid_synth_t, void (*)(_fluid_synth_t*)> m_loader;
    std::vector<std::unique_ptr<Font>> m_fonts;
};

// One synthesizer's view of the instruments: which font answers each patch.
// Render instances see it through a small router sound font whose preset
// lookup reads an immutable patch table swapped atomically, so downloads never
// touch a synth the audio thread renders.
class CSoundFontBank {
public:
    explicit CSoundFontBank(std::shared_ptr<CFontStore> store = CFontStore::Shared());
    ~CSoundFontBank();
    CSoundFontBank(const CSoundFontBank&) = delete;
    CSoundFontBank& operator=(const CSoundFontBank&) = delete;

    CFontStore& Store() { return *m_store; }
    HRESULT LoadFile(const std::string& path, int* fontId) {
        return m_store->LoadFile(path, fontId);
    }

    // Makes `patch` play the font's instrument `source` (the latest call wins).
    HRESULT Route(Patch patch, int fontId) { return Route(patch, fontId, patch); }
    HRESULT Route(Patch patch, int fontId, Patch source);
    // Takes back the latest matching Route.
    void Unroute(Patch patch, int fontId);
    // Answers patches nobody routed; -1 = none.
    HRESULT SetBaseFont(int fontId);
    int BaseFont() const;

    // Adds the router to a new render synth (before the audio thread sees it)
    // and gives the id program selection uses.
    int AttachRouter(_fluid_synth_t* renderSynth);
    // Bank number the router understands for a patch.
    static int BankKey(Patch patch);

    // Audio thread: the preset for a bank key and program, with the usual
    // fallbacks (bank 0, drum kit 0); null when nothing fits.
    _fluid_preset_t* Lookup(int bankKey, int program) const;

    // Changes with every routing change; read by the audio thread.
    std::uint64_t Generation() const;

    // Control thread: frees tables the audio thread no longer reads.
    void ReclaimTables();

private:
    struct Table;
    struct RouteEntry {
        Patch patch;
        int fontId;
        Patch source;
    };

    void PublishLocked();

    // Thread notes:
    //   m_store                   fixed at construction.
    //   m_routes, m_baseFont      under m_mutex (control threads).
    //   m_table                   its own (Snapshot.h): published under m_mutex,
    //                             read by the audio thread once per lookup, which
    //                             reports it read (but a control thread's lookup).
    std::shared_ptr<CFontStore> m_store;
    mutable std::mutex m_mutex;
    std::vector<RouteEntry> m_routes;  // in download order
    int m_baseFont = -1;
    TSnapshot<Table> m_table;
};

}  // namespace music
