#include "platform/music/sound/SoundEngine.h"

#include <fluidsynth.h>
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace music {
namespace {

constexpr int kMaxSynthsPerBus = 16;  // 16 x 256 channels per bus
constexpr int kChannelsPerSynth = 256;
constexpr int kMaxVoicesPerBus = 64;
constexpr std::size_t kRingCapacity = 8192;
constexpr std::size_t kPendingCapacity = 16384;
// Wave voices handed to the audio thread and not yet back: each one must fit the
// return ring, or a finished voice (and the wave it holds) would be lost.
constexpr std::size_t kReturnCapacity = 1024;
constexpr std::size_t kMaxVoicesOut = kReturnCapacity - 1;

}  // namespace

float CentibelsToGain(LONG hundredthsDb) {
    if (hundredthsDb <= -9600) return 0.0f;
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

enum class CommandKind : std::uint8_t {
    Midi,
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
    _fluid_synth_t* synth;
    Bus* bus;
    Voice* voice;
};

struct CSoundEngine::Producer {
    std::thread::id thread;
    SpscRing<Command> ring{kRingCapacity};
};

// A wave voice. The control half fills it and owns its data reference; the
// audio thread owns it from WaveStart until it pushes it onto the return ring.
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

struct CSoundEngine::Bus {
    // Fixed at creation (control).
    BusId id = kNoBus;
    bool mixin = false;
    bool reverb = false;
    bool mono = false;  // both sides carry the mix of the two
    // The synths render reverb or chorus. Debian's FluidSynth runs those in an
    // OpenMP region that allocates and frees its team on every block, so only
    // buses that ask for them pay that on the audio thread.
    bool synthEffects = false;
    // Control-owned routing (under m_mutex).
    std::unordered_map<DWORD, int> groupSlot;
    int nextSlot = 0;
    std::array<int, kMaxSynthsPerBus> routerIds{};
    std::vector<ComPtr<IMediaObjectInPlace>> effects;  // kept alive for the chain below
    // Shared: synth instances are created by the control half and only read by
    // the audio thread; values are relaxed atomics.
    std::array<std::atomic<_fluid_synth_t*>, kMaxSynthsPerBus> synths{};
    std::atomic<DWORD> frequency{kOutputRate};
    std::atomic<bool> active{true};
    // Audio-thread level: hundredths of a dB now, where a ramp goes, per frame.
    double levelCb = 0, targetCb = 0, stepCb = 0;
    Frames rampLeft = 0;
    float levelGain = 1.0f;
    std::array<float, kBlockFrames> gains{};
    // Audio-thread state. Bank selects wait here for the next program change,
    // which keeps the channel's drum state (the synth never sees them).
    struct ChannelState {
        BYTE bankMsb = 0, bankLsb = 0;
        bool drum = false;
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
    };
    std::vector<Entry> entries;  // ordinary buses first, then mix-ins
};

CSoundEngine::CSoundEngine()
    : m_settings(nullptr,
                 [](void* s) { delete_fluid_settings(static_cast<fluid_settings_t*>(s)); }) {}

CSoundEngine::~CSoundEngine() {
    delete m_graph.exchange(nullptr);
    m_retired.clear();
    m_buses.clear();  // render synths go before the bank that owns their samples
}

HRESULT CSoundEngine::Init(const Options& options) {
    std::lock_guard lock(m_mutex);
    if (m_settings) return S_FALSE;
    m_options = options;
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return E_OUTOFMEMORY;
    m_settings.reset(settings);
    fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate);
    fluid_settings_setint(settings, "synth.polyphony", std::max(1, options.voices));
    fluid_settings_setint(settings, "synth.midi-channels", kChannelsPerSynth);
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings, "synth.reverb.active", 1);
    fluid_settings_setint(settings, "synth.chorus.active", 1);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setnum(settings, "synth.gain", 0.2);
    m_returnRing = std::make_unique<SpscRing<Voice*>>(kReturnCapacity);
    m_pending.reserve(kPendingCapacity);
    m_deferred.reserve(kPendingCapacity);
    if (!options.baseSoundFont.empty()) {
        int id = -1;
        if (SUCCEEDED(m_bank.LoadFile(options.baseSoundFont, &id))) m_bank.SetBaseFont(id);
    }
    PublishLocked();
    return S_OK;
}

CSoundEngine::Bus* CSoundEngine::FindBusLocked(BusId id) const {
    for (const auto& b : m_buses)
        if (b->id == id) return b.get();
    return nullptr;
}

