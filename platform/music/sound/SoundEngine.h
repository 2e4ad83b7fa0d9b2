#pragma once
// The synthesizer and mixer. A control half (any thread that sends, under its
// own lock: PChannel routing, buses, allocation) and a render half (the audio
// thread: samples only). Commands reach the render half as plain data through
// one preallocated ring per sending thread and are applied at their frame;
// wave voices come back for reuse on a return ring. The bus list the render
// half reads is an immutable snapshot swapped atomically once per block.
//
// Output is 44100 Hz stereo float, rendered in 64-frame blocks. Synth events
// land on the nearest block boundary (FluidSynth applies events between its
// own 64-frame blocks); wave voices start on their exact frame.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/dmo/MediaObject.h"
#include "platform/music/sound/Snapshot.h"
#include "platform/music/sound/SoundFontBank.h"
#include "platform/music/sound/SpscRing.h"
#include "platform/os/ClockDomain.h"

namespace music {

constexpr DWORD kOutputRate = 44100;
constexpr int kBlockFrames = 64;
// The longest system-exclusive message (F0 to F7) a command carries: resets and
// part settings; longer ones (bulk dumps) are refused.
constexpr DWORD kMaxSysExBytes = 32;
using Frames = std::int64_t;
// The mix as 16-bit PCM: what bus effects process and what ports and buffers report.
constexpr WAVEFORMATEX kMixFormat{WAVE_FORMAT_PCM, 2, kOutputRate, kOutputRate * 4, 4, 16, 0};

// Hundredths of a decibel to a linear gain.
float CentibelsToGain(LONG hundredthsDb);

// Decoded wave data, immutable once handed to the engine.
struct WaveData {
    std::vector<float> samples;  // interleaved
    int channels = 1;
    DWORD rate = kOutputRate;
    Frames FrameCount() const {
        return channels ? static_cast<Frames>(samples.size()) / channels : 0;
    }
};

// Samples a wave voice reads; `owner` keeps them alive until the voice is done.
struct WaveSource {
    const float* samples = nullptr;  // interleaved; channel 0 left, 1 right
    Frames frames = 0;
    int channels = 0;
    DWORD rate = 0;
    std::shared_ptr<const void> owner;
};

using BusId = std::uint32_t;
constexpr BusId kNoBus = 0;

class CSoundEngine {
public:
    struct Options {
        int voices = 100;
        DWORD sampleRate = kOutputRate;
        // Answers patches no collection was downloaded for; empty = none.
        std::string baseSoundFont;
        bool reverb = false;
        bool chorus = false;
    };

    CSoundEngine();
    ~CSoundEngine();
    CSoundEngine(const CSoundEngine&) = delete;
    CSoundEngine& operator=(const CSoundEngine&) = delete;

    HRESULT Init(const Options& options);
    CSoundFontBank& Bank() { return m_bank; }
    const Options& GetOptions() const { return m_options; }

    // ---- Control: buses (audio path buffers) ----
    // reverb: its synthesizers add reverb (paths with reverb); mono: one signal on both sides.
    BusId CreateBus(bool mixin, bool reverb = false, bool mono = false);
    void DestroyBus(BusId bus);
    // The effect chain runs in place on 16-bit stereo blocks; types are the caller's job.
    HRESULT SetBusEffects(BusId bus, std::vector<ComPtr<IMediaObjectInPlace>> effects);
    HRESULT SetBusFrequency(BusId bus, DWORD hz);
    DWORD GetBusFrequency(BusId bus) const;
    // The level moves there in even steps of decibels over `rampFrames` (0: at once),
    // from the next block the audio thread renders.
    HRESULT SetBusVolume(BusId bus, LONG hundredthsDb, Frames rampFrames = 0);
    // Sends this bus's output to a mix-in bus as well (kNoBus: no send).
    HRESULT SetBusSend(BusId bus, BusId mixin, LONG hundredthsDb);
    HRESULT SetBusActive(BusId bus, bool active);
    // The bus also carries what `source` renders from its synthesizer, before the
    // source's effects (kNoBus: no longer): a channel listed by two buffers of a
    // path renders once, in the first, and sounds through both.
    HRESULT SetBusMirror(BusId bus, BusId source);
    // Performance channels [first, first + count) play through `bus` (kNoBus: silent).
    void MapPChannels(DWORD first, DWORD count, BusId bus);
    BusId BusOfPChannel(DWORD pchannel) const;

