#pragma once
// The process's client of a JACK server: MIDI ports of our own (outputs written
// at the frame of each event's time within the period, inputs read with the
// time of their frame), the transport as timebase master or follower, and a
// MIDI clock on one of our outputs. Opened on first use when a server runs; it
// never starts one. Wall clock only: JACK's periods run on real time.
#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/MidiEvent.h"

namespace midi {

// Where the song stands, for the transport and the MIDI clock: at clock time
// `at` the song had played `clocks` music clocks (768 a quarter note) at
// `quarterBpm`. Published by the controller's work loop.
struct SongPosition {
    bool playing = false;
    double quarterBpm = 120.0;
    int beatsPerBar = 4;
    int beatType = 4;
    os::ClockTicks at = 0;
    std::int64_t clocks = 0;
};

class CJackClient {
public:
    static constexpr int kMaxOutputs = 32;
    static constexpr int kMaxInputs = 4;
    static constexpr int kPendingPerPort = 512;
    static constexpr int kClocksPerQuarter = 768;
    static constexpr int kMidiClocksPerQuarter = 24;

    enum class Transport { kNone, kMaster, kFollow };

    // The client's name on the server; takes effect for a client opened later.
    static void SetName(const std::string& name);
    // The process's client, or null when no server answers (the reason in *why).
    static std::shared_ptr<CJackClient> Get(std::string* why = nullptr);
    // Closes the process's client (tests, shutdown); users keep theirs alive.
    static void Release();

    ~CJackClient();
    CJackClient(const CJackClient&) = delete;
    CJackClient& operator=(const CJackClient&) = delete;

    const std::string& Name() const { return m_name; }
    std::uint32_t SampleRate() const { return m_rate; }
    std::uint32_t PeriodFrames() const { return m_period.load(std::memory_order_relaxed); }

    // Our ports, one per name (a second request gives the same index); -1 when refused.
    int AddMidiOutput(const std::string& name);
    int AddMidiInput(const std::string& name);
    // Full name of one of our ports ("client:port").
    std::string OutputName(int port) const;
    std::string InputName(int port) const;
    // Any thread: queues one event for the period its time falls in (a time
    // already past goes out at the start of the next period). False when the
    // port's queue is full.
    bool Send(int port, const MidiEvent& e);
    // One reader per input: the next event received, in order.
    bool Receive(int port, MidiEvent* e);
    // Connects one of our ports with a port of another client.
    bool ConnectOutput(int port, const std::string& destination);
    bool ConnectInput(int port, const std::string& source);
    // Ports of other clients that take MIDI (inputs) or give it (outputs).
    std::vector<std::string> OtherMidiPorts(bool inputs) const;

    bool SetTransport(Transport role);
    // The song's position; the timebase callback and the clock read it.
    void Publish(const SongPosition& position);
    // The server's tempo in quarter notes a minute, when someone publishes one.
    bool ServerQuarterBpm(double* bpm) const;
    // The MIDI clock goes out on this output (-1: none).
    void SetClockOutput(int port);

private:
    CJackClient() = default;
    bool Open(const std::string& name, std::string* why);
    static int Process(jack_nframes_t frames, void* self);
    static void Timebase(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* pos,
                         int newPos, void* self);
    static void Shutdown(void* self);
    static void PortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* self);

    struct Output;
    struct Input;
    struct Cycle {
        jack_nframes_t frames = 0;
        jack_time_t startUsecs = 0;
        double usecsPerFrame = 0;
        // Clock ticks minus JACK microseconds x 10, taken at this cycle.
        std::int64_t clockOffset = 0;
    };
    template <class Port, std::size_t N>
    int AddPort(std::array<std::unique_ptr<Port>, N>& ports, std::atomic<int>& count,
                const std::string& name, unsigned long flags);
    void ProcessOutput(Output& out, const Cycle& c);
    void ProcessInput(Input& in, const Cycle& c);
    void AddClockEvents(Output& out, const Cycle& c);
    bool ReadPosition(SongPosition* p) const;

    // Thread notes:
    //   m_client, m_name, m_rate         fixed once Open returns.
    //   m_outputs, m_inputs (slots)      a slot is filled under m_portLock before
    //                                    m_outputCount / m_inputCount (atomic,
    //                                    release) count it; slots are never
    //                                    emptied while the client lives.
    //   Output::ring, Input::ring        single producer, single consumer:
    //                                    senders (under Output::sendLock) to the
    //                                    process thread; the process thread to
    //                                    the one reader.
    //   Output::pending, clock state     the process thread only.
    //   m_pos* (seqlock)                 written by Publish (under m_publishLock),
    //                                    read by the process and timebase callbacks.
    //   m_clockOutput, m_period, m_alive,
    //   m_clockJoined                    atomic (m_clockJoined: set by the
    //                                    notification thread, taken by the
    //                                    process thread).
    jack_client_t* m_client = nullptr;
    std::string m_name;
    std::uint32_t m_rate = 0;
    std::atomic<std::uint32_t> m_period{0};
    std::atomic<bool> m_alive{false};
    mutable std::mutex m_portLock;
    std::array<std::unique_ptr<Output>, kMaxOutputs> m_outputs;
    std::array<std::unique_ptr<Input>, kMaxInputs> m_inputs;
    std::atomic<int> m_outputCount{0};
    std::atomic<int> m_inputCount{0};
    std::atomic<int> m_clockOutput{-1};
    std::atomic<Transport> m_transport{Transport::kNone};

    std::mutex m_publishLock;
    std::atomic<std::uint32_t> m_posSeq{0};
    std::atomic<bool> m_posPlaying{false};
    std::atomic<double> m_posBpm{120.0};
    std::atomic<int> m_posBeatsPerBar{4};
    std::atomic<int> m_posBeatType{4};
    std::atomic<os::ClockTicks> m_posAt{0};
    std::atomic<std::int64_t> m_posClocks{0};
    std::atomic<bool> m_posValid{false};

    std::atomic<bool> m_clockJoined{false};

    // The process thread only: the clock's next tick, whether the song played,
    // and whether a listener that joined mid-song still needs the position.
    std::int64_t m_clockNext = 0;
    bool m_clockPlaying = false;
    bool m_clockResync = false;
    // Under m_publishLock: whether the song played at the last Publish.
    bool m_transportRolling = false;
};

}  // namespace midi
