/*
 * Runs one shared JACK client that carries short MIDI messages between the program's threads and
 * JACK's process callback. Send puts an event in its port's ring; Process moves it to a
 * time-ordered queue and writes it out in the period it falls due, while incoming events are
 * stamped with clock time and wait in a ring for Receive. Publish stores the song's position
 * behind a sequence counter, from which the callbacks derive MIDI clock messages and the
 * transport's bar and beat. Ports are only added, and a port's slot is filled before the count
 * that reveals it.
 */
#include "platform/midi/JackClient.h"

#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace midi {

// Senders write the ring and the process callback reads it. The pending queue belongs to the
// process thread alone, so it needs no lock; events due after the current period wait there.
struct CJackClient::Output {
    jack_port_t* port = nullptr;
    std::string name;
    std::unique_ptr<jack_ringbuffer_t, void (*)(jack_ringbuffer_t*)> ring{nullptr,
                                                                          &jack_ringbuffer_free};
    std::mutex sendLock;  // senders among themselves: the ring has one producer
    std::array<MidiEvent, kPendingPerPort> pending{};
    int pendingCount = 0;
};

// The process callback is the ring's one producer. Receive takes no lock, so a port needs a single
// reading thread.
struct CJackClient::Input {
    jack_port_t* port = nullptr;
    std::string name;
    std::unique_ptr<jack_ringbuffer_t, void (*)(jack_ringbuffer_t*)> ring{nullptr,
                                                                          &jack_ringbuffer_free};
};

namespace {

// Thread notes:
//   g_name, g_client   under g_lock.
std::mutex g_lock;
// Read only when a client is opened, so a new name does not touch one already running.
std::string g_name = "corvel-midi";
// Keeps the client open between uses. One whose server has gone stays here, refused by Get, until
// Release drops it.
std::shared_ptr<CJackClient> g_client;

// Compares channel and key number but not the kind of message, so 0x90 60 and 0x80 60 match while
// 0x91 60 does not.
bool SameKey(const MidiEvent& a, const MidiEvent& b) {
    return (a.bytes[0] & 0x0F) == (b.bytes[0] & 0x0F) && a.bytes[1] == b.bytes[1];
}

// Music clocks the song has played at clock time t.
double ClocksAt(const SongPosition& p, os::ClockTicks t) {
    if (!p.playing) return static_cast<double>(p.clocks);
    // At 120 quarters a minute this is two quarters' worth of clocks per second, divided by the
    // clock ticks in a second.
    const double perTick = p.quarterBpm * CJackClient::kClocksPerQuarter / 60.0 /
                           static_cast<double>(os::kTicksPerSecond);
    return static_cast<double>(p.clocks) + static_cast<double>(t - p.at) * perTick;
}

}  // namespace

void CJackClient::SetName(const std::string& name) {
    std::lock_guard g(g_lock);
    g_name = name.empty() ? "corvel-midi" : name;
}

// Hands out the shared client, opening it on first use. Null comes with a reason in `why` when the
// caller asks for one.
std::shared_ptr<CJackClient> CJackClient::Get(std::string* why) {
    std::lock_guard g(g_lock);
    if (g_client && g_client->m_alive.load()) return g_client;
    if (g_client) {
        if (why) *why = "the JACK server went away";
        return nullptr;
    }
    // Process ties event times to JACK's own running time through an offset, which only makes
    // sense against a clock that advances with real time.
    if (os::CurrentClockKind() != os::ClockKind::Wall) {
        if (why) *why = "JACK runs on the wall clock only";
        return nullptr;
    }
    // The library's own complaints (no server socket and the like) reach the
    // caller as a null client and a reason instead.
    static const bool quiet = [] {
        // These handlers belong to the library as a whole, not to one client, so they are set once
        // and before the first open.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        return true;
    }();
    (void)quiet;
    std::shared_ptr<CJackClient> c(new CJackClient());
    // A failed open leaves g_client null, so the next call tries again.
    if (!c->Open(g_name, why)) return nullptr;
    g_client = c;
    return g_client;
}

void CJackClient::Release() {
    // Declared before the guard so that it is destroyed after the lock is released: if this was
    // the last reference, closing the client does not hold up g_lock. Other holders keep the
    // client open until they let go.
    std::shared_ptr<CJackClient> gone;
    std::lock_guard g(g_lock);
    gone = std::move(g_client);
}

