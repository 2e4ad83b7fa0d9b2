/*
 * Opens one MIDI input, on the JACK client when a server answers and otherwise on an ALSA
 * sequencer port, and hands it out behind a single polling interface. The JACK variant forwards to
 * a port of the shared client, which does the queueing. The ALSA variant runs its own thread,
 * which turns sequencer events into short MIDI messages and passes them through a lock-free ring
 * to the one caller of Receive. An ALSA input has to be opened successfully before Receive is
 * called, because opening creates the ring.
 */
#include "platform/midi/MidiInput.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/midi/JackClient.h"

namespace midi {
namespace {

constexpr const char* kInputName = "midi_in";

// Holds a share of the client, so the port index stays usable after CJackClient::Release.
class CJackMidiInput final : public IMidiInput {
public:
    CJackMidiInput(std::shared_ptr<CJackClient> client, int port)
        : m_client(std::move(client)), m_port(port) {}
    bool Receive(MidiEvent* e) override { return m_client->Receive(m_port, e); }
    std::string Describe() const override { return m_client->InputName(m_port); }

private:
    // Thread notes: fixed at construction; the client's own notes hold for the port.
    std::shared_ptr<CJackClient> m_client;
    int m_port;
};

// A sequencer port of our own; a reader thread moves its events into a ring.
class CAlsaMidiInput final : public IMidiInput {
public:
    // The reader uses m_seq and m_ring, so it is joined before the sequencer closes and the
    // members go. This also cleans up after an Open that failed halfway, when there may be a
    // sequencer handle but no thread.
    ~CAlsaMidiInput() override {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_seq) snd_seq_close(m_seq);
    }

