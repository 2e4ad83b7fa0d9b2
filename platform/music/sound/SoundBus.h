#pragma once
// What the two halves of the sound engine share: the commands a sending thread
// passes to the audio thread, the wave voices, the buses and the published bus
// graph. Internal to sound/: SoundEngine.cpp is the control half,
// SoundRender.cpp the render half (the audio thread).
#include <fluidsynth.h>
#include <samplerate.h>

#include <array>
#include <atomic>
#include <bitset>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/music/sound/SoundEngine.h"

namespace music {

constexpr int kMaxSynthsPerBus = 16;  // 16 x 256 channels per bus
constexpr int kChannelsPerSynth = 256;
constexpr int kMaxVoicesPerBus = 64;
// The audio thread empties every ring into its pending heap at each 64-frame
// block, so a ring holds what one sender sends between two blocks (a device
// callback of several blocks at most). The performance sends events at their
// queue time, so the heap holds what lies between now and the queue time
// (latency + bumper, under 0.1 s with the defaults): the most the engine itself
// sends at once is a primary start or a stop, one queue interval of a song at
// once. The five real songs of scripts/song-check peak at 236 events in any
// 0.1 s; a curve adds one value per 5 ms (20 per 0.1 s) per channel it moves.
// 8192 per ring and 16384 pending leave a margin of thirty and more over that;
// what still overflows is refused, counted and traced (DroppedCommands).
constexpr std::size_t kRingCapacity = 8192;
constexpr std::size_t kPendingCapacity = 16384;
// Wave voices handed to the audio thread and not yet back: each one must fit the
// return ring, or a finished voice (and the wave it holds) would be lost.
constexpr std::size_t kReturnCapacity = 1024;
constexpr std::size_t kMaxVoicesOut = kReturnCapacity - 1;

enum class CommandKind : std::uint8_t {
    Midi,
    SysEx,
    Patch,
    ResetGroup,
    WaveStart,
    WaveStop,
    AllOff,
    BusLevel
};

// Plain data: what, which object, parameters. Written by a sending thread,
// read by the audio thread.
struct CSoundEngine::Command {
    CommandKind kind;
    BYTE status, data1, data2;
    Patch patch;
    int channel;
    int routerId;
    int synthIndex;
    os::ClockTicks time;
    Frames frame;  // filled in by the audio thread
    std::uint64_t sequence;
    std::uint64_t voiceId;
    LONG level;         // BusLevel: hundredths of a dB
    Frames rampFrames;  // BusLevel: frames to reach it
    bool applied;       // Midi note-off: already applied ahead of a note-on of its key
    BYTE sysexLength;   // SysEx: bytes of sysex, F0 to F7
    std::array<BYTE, kMaxSysExBytes> sysex;
    _fluid_synth_t* synth;
    Bus* bus;
    // The bus's id, set when the command is queued: a freed bus's address may come
    // back for a new bus, its id never does.
    BusId busId;
    Voice* voice;
};

struct CSoundEngine::Producer {
    std::thread::id thread;
    SpscRing<Command> ring{kRingCapacity};
};

// A wave voice. Thread notes: the control half fills it and owns its data
// reference; the audio thread owns it from WaveStart until it pushes it onto
// the return ring.
struct CSoundEngine::Voice {
    const float* samples = nullptr;
    Frames frames = 0;
    int channels = 1;
    double position = 0;
    double step = 1;
    float gain = 1;
    std::uint64_t id = 0;
    int startOffset = 0;
    int stopOffset = kBlockFrames;  // frames of the current block it still plays
};

// Thread notes:
//   id, mixin, reverb, mono,   fixed at creation.
//   synthEffects
//   control                    the control half, under the engine's m_mutex.
//   synths, routerIds          written under m_mutex (a router id before its
//                              synth's release store); read by the audio thread.
//   frequency, active          atomic; set under m_mutex, read by the audio thread.
//   render                     the audio thread's while the bus is in a published
//                              graph; the control half's before it is published
//                              and after the audio thread has let go of it.
struct CSoundEngine::Bus {
    // The control part of a bus: its routing, changed under the engine's m_mutex.
    struct Control {
        std::unordered_map<DWORD, int> groupSlot;
        int nextSlot = 0;
        std::vector<ComPtr<IMediaObjectInPlace>> effects;  // kept alive for the published chain
        BusId mirrorOf = kNoBus;  // a bus whose synth signal this one carries too
    };

    // The render part of a bus: the audio thread's alone while the bus is in a
    // published graph; the control half touches it only before it publishes the bus
    // and after the audio thread has let go of it.
    struct Render {
        // Level: hundredths of a dB now, where a ramp goes, per frame.
        double levelCb = 0, targetCb = 0, stepCb = 0;
        Frames rampLeft = 0;
        float levelGain = 1.0f;
        std::array<float, kBlockFrames> gains{};
        // Bank selects wait here for the next program change, which keeps the
        // channel's drum state (the synth never sees them).
        struct ChannelState {
            BYTE bankMsb = 0, bankLsb = 0;
            bool drum = false;
            std::bitset<128> down;  // keys struck and not yet released
        };
        std::array<ChannelState, kMaxSynthsPerBus * kChannelsPerSynth> channels{};
        std::array<float, kBlockFrames> left{}, right{};
        std::array<float, kBlockFrames> srcLeft{}, srcRight{};
        std::array<Voice*, kMaxVoicesPerBus> voices{};
        int voiceCount = 0;
        bool resampling = false;
        std::array<float, 2 * kBlockFrames> fifo{};
        long fifoPos = 0, fifoFrames = 0;
        std::array<float, 2 * kBlockFrames> resampled{};
        std::array<std::int16_t, 2 * kBlockFrames> pcm{};
        std::unique_ptr<SRC_STATE, SRC_STATE* (*)(SRC_STATE*)> src{nullptr, &src_delete};
    };

    // Fixed at creation.
    BusId id = kNoBus;
    bool mixin = false;
    bool reverb = false;
    bool mono = false;  // both sides carry the mix of the two
    // The synths render reverb or chorus. Debian's FluidSynth runs those in an
    // OpenMP region that allocates and frees its team on every block, so only
    // buses that ask for them pay that on the audio thread.
    bool synthEffects = false;
    // Shared: synth instances (and their router ids, written before the synth)
    // are created by the control half and only read by the audio thread after
    // an acquire load of the synth; values are relaxed atomics.
    std::array<std::atomic<_fluid_synth_t*>, kMaxSynthsPerBus> synths{};
    std::array<int, kMaxSynthsPerBus> routerIds{};
    std::atomic<DWORD> frequency{kOutputRate};
    std::atomic<bool> active{true};

    Control control;
    Render render;

    ~Bus() {
        for (auto& s : synths)
            if (_fluid_synth_t* synth = s.load()) delete_fluid_synth(synth);
    }
};

// What the audio thread renders; immutable once published.
struct CSoundEngine::Graph {
    std::uint64_t generation = 0;
    struct Entry {
        Bus* bus;
        std::vector<IMediaObjectInPlace*> effects;
        int sendIndex;  // into entries, -1 = none
        float sendGain;
        int mirrorIndex;  // into entries: the bus whose rendered channels this one also carries
    };
    std::vector<Entry> entries;  // ordinary buses first, then mix-ins
};

// Orders the audio thread's pending commands as a min-heap by (frame, sequence).
struct CSoundEngine::Later {
    bool operator()(const Command& a, const Command& b) const {
        return a.frame != b.frame ? a.frame > b.frame : a.sequence > b.sequence;
    }
};

}  // namespace music