bool CJackClient::Open(const std::string& name, std::string* why) {
    jack_status_t status{};
    // With JackNoStartServer the open fails when no server runs, instead of launching one.
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!m_client) {
        if (why) *why = "no JACK server is running";
        return false;
    }
    // The server may alter the name to keep it unique, and OtherMidiPorts needs the real one to
    // recognise our own ports.
    m_name = jack_get_client_name(m_client);
    m_rate = jack_get_sample_rate(m_client);
    m_period = jack_get_buffer_size(m_client);
    // Callbacks must be in place before activation, after which Process may run at once; it uses
    // the sample rate read above.
    jack_set_process_callback(m_client, &CJackClient::Process, this);
    jack_on_shutdown(m_client, &CJackClient::Shutdown, this);
    jack_set_port_connect_callback(m_client, &CJackClient::PortConnect, this);
    if (jack_activate(m_client) != 0) {
        jack_client_close(m_client);
        m_client = nullptr;
        if (why) *why = "the JACK server refused to run our client";
        return false;
    }
    m_alive = true;
    return true;
}

// Callbacks are stopped and the client closed before the members go, so none can reach a port or
// ring that is being freed. A failed Open leaves m_client null and nothing to undo.
CJackClient::~CJackClient() {
    if (!m_client) return;
    if (m_transport.load() == Transport::kMaster) jack_release_timebase(m_client);
    jack_deactivate(m_client);
    jack_client_close(m_client);
}

void CJackClient::Shutdown(void* self) {
    static_cast<CJackClient*>(self)->m_alive = false;
}

// Notes that something was connected to the clock output. AddClockEvents picks the flag up in a
// later period and brings the newcomer into the running song.
void CJackClient::PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg) {
    auto* self = static_cast<CJackClient*>(arg);
    const int clock = self->m_clockOutput.load(std::memory_order_relaxed);
    if (!connect || clock < 0 || clock >= self->m_outputCount.load(std::memory_order_acquire))
        return;
    const jack_port_t* ours = self->m_outputs[clock]->port;
    if (jack_port_by_id(self->m_client, a) == ours || jack_port_by_id(self->m_client, b) == ours)
        self->m_clockJoined.store(true, std::memory_order_relaxed);
}

