// The control half of the sound engine: buses, routing, voice allocation and
// the command rings, on any sending thread under m_mutex.
#include "platform/music/sound/SoundEngine.h"

#include <algorithm>
#include <cmath>

#include "platform/music/sound/SoundBus.h"
#include "platform/os/DebugTrace.h"

namespace music {

// Turns calls from sending threads into work for the audio thread along two paths. Changes to the
// bus list, effect chains, sends and mirrors build a fresh graph that is published whole, while
// MIDI, patches, waves and bus levels travel as commands through a ring per sending thread. Events
// find their bus through the channel group map, and synthesizers are created when a group first
// needs one. Whatever a new graph drops is retired with that graph's generation and freed during a
// later reclaim. Init must succeed before events are accepted.
float CentibelsToGain(LONG hundredthsDb) {
    // -9600 and below is exact silence rather than a tiny gain. Above that, -600 gives 10^(-0.3),
    // about 0.501, and 0 gives 1.0.
    if (hundredthsDb <= -9600) return 0.0f;
    return static_cast<float>(std::pow(10.0, hundredthsDb / 2000.0));
}

// The settings pointer stays null until Init, and the event senders test it to refuse work before
// then.
CSoundEngine::CSoundEngine()
    : m_settings(nullptr,
                 [](void* s) { delete_fluid_settings(static_cast<fluid_settings_t*>(s)); }) {}

CSoundEngine::~CSoundEngine() {
    // Graph entries point at buses, so the graph goes before the buses it names. No lock is taken
    // here: the caller must have stopped rendering and sending first.
    m_graph.ClearLocked();
    m_retired.clear();
    m_buses.clear();  // render synths go before the bank that owns their samples
}

HRESULT CSoundEngine::Init(const Options& options) {
    std::lock_guard lock(m_mutex);
    // A second call changes nothing, not even m_options, because existing synthesizers were built
    // from the first settings.
    if (m_settings) return S_FALSE;
    m_options = options;
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) return E_OUTOFMEMORY;
    m_settings.reset(settings);
    fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate);
    fluid_settings_setint(settings, "synth.polyphony", std::max(1, options.voices));
    fluid_settings_setint(settings, "synth.midi-channels", kChannelsPerSynth);
    // With its API lock off, FluidSynth does not serialize calls, so the engine must keep two
    // threads from using one synthesizer at once.
    fluid_settings_setint(settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(settings, "synth.reverb.active", 1);
    fluid_settings_setint(settings, "synth.chorus.active", 1);
    // Samples are loaded with the font, not when a program is selected, which keeps loading out of
    // patch changes.
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 0);
    fluid_settings_setnum(settings, "synth.gain", 0.2);
    m_returnRing = std::make_unique<SpscRing<Voice*>>(kReturnCapacity);
    // The heaps get their full capacity here so that the audio thread need not allocate while
    // queuing.
    m_pending.reserve(kPendingCapacity);
    m_deferred.reserve(kPendingCapacity);
    // A base font that fails to load is not fatal: Init still succeeds, and the bank simply has no
    // base font set.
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
    // Ids count up from 1, so a new bus never gets kNoBus (0) in practice and an old id does not
    // come to mean a newer bus.
    bus->id = m_nextBusId++;
    bus->mixin = mixin;
    bus->mono = mono;
    // The engine-wide reverb option can only add reverb to a bus; passing false does not switch it
    // off.
    bus->reverb = reverb || m_options.reverb;
    bus->synthEffects = bus->reverb || m_options.chorus;
    int err = 0;
    bus->render.src.reset(src_new(SRC_SINC_FASTEST, 2, &err));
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
    // The bus leaves the list before publishing, so the new graph lacks it, but it stays alive
    // here because the audio thread may still be reading the previous graph.
    std::unique_ptr<Bus> bus = std::move(*it);
    m_buses.erase(it);
    for (auto i = m_pchannelBus.begin(); i != m_pchannelBus.end();)
        i = i->second == id ? m_pchannelBus.erase(i) : std::next(i);
    PublishLocked();
    // Voices still in the bus come back when the bus is freed.
    m_retired.push_back({m_graph.GenerationLocked(), std::move(bus), {}});
    ReclaimLocked();
}

HRESULT CSoundEngine::SetBusEffects(BusId id, std::vector<ComPtr<IMediaObjectInPlace>> effects) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    // The old chain stays referenced by the retired graph until the audio thread lets go.
    std::vector<ComPtr<IMediaObjectInPlace>> old = std::move(bus->control.effects);
    bus->control.effects = std::move(effects);
    PublishLocked();
    // Retired after publishing, so it carries the generation of the first graph without the old
    // chain. Taking the generation earlier would let the chain be freed while the previous graph
    // was still being rendered.
    m_retired.push_back({m_graph.GenerationLocked(), nullptr, std::move(old)});
    ReclaimLocked();
    return S_OK;
}