    bool Open(const std::string& from, std::string* why) {
        if (::access("/dev/snd/seq", R_OK | W_OK) != 0 ||
            snd_seq_open(&m_seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
            m_seq = nullptr;
            if (why) *why = "no JACK server and no ALSA sequencer";
            return false;
        }
        snd_seq_set_client_name(m_seq, "corvel");
        // The capabilities are seen from the other side: other clients may write to this port and
        // subscribe to it, while we only read.
        m_port = snd_seq_create_simple_port(
            m_seq, kInputName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (m_port < 0) {
            if (why) *why = "the ALSA sequencer refused an input port";
            return false;
        }
        if (!from.empty()) {
            snd_seq_addr_t addr{};
            // Without a JACK server a JACK port name arrives here too, and it fails unless ALSA
            // can resolve it as an address.
            if (snd_seq_parse_address(m_seq, &addr, from.c_str()) < 0 ||
                snd_seq_connect_from(m_seq, m_port, addr.client, addr.port) < 0) {
                if (why) *why = "cannot connect the ALSA sequencer port " + from;
                return false;
            }
        }
        // JACK's ring buffer is plain memory and needs no server. It rounds its size up to a power
        // of two and keeps one byte free, so the number of events it holds need not be exactly
        // kPendingPerPort.
        m_ring.reset(jack_ringbuffer_create(CJackClient::kPendingPerPort * sizeof(MidiEvent)));
        if (!m_ring) return false;
        m_name =
            "corvel:" + std::to_string(snd_seq_client_id(m_seq)) + ":" + std::to_string(m_port);
        // Started last, since the reader uses the sequencer and the ring without a lock.
        m_reader = std::thread([this] { Read(); });
        return true;
    }

    // Events cross the ring as raw bytes, so MidiEvent must stay trivially copyable. Reading only
    // when a whole event is there keeps the stream aligned.
    bool Receive(MidiEvent* e) override {
        if (jack_ringbuffer_read_space(m_ring.get()) < sizeof *e) return false;
        jack_ringbuffer_read(m_ring.get(), reinterpret_cast<char*>(e), sizeof *e);
        return true;
    }
    std::string Describe() const override { return m_name; }

private:
    void Read() {
        std::vector<pollfd> fds(
            static_cast<std::size_t>(snd_seq_poll_descriptors_count(m_seq, POLLIN)));
        snd_seq_poll_descriptors(m_seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        while (!m_stop) {
            // The timeout lets the loop look at m_stop about every 50 ms when nothing arrives;
            // without it the destructor could wait forever in join.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            snd_seq_event_t* ev = nullptr;
            // The sequencer is open non-blocking, so an empty queue returns an error and leads
            // back to poll.
            while (snd_seq_event_input(m_seq, &ev) >= 0 && ev) {
                MidiEvent e;
                // The time is when the reader picks the event up, not a sequencer timestamp, so
                // events drained together get nearly equal times.
                e.time = os::ClockNow();
                switch (ev->type) {
                    case SND_SEQ_EVENT_NOTEON:
                    case SND_SEQ_EVENT_NOTEOFF:
                        e.size = 3;
                        // A note-on on channel 2 gives 0x92. One with velocity 0 keeps its note-on
                        // status, and IsNoteOff recognises it.
                        e.bytes[0] = static_cast<std::uint8_t>(
                            (ev->type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80) |
                            (ev->data.note.channel & 0x0F));
                        e.bytes[1] = ev->data.note.note & 0x7F;
                        e.bytes[2] = ev->data.note.velocity & 0x7F;
                        break;
                    case SND_SEQ_EVENT_CONTROLLER:
                        e.size = 3;
                        e.bytes[0] =
                            static_cast<std::uint8_t>(0xB0 | (ev->data.control.channel & 0x0F));
                        e.bytes[1] = static_cast<std::uint8_t>(ev->data.control.param & 0x7F);
                        e.bytes[2] = static_cast<std::uint8_t>(ev->data.control.value & 0x7F);
                        break;
                    // Other event types are dropped: this continues the inner loop, past the ring
                    // write.
                    default:
                        continue;
                }
                // When the ring is full the new event is lost and those already queued stay in
                // order; the reader never waits for the consumer.
                if (jack_ringbuffer_write_space(m_ring.get()) >= sizeof e)
                    jack_ringbuffer_write(m_ring.get(), reinterpret_cast<const char*>(&e),
                                          sizeof e);
            }
        }
    }

    // Thread notes:
    //   m_seq, m_port, m_name   fixed once Open returns; the reader reads m_seq.
    //   m_ring                  single producer (the reader), single consumer (Receive).
    //   m_stop                  atomic.
    snd_seq_t* m_seq = nullptr;
    int m_port = -1;
    std::string m_name;
    std::unique_ptr<jack_ringbuffer_t, void (*)(jack_ringbuffer_t*)> m_ring{nullptr,
                                                                            &jack_ringbuffer_free};
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

}  // namespace

std::unique_ptr<IMidiInput> OpenMidiInput(const std::string& from, std::string* why) {
    // A "client:port" of digits is an ALSA address; anything else a JACK port.
    const bool alsaAddress =
        !from.empty() && from.find_first_not_of("0123456789:") == std::string::npos;
    std::string jackWhy;
    // "128:0" goes straight to ALSA even while a JACK server runs; an empty name or
    // "system:midi_capture_1" tries JACK first.
    if (!alsaAddress) {
        if (std::shared_ptr<CJackClient> client = CJackClient::Get(&jackWhy)) {
            // The client keeps one port per name, so opening a second JACK input yields the same
            // port and queue, and the one-reader rule covers both objects.
            const int port = client->AddMidiInput(kInputName);
            // Once a server has answered, a failure here or in connecting is final and ALSA is not
            // tried.
            if (port < 0) {
                if (why) *why = "the JACK server refused a MIDI input port";
                return nullptr;
            }
            if (!from.empty() && !client->ConnectInput(port, from)) {
                if (why) *why = "cannot connect the JACK port " + from;
                return nullptr;
            }
            return std::make_unique<CJackMidiInput>(std::move(client), port);
        }
    }
    auto alsa = std::make_unique<CAlsaMidiInput>();
    if (!alsa->Open(from, why)) return nullptr;
    return alsa;
}

}  // namespace midi