// Returns the port's index, which stays valid as long as the client. A name already present gives
// its existing index; an empty name, a full array or a failed allocation or registration gives -1.
template <class Port, std::size_t N>
int CJackClient::AddPort(std::array<std::unique_ptr<Port>, N>& ports, std::atomic<int>& count,
                         const std::string& name, unsigned long flags) {
    std::lock_guard g(m_portLock);
    const int n = count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (ports[i]->name == name) return i;
    if (n >= static_cast<int>(N) || name.empty()) return -1;
    auto port = std::make_unique<Port>();
    port->name = name;
    port->ring.reset(jack_ringbuffer_create(kPendingPerPort * sizeof(MidiEvent)));
    if (!port->ring) return -1;
    port->port = jack_port_register(m_client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (!port->port) return -1;
    ports[n] = std::move(port);
    // The release store pairs with the acquire loads elsewhere: whoever sees the new count also
    // sees the filled slot. Raising the count first would let the process thread meet a null port.
    count.store(n + 1, std::memory_order_release);
    return n;
}

int CJackClient::AddMidiOutput(const std::string& name) {
    return AddPort(m_outputs, m_outputCount, name, JackPortIsOutput);
}

int CJackClient::AddMidiInput(const std::string& name) {
    return AddPort(m_inputs, m_inputCount, name, JackPortIsInput);
}

std::string CJackClient::OutputName(int port) const {
    if (port < 0 || port >= m_outputCount.load(std::memory_order_acquire)) return {};
    return jack_port_name(m_outputs[port]->port);
}

std::string CJackClient::InputName(int port) const {
    if (port < 0 || port >= m_inputCount.load(std::memory_order_acquire)) return {};
    return jack_port_name(m_inputs[port]->port);
}

// Queues one short message, status byte first, for its time; false means it was not queued. System
// exclusive and running status do not pass.
bool CJackClient::Send(int port, const MidiEvent& e) {
    if (port < 0 || port >= m_outputCount.load(std::memory_order_acquire)) return false;
    if (e.size == 0 || e.size > 3 || e.bytes[0] < 0x80) return false;
    Output& out = *m_outputs[port];
    std::lock_guard g(out.sendLock);
    // Checked for a whole event, because the ring would otherwise accept part of one and leave the
    // reader out of step.
    if (jack_ringbuffer_write_space(out.ring.get()) < sizeof e) return false;
    jack_ringbuffer_write(out.ring.get(), reinterpret_cast<const char*>(&e), sizeof e);
    return true;
}

bool CJackClient::Receive(int port, MidiEvent* e) {
    if (!e || port < 0 || port >= m_inputCount.load(std::memory_order_acquire)) return false;
    Input& in = *m_inputs[port];
    if (jack_ringbuffer_read_space(in.ring.get()) < sizeof *e) return false;
    jack_ringbuffer_read(in.ring.get(), reinterpret_cast<char*>(e), sizeof *e);
    return true;
}

bool CJackClient::ConnectOutput(int port, const std::string& destination) {
    const std::string ours = OutputName(port);
    if (ours.empty()) return false;
    const int rc = jack_connect(m_client, ours.c_str(), destination.c_str());
    // EEXIST means the two ports are already connected, which is what was asked for.
    return rc == 0 || rc == EEXIST;
}

bool CJackClient::ConnectInput(int port, const std::string& source) {
    const std::string ours = InputName(port);
    if (ours.empty()) return false;
    const int rc = jack_connect(m_client, source.c_str(), ours.c_str());
    return rc == 0 || rc == EEXIST;
}

// With `inputs` true this lists ports that accept MIDI, the possible destinations for
// ConnectOutput; with false, the sources for ConnectInput.
std::vector<std::string> CJackClient::OtherMidiPorts(bool inputs) const {
    std::vector<std::string> out;
    const char** names = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                        inputs ? JackPortIsInput : JackPortIsOutput);
    if (!names) return out;
    // The colon keeps a client whose name merely begins with ours, such as "corvel-midi-2", in the
    // list.
    const std::string own = m_name + ":";
    for (const char** n = names; *n; ++n)
        if (std::strncmp(*n, own.c_str(), own.size()) != 0) out.emplace_back(*n);
    jack_free(names);
    return out;
}

bool CJackClient::SetTransport(Transport role) {
    const Transport was = m_transport.exchange(role);
    if (was == Transport::kMaster && role != Transport::kMaster) jack_release_timebase(m_client);
    // The 0 asks for the timebase unconditionally, taking it from any present master. On failure
    // the role falls back to kNone.
    if (role == Transport::kMaster && was != Transport::kMaster &&
        jack_set_timebase_callback(m_client, 0, &CJackClient::Timebase, this) != 0) {
        m_transport = Transport::kNone;
        return false;
    }
    return true;
}

void CJackClient::Publish(const SongPosition& p) {
    std::lock_guard g(m_publishLock);
    // The counter is odd during a write and even after it, which lets ReadPosition detect a torn
    // read without a lock. The mutex keeps writers apart; two at once would break the odd and even
    // rule.
    m_posSeq.fetch_add(1, std::memory_order_acq_rel);  // odd: being written
    m_posPlaying.store(p.playing, std::memory_order_relaxed);
    m_posBpm.store(p.quarterBpm, std::memory_order_relaxed);
    // Timebase divides by both meter values, so neither may reach zero.
    m_posBeatsPerBar.store(std::max(1, p.beatsPerBar), std::memory_order_relaxed);
    m_posBeatType.store(std::clamp(p.beatType, 1, 64), std::memory_order_relaxed);
    m_posAt.store(p.at, std::memory_order_relaxed);
    m_posClocks.store(p.clocks, std::memory_order_relaxed);
    m_posValid.store(true, std::memory_order_relaxed);
    m_posSeq.fetch_add(1, std::memory_order_acq_rel);
    // The master rolls the transport with the song, so followers start and stop
    // with it; a request the server did not take is made again.
    if (m_transport.load() != Transport::kMaster) return;
    const jack_transport_state_t state = jack_transport_query(m_client, nullptr);
    const bool rolling = state == JackTransportRolling || state == JackTransportStarting;
    // Rewinds only on the step from stopped to playing, and before the start request. Later calls
    // during the same song leave the transport's place alone.
    if (p.playing && !m_transportRolling) jack_transport_locate(m_client, 0);
    m_transportRolling = p.playing;
    if (p.playing && !rolling)
        jack_transport_start(m_client);
    else if (!p.playing && rolling)
        jack_transport_stop(m_client);
}