    // ---- Control: events, from any thread; false when dropped ----
    bool SendMidi(os::ClockTicks time, DWORD pchannel, BYTE status, BYTE data1, BYTE data2);
    bool SendPatch(os::ClockTicks time, DWORD pchannel, Patch patch);
    // F0 .. F7, at most kMaxSysExBytes, to the synthesizer pchannel plays on.
    bool SendSysEx(os::ClockTicks time, DWORD pchannel, const BYTE* data, DWORD length);
    // Starts `data` (from frame `offset`) in the bus of `pchannel`; volume in
    // hundredths of a dB, pitch in hundredths of a semitone. *voiceId names it for StopWave.
    bool StartWave(os::ClockTicks time, DWORD pchannel, WaveSource source, Frames offset,
                   LONG volume, LONG pitch, std::uint64_t* voiceId);
    bool StartWave(os::ClockTicks time, DWORD pchannel, std::shared_ptr<const WaveData> data,
                   Frames offset, LONG volume, LONG pitch, std::uint64_t* voiceId);
    bool StopWave(os::ClockTicks time, std::uint64_t voiceId);
    bool AllNotesOff(os::ClockTicks time);

    void SetMasterVolume(LONG hundredthsDb);
    LONG GetMasterVolume() const { return m_masterVolume.load(std::memory_order_relaxed); }

    // ---- Stream clock ----
    // The next frame of the output (frame 0 of a new stream) sounds at `start`.
    // Call while nothing renders.
    void StartStream(os::ClockTicks start);
    void StopStream();
    // Moves the clock mapping of the running stream by `frames` (negative: frame n
    // sounds earlier); the device sink keeps its stream on the clock this way.
    void ShiftStreamStart(Frames frames);
    bool Streaming() const { return m_streaming.load(std::memory_order_acquire); }
    Frames FramesRendered() const { return m_framesRendered.load(std::memory_order_acquire); }
    Frames TimeToFrame(os::ClockTicks t) const;
    os::ClockTicks FrameToTime(Frames f) const;
    // Wave voices playing now (render side view, for tests and diagnostics).
    int ActiveWaveVoices() const { return m_activeVoices.load(std::memory_order_relaxed); }
    // Commands refused because the sender's ring was full (each one also traced).
    std::uint64_t DroppedCommands() const {
        return m_droppedCommands.load(std::memory_order_relaxed);
    }
    // Synthesizer voices sounding (releasing ones too) after the last block.
    int ActiveSynthVoices() const { return m_activeSynthVoices.load(std::memory_order_relaxed); }

    // ---- Render (audio thread only) ----
    // Fills `frames` interleaved stereo frames.
    void Render(float* interleaved, int frames);

    // Frees what the render half has finished with. Called by control operations.
    void Reclaim();
    // Graphs, buses and effect chains waiting for the render half to let go.
    std::size_t RetiredCount() const;

private:
    struct Bus;
    struct Graph;
    struct Voice;
    struct Command;
    struct Producer;
    struct Later;

    // Fills in the bus, synth and channel `pchannel` plays on.
    bool ResolveLocked(DWORD pchannel, Command* route);
    Producer* ProducerLocked();
    bool PushLocked(Command& cmd);
    void PublishLocked();
    void ReclaimLocked();
    Bus* FindBusLocked(BusId id) const;
    Bus* BusOfPChannelLocked(DWORD pchannel) const;
    os::ClockTicks FramesToTicks(Frames f) const;