CSoundEngine::Bus* CSoundEngine::BusOfPChannelLocked(DWORD pchannel) const {
    auto it = m_pchannelBus.find(pchannel / 16);
    return it == m_pchannelBus.end() ? nullptr : FindBusLocked(it->second);
}

BusId CSoundEngine::CreateBus(bool mixin, bool reverb, bool mono) {
    std::lock_guard lock(m_mutex);
    auto bus = std::make_unique<Bus>();
    bus->id = m_nextBusId++;
    bus->mixin = mixin;
    bus->mono = mono;
    bus->reverb = reverb || m_options.reverb;
    bus->synthEffects = bus->reverb || m_options.chorus;
    int err = 0;
    bus->src.reset(src_new(SRC_SINC_FASTEST, 2, &err));
    const BusId id = bus->id;
    m_buses.push_back(std::move(bus));
    PublishLocked();
    return id;
}

void CSoundEngine::DestroyBus(BusId id) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_buses.begin(), m_buses.end(),
                           [&](const std::unique_ptr<Bus>& b) { return b->id == id; });
    if (it == m_buses.end()) return;
    std::unique_ptr<Bus> bus = std::move(*it);
    m_buses.erase(it);
    for (auto i = m_pchannelBus.begin(); i != m_pchannelBus.end();)
        i = i->second == id ? m_pchannelBus.erase(i) : std::next(i);
    PublishLocked();
    // Voices still in the bus come back when the bus is freed.
    m_retired.push_back({m_generation, nullptr, std::move(bus), {}});
    ReclaimLocked();
}

HRESULT CSoundEngine::SetBusEffects(BusId id, std::vector<ComPtr<IMediaObjectInPlace>> effects) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    // The old chain stays referenced by the retired graph until the audio thread lets go.
    std::vector<ComPtr<IMediaObjectInPlace>> old = std::move(bus->effects);
    bus->effects = std::move(effects);
    PublishLocked();
    m_retired.push_back({m_generation, nullptr, nullptr, std::move(old)});
    return S_OK;
}

HRESULT CSoundEngine::SetBusFrequency(BusId id, DWORD hz) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    if (hz < 100 || hz > 200000) return E_INVALIDARG;
    bus->frequency.store(hz, std::memory_order_relaxed);
    return S_OK;
}

DWORD CSoundEngine::GetBusFrequency(BusId id) const {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    return bus ? bus->frequency.load(std::memory_order_relaxed) : 0;
}

HRESULT CSoundEngine::SetBusVolume(BusId id, LONG hundredthsDb, Frames rampFrames) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    Command cmd{};
    cmd.kind = CommandKind::BusLevel;
    cmd.bus = bus;
    cmd.level = std::clamp<LONG>(hundredthsDb, -9600, 0);
    cmd.rampFrames = std::max<Frames>(rampFrames, 0);
    cmd.time = 0;  // before anything still waiting: it applies from the next block
    return PushLocked(cmd) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSoundEngine::SetBusSend(BusId id, BusId mixin, LONG hundredthsDb) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    if (mixin != kNoBus) {
        Bus* target = FindBusLocked(mixin);
        if (!target || !target->mixin || target == bus) return E_INVALIDARG;
    }
    auto& sends = m_sends;
    sends.erase(
        std::remove_if(sends.begin(), sends.end(), [&](const Send& s) { return s.from == id; }),
        sends.end());
    if (mixin != kNoBus) sends.push_back({id, mixin, CentibelsToGain(hundredthsDb)});
    PublishLocked();
    return S_OK;
}

HRESULT CSoundEngine::SetBusActive(BusId id, bool active) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    bus->active.store(active, std::memory_order_relaxed);
    return S_OK;
}

void CSoundEngine::MapPChannels(DWORD first, DWORD count, BusId bus) {
    std::lock_guard lock(m_mutex);
    // Routing is kept per channel group: paths hand out whole groups.
    for (DWORD g = first / 16; count && g <= (first + count - 1) / 16; ++g) {
        if (bus == kNoBus)
            m_pchannelBus.erase(g);
        else
            m_pchannelBus[g] = bus;
    }
}

BusId CSoundEngine::BusOfPChannel(DWORD pchannel) const {
    std::lock_guard lock(m_mutex);
    auto it = m_pchannelBus.find(pchannel / 16);
    return it == m_pchannelBus.end() ? kNoBus : it->second;
}