// Succeeds when the counter is even and unchanged across the reads, so all fields come from one
// Publish. False before the first Publish or after eight failed tries; callers then skip their
// work for this cycle rather than wait.
bool CJackClient::ReadPosition(SongPosition* p) const {
    // Lock-free read for the process thread; a write in progress is retried a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::uint32_t before = m_posSeq.load(std::memory_order_acquire);
        if (before & 1u) continue;
        p->playing = m_posPlaying.load(std::memory_order_relaxed);
        p->quarterBpm = m_posBpm.load(std::memory_order_relaxed);
        p->beatsPerBar = m_posBeatsPerBar.load(std::memory_order_relaxed);
        p->beatType = m_posBeatType.load(std::memory_order_relaxed);
        p->at = m_posAt.load(std::memory_order_relaxed);
        p->clocks = m_posClocks.load(std::memory_order_relaxed);
        const bool valid = m_posValid.load(std::memory_order_relaxed);
        // Keeps the field reads above from moving past the second look at the counter.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_posSeq.load(std::memory_order_relaxed) == before) return valid;
    }
    return false;
}

bool CJackClient::ServerQuarterBpm(double* bpm) const {
    jack_position_t pos{};
    jack_transport_query(m_client, &pos);
    if (!(pos.valid & JackPositionBBT) || pos.beats_per_minute <= 0 || pos.beat_type <= 0)
        return false;
    // JACK counts beats of the meter's own type: 120 eighths a minute is 120 * 4 / 8 = 60
    // quarters.
    if (bpm) *bpm = pos.beats_per_minute * 4.0 / pos.beat_type;
    return true;
}

// A negative index turns the clock off, since it matches no output.
void CJackClient::SetClockOutput(int port) {
    m_clockOutput.store(port, std::memory_order_relaxed);
}

// Fills in bar, beat and tick from the published song and the current clock time, not from the
// transport's frame count.
void CJackClient::Timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int,
                           void* arg) {
    auto* self = static_cast<CJackClient*>(arg);
    SongPosition p;
    if (!self->ReadPosition(&p)) return;
    const double clocksPerBeat = static_cast<double>(kClocksPerQuarter) * 4.0 / p.beatType;
    const double clocks = std::max(0.0, ClocksAt(p, os::ClockNow()));
    const auto beats = static_cast<std::int64_t>(clocks / clocksPerBeat);
    pos->valid = JackPositionBBT;
    // Bars and beats count from one: with four beats to the bar, nine whole beats played give bar
    // 9 / 4 + 1 = 3 and beat 9 % 4 + 1 = 2.
    pos->bar = static_cast<std::int32_t>(beats / p.beatsPerBar) + 1;
    pos->beat = static_cast<std::int32_t>(beats % p.beatsPerBar) + 1;
    pos->tick = static_cast<std::int32_t>(clocks - static_cast<double>(beats) * clocksPerBeat);
    pos->ticks_per_beat = clocksPerBeat;
    pos->bar_start_tick = static_cast<double>(pos->bar - 1) * p.beatsPerBar * clocksPerBeat;
    pos->beats_per_bar = static_cast<float>(p.beatsPerBar);
    pos->beat_type = static_cast<float>(p.beatType);
    pos->beats_per_minute = p.quarterBpm * p.beatType / 4.0;
}