HRESULT CSoundEngine::SetBusFrequency(BusId id, DWORD hz) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    if (hz < 100 || hz > 200000) return E_INVALIDARG;
    // An atomic store is enough: the frequency is not part of the graph, so nothing is
    // republished.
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
    // Buses only attenuate: +300 becomes 0, and anything under -9600 becomes -9600, the level
    // CentibelsToGain treats as silence.
    cmd.level = std::clamp<LONG>(hundredthsDb, -9600, 0);
    cmd.rampFrames = std::max<Frames>(rampFrames, 0);
    cmd.time = 0;  // before anything still waiting: it applies from the next block
    return PushLocked(cmd) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSoundEngine::SetBusSend(BusId id, BusId mixin, LONG hundredthsDb) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus) return E_INVALIDARG;
    // The target is checked before the old send is removed, so a refused call leaves the routing
    // as it was.
    if (mixin != kNoBus) {
        Bus* target = FindBusLocked(mixin);
        if (!target || !target->mixin || target == bus) return E_INVALIDARG;
    }
    auto& sends = m_sends;
    // Removing first keeps at most one send per bus; with kNoBus the removal is the whole job.
    sends.erase(
        std::remove_if(sends.begin(), sends.end(), [&](const Send& s) { return s.from == id; }),
        sends.end());
    if (mixin != kNoBus) sends.push_back({id, mixin, CentibelsToGain(hundredthsDb)});
    PublishLocked();
    return S_OK;
}

HRESULT CSoundEngine::SetBusMirror(BusId id, BusId source) {
    std::lock_guard lock(m_mutex);
    Bus* bus = FindBusLocked(id);
    if (!bus || bus->mixin) return E_INVALIDARG;
    if (source != kNoBus) {
        Bus* from = FindBusLocked(source);
        // The source must render for itself, so a mirror of a mirror is refused. The source may
        // still become a mirror later; PublishLocked handles that case.
        if (!from || from->mixin || from == bus || from->control.mirrorOf != kNoBus)
            return E_INVALIDARG;
    }
    bus->control.mirrorOf = source;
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

// Ranges widen to whole groups of 16: first 8 with count 16 covers channels 8 to 23 and so maps
// groups 0 and 1, channels 0 to 31. A count of 0 maps nothing, and testing it first keeps first +
// count - 1 from being used when it would wrap.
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
    // Ordinary buses come first and mix-in buses last, so an ordinary bus always precedes the
    // mix-in it feeds. One entry is added per bus in this order, so a position here is also the
    // index in the graph.
    std::vector<Bus*> order;
    for (const auto& b : m_buses)
        if (!b->mixin) order.push_back(b.get());
    for (const auto& b : m_buses)
        if (b->mixin) order.push_back(b.get());
    const auto& sends = m_sends;
    for (Bus* b : order) {
        // The indices start at -1, meaning no mirror and no send. They stay so when the named bus
        // no longer exists, or when the mirror's source has since become a mirror itself.
        Graph::Entry e{b, {}, -1, 0.0f, -1};
        for (std::size_t i = 0; i < order.size(); ++i)
            if (b->control.mirrorOf != kNoBus && order[i]->id == b->control.mirrorOf &&
                order[i]->control.mirrorOf == kNoBus)
                e.mirrorIndex = static_cast<int>(i);
        for (const auto& fx : b->control.effects) e.effects.push_back(fx.Get());
        for (const Send& s : sends)
            if (s.from == b->id)
                for (std::size_t i = 0; i < order.size(); ++i)
                    if (order[i]->id == s.to) {
                        // With buses A, mix-in M and B created in that order, the graph order is
                        // A, B, M, so a send from A to M stores index 2.
                        e.sendIndex = static_cast<int>(i);
                        e.sendGain = s.gain;
                    }
        graph->entries.push_back(std::move(e));
    }
    m_graph.PublishLocked(std::move(graph));
    ReclaimLocked();
}