void CSoundEngine::PublishLocked() {
    auto graph = std::make_unique<Graph>();
    graph->generation = ++m_generation;
    std::vector<Bus*> order;
    for (const auto& b : m_buses)
        if (!b->mixin) order.push_back(b.get());
    for (const auto& b : m_buses)
        if (b->mixin) order.push_back(b.get());
    const auto& sends = m_sends;
    for (Bus* b : order) {
        Graph::Entry e{b, {}, -1, 0.0f};
        for (const auto& fx : b->effects) e.effects.push_back(fx.Get());
        for (const Send& s : sends)
            if (s.from == b->id)
                for (std::size_t i = 0; i < order.size(); ++i)
                    if (order[i]->id == s.to) {
                        e.sendIndex = static_cast<int>(i);
                        e.sendGain = s.gain;
                    }
        graph->entries.push_back(std::move(e));
    }
    const Graph* old = m_graph.exchange(graph.release(), std::memory_order_acq_rel);
    if (old) m_retired.push_back({m_generation, std::unique_ptr<const Graph>(old), nullptr, {}});
}

void CSoundEngine::ReclaimLocked() {
    // A voice back from the audio thread lets go of its wave and is free again.
    auto release = [&](Voice* v) {
        m_voiceData.erase(v);
        m_freeVoices.push_back(v);
    };
    Voice* v = nullptr;
    while (m_returnRing && m_returnRing->Pop(&v)) release(v);
    const bool idle = !m_streaming.load(std::memory_order_acquire);
    const std::uint64_t seen = m_seenGeneration.load(std::memory_order_acquire);
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (idle || it->generation <= seen) {
            if (it->bus) {
                // Voices left in a dropped bus go back to the pool here.
                for (int i = 0; i < it->bus->voiceCount; ++i) release(it->bus->voices[i]);
                it->bus->voiceCount = 0;
            }
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
    m_bank.ReclaimTables();
}

void CSoundEngine::Reclaim() {
    std::lock_guard lock(m_mutex);
    ReclaimLocked();
}

CSoundEngine::Producer* CSoundEngine::ProducerLocked() {
    const auto self = std::this_thread::get_id();
    const int n = m_producerCount.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (m_producers[i]->thread == self) return m_producers[i].get();
    // Every push happens under m_mutex, so a ring stays single-producer even
    // when threads beyond the table share the last one.
    if (n == kMaxProducers) return m_producers[kMaxProducers - 1].get();
    auto p = std::make_unique<Producer>();
    p->thread = self;
    m_producers[n] = std::move(p);
    m_producerCount.store(n + 1, std::memory_order_release);
    return m_producers[n].get();
}

bool CSoundEngine::PushLocked(Command& cmd) {
    Producer* p = ProducerLocked();
    if (!p) return false;
    cmd.sequence = ++m_sequence;
    return p->ring.Push(cmd);
}

bool CSoundEngine::ResolveLocked(DWORD pchannel, Command* route) {
    Bus* bus = BusOfPChannelLocked(pchannel);
    if (!bus || bus->mixin) return false;
    const DWORD group = pchannel / 16;
    auto slotIt = bus->groupSlot.find(group);
    int slot;
    if (slotIt == bus->groupSlot.end()) {
        // Groups get synth channels on first use; each instance holds 16 groups.
        slot = bus->nextSlot;
        const int index = slot / 16;
        if (index >= kMaxSynthsPerBus) return false;
        if (!bus->synths[index].load(std::memory_order_acquire)) {
            fluid_synth_t* synth =
                new_fluid_synth(static_cast<fluid_settings_t*>(m_settings.get()));
            if (!synth) return false;
            fluid_synth_reverb_on(synth, -1, bus->reverb ? 1 : 0);
            fluid_synth_chorus_on(synth, -1, m_options.chorus ? 1 : 0);
            const int router = m_bank.AttachRouter(synth);
            if (router < 0) {
                delete_fluid_synth(synth);
                return false;
            }
            bus->routerIds[index] = router;
            bus->synths[index].store(synth, std::memory_order_release);
        }
        bus->groupSlot[group] = slot;
        ++bus->nextSlot;
        Command reset{};
        reset.kind = CommandKind::ResetGroup;
        reset.synth = bus->synths[index].load(std::memory_order_relaxed);
        reset.channel = (slot % 16) * 16;
        reset.routerId = bus->routerIds[index];
        reset.synthIndex = index;
        reset.bus = bus;
        reset.time = 0;  // before anything else
        if (!PushLocked(reset)) return false;
    } else {
        slot = slotIt->second;
    }
    route->bus = bus;
    route->synth = bus->synths[slot / 16].load(std::memory_order_relaxed);
    route->synthIndex = slot / 16;
    route->channel = (slot % 16) * 16 + static_cast<int>(pchannel % 16);
    route->routerId = bus->routerIds[slot / 16];
    return true;
}

bool CSoundEngine::SendMidi(os::ClockTicks time, DWORD pchannel, BYTE status, BYTE data1,
                            BYTE data2) {
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    Command cmd{};
    if (!ResolveLocked(pchannel, &cmd)) return false;
    cmd.kind = CommandKind::Midi;
    cmd.status = status;
    cmd.data1 = data1 & 0x7F;
    cmd.data2 = data2 & 0x7F;
    cmd.time = time;
    return PushLocked(cmd);
}

bool CSoundEngine::SendPatch(os::ClockTicks time, DWORD pchannel, Patch patch) {
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    Command cmd{};
    if (!ResolveLocked(pchannel, &cmd)) return false;
    cmd.kind = CommandKind::Patch;
    cmd.patch = NormalisePatch(patch);
    cmd.time = time;
    return PushLocked(cmd);
}

bool CSoundEngine::StartWave(os::ClockTicks time, DWORD pchannel,
                             std::shared_ptr<const WaveData> data, Frames offset, LONG volume,
                             LONG pitch, std::uint64_t* voiceId) {
    if (!data) return false;
    WaveSource src;
    src.samples = data->samples.data();
    src.frames = data->FrameCount();
    src.channels = data->channels;
    src.rate = data->rate;
    src.owner = std::move(data);
    return StartWave(time, pchannel, std::move(src), offset, volume, pitch, voiceId);
}

bool CSoundEngine::StartWave(os::ClockTicks time, DWORD pchannel, WaveSource source, Frames offset,
                             LONG volume, LONG pitch, std::uint64_t* voiceId) {
    if (voiceId) *voiceId = 0;
    if (!source.samples || source.channels < 1 || source.rate == 0 || source.frames <= 0)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    ReclaimLocked();
    Bus* bus = BusOfPChannelLocked(pchannel);
    if (!bus) return false;
    if (offset < 0) offset = 0;
    if (offset >= source.frames) return false;
    if (m_voicePool.size() - m_freeVoices.size() >= kMaxVoicesOut) return false;
    if (m_freeVoices.empty()) {
        m_voicePool.push_back(std::make_unique<Voice>());
        m_freeVoices.push_back(m_voicePool.back().get());
    }
    Voice* v = m_freeVoices.back();
    *v = Voice{};
    v->samples = source.samples;
    v->frames = source.frames;
    v->channels = source.channels;
    v->position = static_cast<double>(offset);
    v->step =
        static_cast<double>(source.rate) / m_options.sampleRate * std::pow(2.0, pitch / 1200.0);
    v->gain = CentibelsToGain(volume);
    v->id = m_nextVoiceId++;
    Command cmd{};
    cmd.kind = CommandKind::WaveStart;
    cmd.time = time;
    cmd.bus = bus;
    cmd.voice = v;
    cmd.voiceId = v->id;
    if (!PushLocked(cmd)) return false;
    m_freeVoices.pop_back();
    m_voiceData[v] = std::move(source.owner);
    if (voiceId) *voiceId = v->id;
    return true;
}

bool CSoundEngine::StopWave(os::ClockTicks time, std::uint64_t voiceId) {
    std::lock_guard lock(m_mutex);
    if (!m_settings || voiceId == 0) return false;
    Command cmd{};
    cmd.kind = CommandKind::WaveStop;
    cmd.time = time;
    cmd.voiceId = voiceId;
    return PushLocked(cmd);
}

bool CSoundEngine::AllNotesOff(os::ClockTicks time) {
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    Command cmd{};
    cmd.kind = CommandKind::AllOff;
    cmd.time = time;
    return PushLocked(cmd);
}

void CSoundEngine::SetMasterVolume(LONG hundredthsDb) {
    m_masterVolume.store(hundredthsDb, std::memory_order_relaxed);
    m_masterGain.store(CentibelsToGain(hundredthsDb), std::memory_order_relaxed);
}

void CSoundEngine::StartStream(os::ClockTicks start) {
    // The next frame rendered sounds at `start`, also when the stream ran before.
    const Frames next = m_framesRendered.load(std::memory_order_acquire);
    m_streamStart.store(start - FramesToTicks(next), std::memory_order_release);
    m_streaming.store(true, std::memory_order_release);
}

void CSoundEngine::ShiftStreamStart(Frames frames) {
    m_streamStart.fetch_add(FramesToTicks(frames), std::memory_order_acq_rel);
}

void CSoundEngine::StopStream() {
    m_streaming.store(false, std::memory_order_release);
    Reclaim();
}

Frames CSoundEngine::TimeToFrame(os::ClockTicks t) const {
    const os::ClockTicks rel = t - m_streamStart.load(std::memory_order_acquire);
    const std::int64_t rate = m_options.sampleRate;
    // Rounded to the nearest frame, also for times before the stream started.
    const std::int64_t num = rel * rate;
    const std::int64_t half = os::kTicksPerSecond / 2;
    return num >= 0 ? (num + half) / os::kTicksPerSecond : -((-num + half) / os::kTicksPerSecond);
}

os::ClockTicks CSoundEngine::FramesToTicks(Frames f) const {
    return f * os::kTicksPerSecond / static_cast<std::int64_t>(m_options.sampleRate);
}

os::ClockTicks CSoundEngine::FrameToTime(Frames f) const {
    return m_streamStart.load(std::memory_order_acquire) + FramesToTicks(f);
}

// ---------------- render half ----------------

// Orders m_pending as a min-heap by (frame, sequence).
struct CSoundEngine::Later {
    bool operator()(const Command& a, const Command& b) const {
        return a.frame != b.frame ? a.frame > b.frame : a.sequence > b.sequence;
    }
};

void CSoundEngine::DrainRings() {
    const int n = m_producerCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Command cmd;
        while (m_pending.size() < kPendingCapacity && m_producers[i]->ring.Pop(&cmd)) {
            cmd.frame = cmd.kind == CommandKind::ResetGroup || cmd.kind == CommandKind::BusLevel
                            ? INT64_MIN
                            : TimeToFrame(cmd.time);
            m_pending.push_back(cmd);
            std::push_heap(m_pending.begin(), m_pending.end(), Later{});
        }
    }
}