int CJackClient::Process(jack_nframes_t frames, void* arg) {
    auto* self = static_cast<CJackClient*>(arg);
    Cycle c;
    c.frames = frames;
    jack_nframes_t currentFrames = 0;
    jack_time_t nextUsecs = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(self->m_client, &currentFrames, &c.startUsecs, &nextUsecs,
                             &periodUsecs) != 0 ||
        nextUsecs <= c.startUsecs) {
        // Without usable cycle times the period is estimated from its frame count and the sample
        // rate. A zero length would make usecsPerFrame zero, and ProcessOutput divides by it.
        c.startUsecs = jack_get_time();
        nextUsecs = c.startUsecs + static_cast<jack_time_t>(1e6 * frames / self->m_rate);
    }
    c.usecsPerFrame = static_cast<double>(nextUsecs - c.startUsecs) / frames;
    // Clock ticks are a tenth of a microsecond, so JACK time t corresponds to t * 10 +
    // clockOffset. Measuring it every period keeps the two clocks from drifting apart.
    c.clockOffset = os::ClockNow() - static_cast<std::int64_t>(jack_get_time()) * 10;
    self->m_period.store(frames, std::memory_order_relaxed);
    const int outputs = self->m_outputCount.load(std::memory_order_acquire);
    const int clockPort = self->m_clockOutput.load(std::memory_order_relaxed);
    for (int i = 0; i < outputs; ++i) {
        // Clock messages go in first, so that they leave in this same period and stand ahead of
        // newly sent events of equal time.
        if (i == clockPort) self->AddClockEvents(*self->m_outputs[i], c);
        self->ProcessOutput(*self->m_outputs[i], c);
    }
    const int inputs = self->m_inputCount.load(std::memory_order_acquire);
    for (int i = 0; i < inputs; ++i) self->ProcessInput(*self->m_inputs[i], c);
    return 0;
}

namespace {

// Into the time-ordered queue; at one time a release goes before a strike of
// the same key, or the receiver would end the new note at once.
bool Insert(MidiEvent* pending, int* count, int capacity, const MidiEvent& e) {
    if (*count >= capacity) return false;
    // Searching from the back past strictly later events keeps equal times in order of arrival.
    int at = *count;
    while (at > 0 && pending[at - 1].time > e.time) --at;
    if (IsNoteOff(e)) {
        int k = at;
        while (k > 0 && pending[k - 1].time == e.time) {
            --k;
            // If a strike of key 60 and then one of key 64 wait at the same time, a release of 60
            // moves ahead of both, to the earliest matching strike.
            if (IsNoteOn(pending[k]) && SameKey(pending[k], e)) at = k;
        }
    }
    std::move_backward(pending + at, pending + *count, pending + *count + 1);
    pending[at] = e;
    ++*count;
    return true;
}

}  // namespace

// Queues this period's Start, Stop, position and clock messages. The m_clock state carries over
// between periods: whether the clock runs, the music clock of the next tick and whether a resync
// is due.
void CJackClient::AddClockEvents(Output& out, const Cycle& c) {
    SongPosition p;
    if (!ReadPosition(&p)) return;
    const os::ClockTicks start = c.clockOffset + static_cast<std::int64_t>(c.startUsecs) * 10;
    const auto length = static_cast<os::ClockTicks>(c.usecsPerFrame * c.frames * 10);
    auto event = [&](std::uint8_t status, os::ClockTicks t, int size = 1, int value = 0) {
        MidiEvent e;
        e.time = t;
        e.size = static_cast<std::uint8_t>(size);
        e.bytes[0] = status;
        // Fourteen-bit values go out low seven bits first: 200 becomes 72 and 1.
        e.bytes[1] = static_cast<std::uint8_t>(value & 0x7F);
        e.bytes[2] = static_cast<std::uint8_t>((value >> 7) & 0x7F);
        Insert(out.pending.data(), &out.pendingCount, kPendingPerPort, e);
    };
    constexpr std::int64_t kClocksPerTick = kClocksPerQuarter / kMidiClocksPerQuarter;
    // A song position counts sixteenths: six ticks.
    constexpr std::int64_t kClocksPerSixteenth = kClocksPerTick * 6;
    // Who connects mid-song missed the Start: at the next sixteenth it gets the
    // song's position and a Continue, so it plays from there.
    const bool joined = m_clockJoined.exchange(false, std::memory_order_relaxed);
    // The flag is consumed even while stopped, as the coming Start will serve the newcomer.
    if (p.playing && m_clockPlaying && joined) m_clockResync = true;
    if (p.playing && !m_clockPlaying) {
        m_clockResync = false;
        event(0xFA, start);
        const double now = std::max(0.0, ClocksAt(p, start));
        // Rounds up to a whole tick: a song at 0 ticks at once with its Start, one at 2.5 ticks
        // waits for tick 3.
        m_clockNext = static_cast<std::int64_t>(std::ceil(now / kClocksPerTick)) * kClocksPerTick;
    } else if (!p.playing && m_clockPlaying) {
        event(0xFC, start);
    }
    m_clockPlaying = p.playing;
    if (!p.playing || p.quarterBpm <= 0) return;
    // Where the song's position jumped on (its start, a late period), the clock
    // takes up the next tick from there rather than sending the missed ones at once.
    const double now = ClocksAt(p, start);
    if (static_cast<double>(m_clockNext) < now - kClocksPerTick)
        m_clockNext = static_cast<std::int64_t>(std::ceil(now / kClocksPerTick)) * kClocksPerTick;
    const double ticksPerClock =
        60.0 * static_cast<double>(os::kTicksPerSecond) / (p.quarterBpm * kClocksPerQuarter);
    // Caps the ticks queued in one period, bounding the work on the process thread at extreme
    // tempos.
    for (int guard = 0; guard < 64; ++guard) {
        const auto t = p.at + static_cast<os::ClockTicks>(
                                  static_cast<double>(m_clockNext - p.clocks) * ticksPerClock);
        if (t >= start + length) break;
        // A song position can only name a sixteenth. Someone joining after tick 25 waits for tick
        // 30, then gets position 5, Continue and that tick, in this order, since Insert keeps
        // equal times as they came.
        if (m_clockResync && m_clockNext % kClocksPerSixteenth == 0) {
            const auto sixteenths = static_cast<int>(m_clockNext / kClocksPerSixteenth);
            event(0xF2, std::max(t, start), 3, std::min(sixteenths, 0x3FFF));
            event(0xFB, std::max(t, start));
            m_clockResync = false;
        }
        // A tick slightly overdue is moved up to the period's start.
        event(0xF8, std::max(t, start));
        m_clockNext += kClocksPerTick;
    }
}