// Runs on control threads under m_mutex, so that freeing buses, effects and wave data stays off
// the audio thread.
void CSoundEngine::ReclaimLocked() {
    // A voice back from the audio thread lets go of its wave and is free again.
    auto release = [&](Voice* v) {
        // Dropping the owner may free the samples, so a voice must reach this point only once the
        // audio thread no longer reads it.
        m_voiceData.erase(v);
        m_freeVoices.push_back(v);
    };
    Voice* v = nullptr;
    while (m_returnRing && m_returnRing->Pop(&v)) release(v);
    // Outside a render, the next one reads the graph published last (both sides order
    // m_graph against m_rendering sequentially): what was retired before is free.
    const bool idle = m_rendering.load(std::memory_order_seq_cst) == 0;
    m_graph.ReclaimLocked(idle);
    const std::uint64_t seen = m_graph.Seen();
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        // An item retired with generation 7 is kept while the last graph seen is 6 and freed once
        // 7 is seen. When nothing renders, waiting is pointless and everything goes.
        if (idle || it->generation <= seen) {
            if (it->bus) {
                // Voices left in a dropped bus go back to the pool here.
                for (int i = 0; i < it->bus->render.voiceCount; ++i)
                    release(it->bus->render.voices[i]);
                it->bus->render.voiceCount = 0;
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

std::size_t CSoundEngine::RetiredCount() const {
    std::lock_guard lock(m_mutex);
    return m_retired.size();
}

CSoundEngine::Producer* CSoundEngine::ProducerLocked() {
    // Each thread is matched to its own ring by thread id, and a first send from a new thread adds
    // one while the table has room.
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
    // The slot is filled before the count is raised with release order, so a reader that acquires
    // the new count also finds the producer behind it.
    m_producerCount.store(n + 1, std::memory_order_release);
    return m_producers[n].get();
}

bool CSoundEngine::PushLocked(Command& cmd) {
    Producer* p = ProducerLocked();
    // Numbers are taken under m_mutex across all rings, so commands due at the same frame can be
    // applied in sending order even when they came from different threads. A dropped command just
    // leaves a gap.
    cmd.sequence = ++m_sequence;
    // Commands without a bus, such as WaveStop and AllOff, carry kNoBus.
    cmd.busId = cmd.bus ? cmd.bus->id : kNoBus;
    if (p && p->ring.Push(cmd)) return true;
    // A lost note-off is a hung note: never silent about it. The first drop and
    // then every 256th are traced with the count (senders, not the audio thread).
    const std::uint64_t n = m_droppedCommands.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == 1 || n % 256 == 0)
        os::DebugTracef("sound engine: command ring full, %llu command(s) dropped so far\n",
                        static_cast<unsigned long long>(n));
    return false;
}

// Maps a performance channel to a synthesizer channel. Channel 37 is group 2, offset 5; if that
// group holds slot 17 of its bus, it plays on synthesizer 1, channel 1 * 16 + 5 = 21. Mix-in buses
// have no synthesizers and are refused.
bool CSoundEngine::ResolveLocked(DWORD pchannel, Command* route) {
    Bus* bus = BusOfPChannelLocked(pchannel);
    if (!bus || bus->mixin) return false;
    const DWORD group = pchannel / 16;
    auto slotIt = bus->control.groupSlot.find(group);
    int slot;
    if (slotIt == bus->control.groupSlot.end()) {
        // Groups get synth channels on first use; each instance holds 16 groups.
        slot = bus->control.nextSlot;
        const int index = slot / 16;
        if (index >= kMaxSynthsPerBus) return false;
        // Creation happens here, on the sending thread, because it allocates. A failure returns
        // before the slot is recorded, so the next event for the group tries again.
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
            // The pointer is stored last with release order, so a thread that acquires it sees a
            // fully set up synthesizer and its router id.
            bus->synths[index].store(synth, std::memory_order_release);
        }
        bus->control.groupSlot[group] = slot;
        ++bus->control.nextSlot;
        Command reset{};
        reset.kind = CommandKind::ResetGroup;
        reset.synth = bus->synths[index].load(std::memory_order_relaxed);
        // The first of the slot's 16 channels: slot 17 starts at channel 16 of its synthesizer.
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
    // This may already have queued a group reset; its lower sequence number and time 0 put it
    // ahead of this message.
    if (!ResolveLocked(pchannel, &cmd)) return false;
    cmd.kind = CommandKind::Midi;
    cmd.status = status;
    // Data bytes are cut to the 7 bits MIDI allows, so 0x85 becomes 0x05; the status byte passes
    // unchanged.
    cmd.data1 = data1 & 0x7F;
    cmd.data2 = data2 & 0x7F;
    cmd.time = time;
    return PushLocked(cmd);
}

bool CSoundEngine::SendSysEx(os::ClockTicks time, DWORD pchannel, const BYTE* data, DWORD length) {
    if (!data || length < 2 || length > kMaxSysExBytes || data[0] != 0xF0 ||
        data[length - 1] != 0xF7)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    Command cmd{};
    if (!ResolveLocked(pchannel, &cmd)) return false;
    cmd.kind = CommandKind::SysEx;
    cmd.time = time;
    // The length check above limits this to kMaxSysExBytes (32), so it fits a byte and the copy
    // fits the command.
    cmd.sysexLength = static_cast<BYTE>(length);
    std::copy(data, data + length, cmd.sysex.begin());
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
    // Moved last, after its fields are read. Moving the shared pointer does not move the wave, so
    // the sample pointer stays valid.
    src.owner = std::move(data);
    return StartWave(time, pchannel, std::move(src), offset, volume, pitch, voiceId);
}

bool CSoundEngine::StartWave(os::ClockTicks time, DWORD pchannel, WaveSource source, Frames offset,
                             LONG volume, LONG pitch, std::uint64_t* voiceId) {
    // Zeroed up front so that every failure leaves 0, an id StopWave refuses.
    if (voiceId) *voiceId = 0;
    if (!source.samples || source.channels < 1 || source.rate == 0 || source.frames <= 0)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_settings) return false;
    // Finished voices are collected first, so they do not count against the limit below.
    ReclaimLocked();
    Bus* bus = BusOfPChannelLocked(pchannel);
    if (!bus) return false;
    if (offset < 0) offset = 0;
    if (offset >= source.frames) return false;
    // Pool size minus free voices is the number still out with the audio thread or waiting to be
    // reclaimed.
    if (m_voicePool.size() - m_freeVoices.size() >= kMaxVoicesOut) return false;
    if (m_freeVoices.empty()) {
        // Voices are allocated one by one, so pointers already handed out stay valid when the pool
        // vector grows.
        m_voicePool.push_back(std::make_unique<Voice>());
        m_freeVoices.push_back(m_voicePool.back().get());
    }
    Voice* v = m_freeVoices.back();
    *v = Voice{};
    v->samples = source.samples;
    v->frames = source.frames;
    v->channels = source.channels;
    v->position = static_cast<double>(offset);
    // Source frames advanced per output frame: a 22050 Hz wave at 44100 Hz output, pitched up 1200
    // (an octave), gives 0.5 * 2 = 1.0.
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
    // The voice is still on the free list here, so a full ring needs no undoing.
    if (!PushLocked(cmd)) return false;
    m_freeVoices.pop_back();
    // Recording the owner after the push is fine even if the voice finishes at once: it can only
    // be reclaimed under m_mutex, which is held here.
    m_voiceData[v] = std::move(source.owner);
    if (voiceId) *voiceId = v->id;
    return true;
}

// True means the stop was queued, not that the voice was still playing. Voice objects are reused
// but take a new id each time, so the stop names one particular start.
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

// Takes no lock. The volume is kept as given for GetMasterVolume and the gain is computed here
// once, so the audio thread needs no pow. Unlike bus levels it is not clamped: +600 gives a gain
// of about 2.
void CSoundEngine::SetMasterVolume(LONG hundredthsDb) {
    m_masterVolume.store(hundredthsDb, std::memory_order_relaxed);
    m_masterGain.store(CentibelsToGain(hundredthsDb), std::memory_order_relaxed);
}

void CSoundEngine::StartStream(os::ClockTicks start) {
    // The next frame rendered sounds at `start`, also when the stream ran before.
    const Frames next = m_framesRendered.load(std::memory_order_acquire);
    // After 441 frames at 44100 Hz the origin is set 10 ms before `start`, so frame 441 falls on
    // `start`.
    m_streamStart.store(start - FramesToTicks(next), std::memory_order_release);
    // Set after the origin, so a thread that sees streaming as true also sees the new origin.
    m_streaming.store(true, std::memory_order_release);
}

void CSoundEngine::ShiftStreamStart(Frames frames) {
    m_streamStart.fetch_add(FramesToTicks(frames), std::memory_order_acq_rel);
}

void CSoundEngine::StopStream() {
    // The frame count is not reset; StartStream allows for it when the stream resumes.
    m_streaming.store(false, std::memory_order_release);
    Reclaim();
}

Frames CSoundEngine::TimeToFrame(os::ClockTicks t) const {
    const os::ClockTicks rel = t - m_streamStart.load(std::memory_order_acquire);
    const std::int64_t rate = m_options.sampleRate;
    // Rounded to the nearest frame, also for times before the stream started.
    const std::int64_t num = rel * rate;
    // Integer division truncates toward zero, so negative values are negated, rounded and negated
    // back. Halves go away from zero on both sides: 1.5 frames gives 2 and -1.5 gives -2, where
    // adding half directly would give -1.
    const std::int64_t half = os::kTicksPerSecond / 2;
    return num >= 0 ? (num + half) / os::kTicksPerSecond : -((-num + half) / os::kTicksPerSecond);
}

os::ClockTicks CSoundEngine::FramesToTicks(Frames f) const {
    // Multiplying before dividing keeps the fraction until the end; what is left under one tick is
    // cut off toward zero.
    return f * os::kTicksPerSecond / static_cast<std::int64_t>(m_options.sampleRate);
}

os::ClockTicks CSoundEngine::FrameToTime(Frames f) const {
    return m_streamStart.load(std::memory_order_acquire) + FramesToTicks(f);
}

}  // namespace music