namespace {
std::size_t Slot(const auto& cmd) {
    return static_cast<std::size_t>(cmd.synthIndex * kChannelsPerSynth + cmd.channel);
}
}  // namespace

void CSoundEngine::Apply(const Command& cmd, Frames blockStart) {
    switch (cmd.kind) {
        case CommandKind::Midi: {
            fluid_synth_t* s = cmd.synth;
            const int ch = cmd.channel;
            switch (cmd.status & 0xF0) {
                case 0x80:
                    fluid_synth_noteoff(s, ch, cmd.data1);
                    break;
                case 0x90:
                    if (cmd.data2)
                        fluid_synth_noteon(s, ch, cmd.data1, cmd.data2);
                    else
                        fluid_synth_noteoff(s, ch, cmd.data1);
                    break;
                case 0xA0:
                    fluid_synth_key_pressure(s, ch, cmd.data1, cmd.data2);
                    break;
                case 0xB0:
                    if (cmd.data1 == 0 || cmd.data1 == 32) {
                        auto& st = cmd.bus->channels[Slot(cmd)];
                        (cmd.data1 == 0 ? st.bankMsb : st.bankLsb) = cmd.data2;
                    } else {
                        fluid_synth_cc(s, ch, cmd.data1, cmd.data2);
                    }
                    break;
                case 0xC0: {
                    const auto& st = cmd.bus->channels[Slot(cmd)];
                    const Patch p = MakePatch(st.drum, st.bankMsb, st.bankLsb, cmd.data1);
                    fluid_synth_program_select(s, ch, cmd.routerId, CSoundFontBank::BankKey(p),
                                               cmd.data1);
                    break;
                }
                case 0xD0:
                    fluid_synth_channel_pressure(s, ch, cmd.data1);
                    break;
                case 0xE0:
                    fluid_synth_pitch_bend(s, ch, cmd.data1 | (cmd.data2 << 7));
                    break;
                default:
                    break;
            }
            break;
        }
        case CommandKind::Patch: {
            const bool drum = (cmd.patch & kDrumBit) != 0;
            auto& st = cmd.bus->channels[Slot(cmd)];
            st.drum = drum;
            st.bankMsb = static_cast<BYTE>((cmd.patch >> 16) & 0x7F);
            st.bankLsb = static_cast<BYTE>((cmd.patch >> 8) & 0x7F);
            fluid_synth_set_channel_type(cmd.synth, cmd.channel,
                                         drum ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
            fluid_synth_program_select(cmd.synth, cmd.channel, cmd.routerId,
                                       CSoundFontBank::BankKey(cmd.patch),
                                       static_cast<int>(cmd.patch & 0x7F));
            break;
        }
        case CommandKind::ResetGroup:
            for (int i = 0; i < 16; ++i) {
                const int ch = cmd.channel + i;
                cmd.bus->channels[Slot(cmd) + static_cast<std::size_t>(i)] =
                    Bus::ChannelState{0, 0, i == 9};
                const Patch p = i == 9 ? kDrumBit : 0u;
                fluid_synth_set_channel_type(cmd.synth, ch,
                                             i == 9 ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
                fluid_synth_program_select(cmd.synth, ch, cmd.routerId, CSoundFontBank::BankKey(p),
                                           0);
            }
            break;
        case CommandKind::WaveStart: {
            Bus* bus = cmd.bus;
            Voice* v = cmd.voice;
            v->startOffset =
                static_cast<int>(std::clamp<Frames>(cmd.frame - blockStart, 0, kBlockFrames - 1));
            if (bus->voiceCount < kMaxVoicesPerBus)
                bus->voices[bus->voiceCount++] = v;
            else
                m_returnRing->Push(v);
            break;
        }
        case CommandKind::WaveStop: {
            const Graph* g = m_graph.load(std::memory_order_acquire);
            for (const auto& e : g->entries) {
                Bus& b = *e.bus;
                for (int i = 0; i < b.voiceCount; ++i)
                    if (b.voices[i]->id == cmd.voiceId) {
                        // Plays up to its stop frame in this block, then goes.
                        b.voices[i]->stopOffset = static_cast<int>(
                            std::clamp<Frames>(cmd.frame - blockStart, 0, kBlockFrames));
                        break;
                    }
            }
            break;
        }
        case CommandKind::BusLevel: {
            Bus& b = *cmd.bus;
            b.targetCb = cmd.level;
            b.rampLeft = cmd.rampFrames;
            if (b.rampLeft == 0) {
                b.levelCb = b.targetCb;
                b.stepCb = 0;
                b.levelGain = CentibelsToGain(static_cast<LONG>(b.levelCb));
            } else {
                b.stepCb = (b.targetCb - b.levelCb) / static_cast<double>(b.rampLeft);
            }
            break;
        }
        case CommandKind::AllOff: {
            const Graph* g = m_graph.load(std::memory_order_acquire);
            for (const auto& e : g->entries)
                for (auto& s : e.bus->synths)
                    if (fluid_synth_t* synth = s.load(std::memory_order_acquire))
                        fluid_synth_all_sounds_off(synth, -1);
            break;
        }
    }
}

void CSoundEngine::RenderBusSource(Bus& bus, float* left, float* right) {
    std::fill(left, left + kBlockFrames, 0.0f);
    std::fill(right, right + kBlockFrames, 0.0f);
    // Reverb and chorus (when a synth has them on) mix into the dry signal.
    float* outs[2] = {left, right};
    for (auto& s : bus.synths)
        if (fluid_synth_t* synth = s.load(std::memory_order_acquire))
            fluid_synth_process(synth, kBlockFrames, bus.synthEffects ? 2 : 0, outs, 2, outs);
    for (int i = 0; i < bus.voiceCount;) {
        Voice* v = bus.voices[i];
        bool done = false;
        const int end = v->stopOffset;
        for (int f = v->startOffset; f < end; ++f) {
            const Frames idx = static_cast<Frames>(v->position);
            if (idx >= v->frames) {
                done = true;
                break;
            }
            const float frac = static_cast<float>(v->position - static_cast<double>(idx));
            const Frames next = idx + 1 < v->frames ? idx + 1 : idx;
            const float* a = v->samples + idx * v->channels;
            const float* b = v->samples + next * v->channels;
            const float l = a[0] + (b[0] - a[0]) * frac;
            const float r = v->channels >= 2 ? a[1] + (b[1] - a[1]) * frac : l;
            left[f] += l * v->gain;
            right[f] += r * v->gain;
            v->position += v->step;
        }
        v->startOffset = 0;
        if (done || end < kBlockFrames || static_cast<Frames>(v->position) >= v->frames) {
            m_returnRing->Push(v);
            bus.voices[i] = bus.voices[--bus.voiceCount];
        } else {
            ++i;
        }
    }
}

void CSoundEngine::RenderBus(Bus& bus) {
    const DWORD freq = bus.frequency.load(std::memory_order_relaxed);
    if (freq == m_options.sampleRate || !bus.src) {
        bus.resampling = false;
        RenderBusSource(bus, bus.left.data(), bus.right.data());
        return;
    }
    if (!bus.resampling) {
        src_reset(bus.src.get());
        bus.fifoFrames = 0;
        bus.fifoPos = 0;
        bus.resampling = true;
    }
    // The stream plays at freq: more (or fewer) source frames per output block.
    const double ratio = static_cast<double>(m_options.sampleRate) / freq;
    long produced = 0;
    for (int guard = 0; produced < kBlockFrames && guard < 64; ++guard) {
        if (bus.fifoFrames == 0) {
            RenderBusSource(bus, bus.srcLeft.data(), bus.srcRight.data());
            for (int f = 0; f < kBlockFrames; ++f) {
                bus.fifo[2 * f] = bus.srcLeft[f];
                bus.fifo[2 * f + 1] = bus.srcRight[f];
            }
            bus.fifoPos = 0;
            bus.fifoFrames = kBlockFrames;
        }
        SRC_DATA d{};
        d.data_in = bus.fifo.data() + 2 * bus.fifoPos;
        d.input_frames = bus.fifoFrames;
        d.data_out = bus.resampled.data() + 2 * produced;
        d.output_frames = kBlockFrames - produced;
        d.src_ratio = ratio;
        if (src_process(bus.src.get(), &d) != 0) break;
        bus.fifoPos += d.input_frames_used;
        bus.fifoFrames -= d.input_frames_used;
        produced += d.output_frames_gen;
    }
    for (long f = 0; f < kBlockFrames; ++f) {
        bus.left[f] = f < produced ? bus.resampled[2 * f] : 0.0f;
        bus.right[f] = f < produced ? bus.resampled[2 * f + 1] : 0.0f;
    }
}

const float* CSoundEngine::BusGains(Bus& bus) {
    float* g = bus.gains.data();
    if (bus.rampLeft == 0) {
        std::fill(g, g + kBlockFrames, bus.levelGain);
        return g;
    }
    // Even steps of decibels from block to block, a straight line of gain within one.
    const Frames n = std::min<Frames>(bus.rampLeft, kBlockFrames);
    const float from = bus.levelGain;
    bus.rampLeft -= n;
    bus.levelCb = bus.rampLeft == 0 ? bus.targetCb : bus.levelCb + bus.stepCb * n;
    const float to = CentibelsToGain(static_cast<LONG>(std::lrint(bus.levelCb)));
    for (Frames f = 0; f < kBlockFrames; ++f)
        g[f] = f < n ? from + (to - from) * static_cast<float>(f + 1) / static_cast<float>(n) : to;
    bus.levelGain = to;
    return g;
}

void CSoundEngine::RenderBlock(float* out) {
    const Graph* graph = m_graph.load(std::memory_order_acquire);
    const Frames blockStart = m_frame;
    const Frames blockEnd = blockStart + kBlockFrames;
    DrainRings();
    if (graph != m_lastGraph) {
        // Events for buses the new graph dropped would outlive them: they go now,
        // before this thread reports the generation that lets the buses be freed.
        auto gone = [&](const Command& c) {
            if (!c.bus || !graph) return false;
            for (const auto& e : graph->entries)
                if (e.bus == c.bus) return false;
            return true;
        };
        for (const Command& c : m_pending)
            if (gone(c) && c.kind == CommandKind::WaveStart) m_returnRing->Push(c.voice);
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(), gone), m_pending.end());
        std::make_heap(m_pending.begin(), m_pending.end(), Later{});
        m_lastGraph = graph;
    }
    const std::uint64_t fonts = m_bank.Generation();
    if (fonts != m_fontGeneration && graph) {
        // A download or unload changes what a patch plays: channels select their program again.
        m_fontGeneration = fonts;
        for (const auto& e : graph->entries)
            for (std::size_t i = 0; i < e.bus->synths.size(); ++i) {
                fluid_synth_t* s = e.bus->synths[i].load(std::memory_order_acquire);
                if (!s) continue;
                const int router = e.bus->routerIds[i];
                for (int ch = 0; ch < kChannelsPerSynth; ++ch) {
                    int sfont = 0, bank = 0, program = 0;
                    if (fluid_synth_get_program(s, ch, &sfont, &bank, &program) == FLUID_OK &&
                        sfont == router)
                        fluid_synth_program_select(s, ch, router, bank, program);
                }
            }
    }
    // Synth events go to the nearest block boundary; waves start on their frame.
    m_deferred.clear();
    while (!m_pending.empty() && m_pending.front().frame < blockEnd) {
        std::pop_heap(m_pending.begin(), m_pending.end(), Later{});
        Command cmd = m_pending.back();
        m_pending.pop_back();
        const bool exact = cmd.kind == CommandKind::WaveStart || cmd.kind == CommandKind::WaveStop;
        if (!exact && cmd.frame >= blockStart + kBlockFrames / 2)
            m_deferred.push_back(cmd);
        else
            Apply(cmd, blockStart);
    }
    for (const Command& cmd : m_deferred) {
        m_pending.push_back(cmd);
        std::push_heap(m_pending.begin(), m_pending.end(), Later{});
    }

    std::fill(out, out + 2 * kBlockFrames, 0.0f);
    // The master volume is the synthesizer's own level: effects get the attenuated
    // signal. Mix-ins only carry what already passed it.
    // A change of the master volume glides over one block instead of stepping
    // (the volume knob moves it in small steps while music plays).
    const float master = m_masterGain.load(std::memory_order_relaxed);
    if (m_lastMaster < 0) m_lastMaster = master;  // the first block starts where it is set
    for (int f = 0; f < kBlockFrames; ++f)
        m_masterGains[f] = m_lastMaster + (master - m_lastMaster) * static_cast<float>(f + 1) /
                                              static_cast<float>(kBlockFrames);
    m_lastMaster = master;
    if (graph) {
        for (const auto& e : graph->entries) {
            Bus& bus = *e.bus;
            if (e.bus->mixin) continue;
            RenderBus(bus);
            for (int f = 0; f < kBlockFrames; ++f) {
                bus.left[f] *= m_masterGains[f];
                bus.right[f] *= m_masterGains[f];
            }
        }
        for (auto& e : graph->entries)
            if (e.bus->mixin) {
                std::fill(e.bus->left.begin(), e.bus->left.end(), 0.0f);
                std::fill(e.bus->right.begin(), e.bus->right.end(), 0.0f);
            }
        const os::ClockTicks blockTime = FrameToTime(blockStart);
        int voices = 0;
        for (const auto& e : graph->entries) {
            Bus& bus = *e.bus;
            voices += bus.voiceCount;
            if (!e.effects.empty()) {
                for (int f = 0; f < kBlockFrames; ++f) {
                    bus.pcm[2 * f] = static_cast<std::int16_t>(
                        std::lrint(std::clamp(bus.left[f], -1.0f, 1.0f) * 32767.0f));
                    bus.pcm[2 * f + 1] = static_cast<std::int16_t>(
                        std::lrint(std::clamp(bus.right[f], -1.0f, 1.0f) * 32767.0f));
                }
                for (IMediaObjectInPlace* fx : e.effects)
                    fx->Process(sizeof(std::int16_t) * 2 * kBlockFrames,
                                reinterpret_cast<BYTE*>(bus.pcm.data()), blockTime, 0);
                for (int f = 0; f < kBlockFrames; ++f) {
                    bus.left[f] = bus.pcm[2 * f] / 32768.0f;
                    bus.right[f] = bus.pcm[2 * f + 1] / 32768.0f;
                }
            }
            if (bus.mono)
                for (int f = 0; f < kBlockFrames; ++f)
                    bus.left[f] = bus.right[f] = 0.5f * (bus.left[f] + bus.right[f]);
            const float* gains = BusGains(bus);
            if (!bus.active.load(std::memory_order_relaxed)) continue;
            for (int f = 0; f < kBlockFrames; ++f) {
                out[2 * f] += bus.left[f] * gains[f];
                out[2 * f + 1] += bus.right[f] * gains[f];
            }
            if (e.sendIndex >= 0) {
                Bus& target = *graph->entries[static_cast<std::size_t>(e.sendIndex)].bus;
                for (int f = 0; f < kBlockFrames; ++f) {
                    target.left[f] += bus.left[f] * gains[f] * e.sendGain;
                    target.right[f] += bus.right[f] * gains[f] * e.sendGain;
                }
            }
        }
        m_activeVoices.store(voices, std::memory_order_relaxed);
        m_seenGeneration.store(graph->generation, std::memory_order_release);
    }
    m_frame = blockEnd;
}

void CSoundEngine::Render(float* interleaved, int frames) {
    while (frames > 0) {
        if (m_blockUsed == kBlockFrames) {
            RenderBlock(m_block.data());
            m_blockUsed = 0;
        }
        const int n = std::min(frames, kBlockFrames - m_blockUsed);
        std::memcpy(interleaved, m_block.data() + 2 * m_blockUsed, sizeof(float) * 2 * n);
        m_blockUsed += n;
        interleaved += 2 * n;
        frames -= n;
        m_framesRendered.fetch_add(n, std::memory_order_release);
    }
}

}  // namespace music