    // Render half.
    void RenderBlock(float* out);
    void DrainRings();
    void Apply(const Command& cmd, Frames blockStart);
    void ReleaseBeforeStrike(const Command& noteOn);
    void RenderBusSource(Bus& bus, float* left, float* right);
    void RenderBus(Bus& bus);
    // The bus's level for each frame of this block (ramps advance here).
    static const float* BusGains(Bus& bus);

    // Thread notes:
    //   m_options, m_settings        set once by Init (under m_mutex), before
    //                                anything renders; read by both halves.
    //   m_bank                       its own (SoundFontBank.h).
    //   m_buses .. m_producers       the control half, under m_mutex; a
    //                                producer's ring is pushed under it too.
    //   m_graph                      its own (Snapshot.h): published under
    //                                m_mutex, read by the audio thread.
    //   m_framesRendered,            atomic; written by the audio thread, read
    //   m_activeVoices               by any thread.
    //   m_rendering                  atomic; raised by Render while it runs, read
    //                                by the control half before it frees.
    //   m_producerCount              atomic; grown under m_mutex, read by the
    //                                audio thread.
    //   m_masterVolume, m_masterGain atomic; set on any thread, read by the
    //                                audio thread.
    //   m_streamStart, m_streaming   atomic; set by the sink's Start and Stop
    //                                (m_streamStart also moved by the device
    //                                callback, ShiftStreamStart), read by both.
    //   m_returnRing                 pushed by the audio thread, popped under
    //                                m_mutex.
    //   m_pending .. m_masterGains   the audio thread (Render) only.
    //   a bus's parts                SoundBus.h.
    Options m_options;
    CSoundFontBank m_bank;
    std::unique_ptr<void, void (*)(void*)> m_settings;

    // ---- control half, under m_mutex ----
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Bus>> m_buses;
    BusId m_nextBusId = 1;
    std::unordered_map<DWORD, BusId> m_pchannelBus;  // by channel group (pchannel / 16)
    std::vector<std::unique_ptr<Voice>> m_voicePool;
    std::vector<Voice*> m_freeVoices;
    std::unordered_map<Voice*, std::shared_ptr<const void>> m_voiceData;
    std::uint64_t m_nextVoiceId = 1;
    std::uint64_t m_sequence = 0;
    // Parts a publication dropped, freed once the audio thread has read its graph.
    struct Retired {
        std::uint64_t generation;
        std::unique_ptr<Bus> bus;
        std::vector<ComPtr<IMediaObjectInPlace>> effects;  // a replaced effect chain
    };
    std::vector<Retired> m_retired;
    struct Send {
        BusId from, to;
        float gain;
    };
    std::vector<Send> m_sends;
    static constexpr int kMaxProducers = 16;
    std::array<std::unique_ptr<Producer>, kMaxProducers> m_producers;

    // ---- shared ----
    TSnapshot<Graph> m_graph;
    std::atomic<int> m_rendering{0};  // Render calls in progress
    std::atomic<int> m_producerCount{0};
    std::atomic<LONG> m_masterVolume{0};
    std::atomic<float> m_masterGain{1.0f};
    std::atomic<os::ClockTicks> m_streamStart{0};
    std::atomic<bool> m_streaming{false};
    std::atomic<Frames> m_framesRendered{0};
    std::atomic<int> m_activeVoices{0};
    std::atomic<int> m_activeSynthVoices{0};
    std::atomic<std::uint64_t> m_droppedCommands{0};
    std::unique_ptr<SpscRing<Voice*>> m_returnRing;  // audio -> control

    // ---- audio thread only ----
    std::vector<Command> m_pending;  // min-heap by (frame, sequence), fixed capacity
    std::vector<Command> m_deferred;
    std::array<float, 2 * kBlockFrames> m_block{};
    int m_blockUsed = kBlockFrames;  // frames of m_block already handed out
    Frames m_frame = 0;
    std::uint64_t m_lastGeneration = 0;  // of the graph the last block rendered
    std::uint64_t m_fontGeneration = 0;
    float m_lastMaster = -1.0f;  // the master gain the last block ended at; < 0: none yet
    std::array<float, kBlockFrames> m_masterGains{};
};

}  // namespace music