void CJackClient::ProcessOutput(Output& out, const Cycle& c) {
    // When the queue is full, events stay in the ring instead of being lost, and a full ring then
    // makes Send return false.
    while (jack_ringbuffer_read_space(out.ring.get()) >= sizeof(MidiEvent) &&
           out.pendingCount < kPendingPerPort) {
        MidiEvent e;
        jack_ringbuffer_read(out.ring.get(), reinterpret_cast<char*>(&e), sizeof e);
        Insert(out.pending.data(), &out.pendingCount, kPendingPerPort, e);
    }
    void* buffer = jack_port_get_buffer(out.port, c.frames);
    // The port buffer must be cleared each period before writing, even with nothing to send.
    jack_midi_clear_buffer(buffer);
    int sent = 0;
    for (; sent < out.pendingCount; ++sent) {
        const MidiEvent& e = out.pending[sent];
        const double usecs =
            static_cast<double>(e.time - c.clockOffset) / 10.0 - static_cast<double>(c.startUsecs);
        // Overdue events go out at frame 0. At 48000 frames a second, an event 1010 microseconds
        // into the period falls on frame 48.
        const double frame = std::max(0.0, std::floor(usecs / c.usecsPerFrame));
        // The queue is in time order, so all later events can wait too. JACK also requires events
        // to be written in that order.
        if (frame >= c.frames) break;
        // A full buffer keeps the rest for the next period.
        if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(frame), e.bytes, e.size) != 0)
            break;
    }
    // Moves what was not sent to the front for the next period.
    std::move(out.pending.begin() + sent, out.pending.begin() + out.pendingCount,
              out.pending.begin());
    out.pendingCount -= sent;
}

void CJackClient::ProcessInput(Input& in, const Cycle& c) {
    void* buffer = jack_port_get_buffer(in.port, c.frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t ev;
        if (jack_midi_event_get(&ev, buffer, i) != 0) continue;
        if (ev.size == 0 || ev.size > 3 || ev.buffer[0] < 0x80) continue;  // no system exclusive
        MidiEvent e;
        e.size = static_cast<std::uint8_t>(ev.size);
        std::memcpy(e.bytes, ev.buffer, ev.size);
        // The reverse of the conversion in ProcessOutput: frame offset to microseconds, then to
        // clock time.
        e.time = c.clockOffset +
                 static_cast<std::int64_t>(
                     (static_cast<double>(c.startUsecs) + ev.time * c.usecsPerFrame) * 10.0);
        // With no room left, the remaining events of this period are dropped; the process thread
        // cannot wait for the reader.
        if (jack_ringbuffer_write_space(in.ring.get()) < sizeof e) break;  // reader is behind
        jack_ringbuffer_write(in.ring.get(), reinterpret_cast<const char*>(&e), sizeof e);
    }
}

}  // namespace midi
