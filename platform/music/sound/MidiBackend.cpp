/*
 * Sends short MIDI messages to output ports of the ALSA sequencer, of JACK, or of a loopback that
 * only records them. A backend lists ports, and opening one by its address gives a connection that
 * carries the messages until it is destroyed. The machine's backend joins the sequencer's ports
 * with JACK's and tells them apart by the address prefix. A single shared backend is built on
 * first request unless one was set before, and one mutex guards it.
 */
#include "platform/music/sound/MidiBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/midi/JackClient.h"

#include <unistd.h>

#include "platform/music/sound/SystemMessages.h"

namespace music {

// Records into its backend's list instead of sending. It keeps a plain pointer, so the backend has
// to outlive the connection.
class CLoopbackConnection final : public CMidiConnection {
public:
    CLoopbackConnection(CLoopbackMidiBackend* owner, std::string name)
        : m_owner(owner), m_name(std::move(name)) {}
    bool Send(const std::uint8_t* bytes, std::size_t count) override {
        if (!bytes || count == 0 || count > 3) return false;
        std::lock_guard lock(m_owner->m_mutex);
        // The clock is read with the lock held, so no other send can slip in between taking the
        // time and storing the entry.
        m_owner->m_sent.push_back({m_name, {bytes, bytes + count}, os::ClockNow()});
        return true;
    }

private:
    CLoopbackMidiBackend* m_owner;
    std::string m_name;
};

void CLoopbackMidiBackend::AddPort(const std::string& name, bool synthesizer) {
    std::lock_guard lock(m_mutex);
    // The index is the port count before the push: the first port gets loop:0, the second loop:1.
    // Ports are not removed, so addresses stay unique even when two ports share a name.
    m_ports.push_back({name, "loop:" + std::to_string(m_ports.size()), synthesizer});
}

std::vector<CLoopbackMidiBackend::Sent> CLoopbackMidiBackend::SentMessages() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
}

int CLoopbackMidiBackend::OpenCount(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    // Counts opens over the backend's whole life: destroying a connection does not lower the
    // number, and a name never opened gives 0.
    for (const auto& o : m_opens)
        if (o.first == name) return o.second;
    return 0;
}

std::vector<MidiPortInfo> CLoopbackMidiBackend::Enumerate() {
    std::lock_guard lock(m_mutex);
    return m_ports;
}

std::unique_ptr<CMidiConnection> CLoopbackMidiBackend::Open(const MidiPortInfo& port) {
    std::lock_guard lock(m_mutex);
    // The port is found by address but counted by the caller's name for it, so ports of the same
    // name share one count. An unknown address returns null and counts nothing.
    auto it = std::find_if(m_ports.begin(), m_ports.end(),
                           [&](const MidiPortInfo& p) { return p.address == port.address; });
    if (it == m_ports.end()) return nullptr;
    auto o = std::find_if(m_opens.begin(), m_opens.end(),
                          [&](const auto& e) { return e.first == port.name; });
    if (o == m_opens.end())
        m_opens.emplace_back(port.name, 1);
    else
        ++o->second;
    return std::make_unique<CLoopbackConnection>(this, port.name);
}

namespace {

using SeqHandle = std::unique_ptr<snd_seq_t, int (*)(snd_seq_t*)>;

// Owns a sequencer client of its own, with one source port subscribed to one destination.
class CAlsaConnection final : public CMidiConnection {
public:
    CAlsaConnection(SeqHandle seq, int port, int destClient, int destPort)
        : m_seq(std::move(seq)), m_port(port), m_client(destClient), m_destPort(destPort) {}
    ~CAlsaConnection() override {
        // Runs before the members are destroyed, so the handle is still open here; m_seq closes it
        // afterwards.
        snd_seq_disconnect_to(m_seq.get(), m_port, m_client, m_destPort);
    }

    bool Send(const std::uint8_t* b, std::size_t n) override {
        if (!b || n == 0) return false;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        // The status byte splits into kind and channel: 0x93 is a note-on (0x90) on channel 3. A
        // missing data byte counts as 0, and the masks keep the others within 0 to 127.
        const int ch = b[0] & 0x0F;
        const int d1 = n > 1 ? b[1] & 0x7F : 0;
        const int d2 = n > 2 ? b[2] & 0x7F : 0;
        switch (b[0] & 0xF0) {
            case 0x80:
                snd_seq_ev_set_noteoff(&ev, ch, d1, d2);
                break;
            case 0x90:
                snd_seq_ev_set_noteon(&ev, ch, d1, d2);
                break;
            case 0xA0:
                snd_seq_ev_set_keypress(&ev, ch, d1, d2);
                break;
            case 0xB0:
                snd_seq_ev_set_controller(&ev, ch, d1, d2);
                break;
            case 0xC0:
                snd_seq_ev_set_pgmchange(&ev, ch, d1);
                break;
            case 0xD0:
                snd_seq_ev_set_chanpress(&ev, ch, d1);
                break;
            case 0xE0:
                // The first data byte holds the low seven bits, the second the high seven. ALSA
                // wants the bend centred on zero: bytes 0x00 0x40 give 64 * 128 - 8192 = 0, and
                // the range is -8192 to 8191.
                snd_seq_ev_set_pitchbend(&ev, ch, (d1 | (d2 << 7)) - 8192);
                break;
            default:
                // Reached by system messages (0xF0 and up) and by a first byte below 0x80, so
                // running status is not accepted.
                return false;
        }
        snd_seq_ev_set_source(&ev, m_port);
        snd_seq_ev_set_dest(&ev, m_client, m_destPort);
        // Direct delivery bypasses the sequencer's queues, and the output call below bypasses the
        // library's buffer, so no drain has to follow.
        snd_seq_ev_set_direct(&ev);
        return snd_seq_event_output_direct(m_seq.get(), &ev) >= 0;
    }

private:
    SeqHandle m_seq;
    int m_port;
    int m_client;
    int m_destPort;
};

// Returns an empty handle on failure; unique_ptr does not call its deleter on null, so callers
// need only test it.
SeqHandle OpenSeq() {
    // Without the device, ALSA would print its own complaint before failing.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) return SeqHandle(nullptr, &snd_seq_close);
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
        return SeqHandle(nullptr, &snd_seq_close);
    snd_seq_set_client_name(seq, "corvel");
    return SeqHandle(seq, &snd_seq_close);
}

class CAlsaMidiBackend final : public CMidiBackend {
public:
    std::vector<MidiPortInfo> Enumerate() override {
        std::vector<MidiPortInfo> out;
        // A client opened just for this scan and closed on return. Without a sequencer the list is
        // empty.
        SeqHandle seq = OpenSeq();
        if (!seq) return out;
        const int self = snd_seq_client_id(seq.get());
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The queries look for the next id above the one stored, so -1 makes them start at client
        // 0, and likewise at port 0 for each client below.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq.get(), client) >= 0) {
            const int id = snd_seq_client_info_get_client(client);
            if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq.get(), port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                // Both bits are required: the port must accept events and also let others
                // subscribe to it, since Open connects by subscription.
                if ((caps & want) != want || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
                const unsigned type = snd_seq_port_info_get_type(port);
                MidiPortInfo info;
                info.name = snd_seq_port_info_get_name(port);
                info.address =
                    std::to_string(id) + ":" + std::to_string(snd_seq_port_info_get_port(port));
                // Synth programs (fluidsynth, timidity) say so in their port type; a
                // wavetable on a sound card is hardware and plays like an external device.
                const unsigned synthTypes =
                    SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_SYNTHESIZER |
                    SND_SEQ_PORT_TYPE_DIRECT_SAMPLE | SND_SEQ_PORT_TYPE_SAMPLE;
                info.synthesizer =
                    (type & synthTypes) != 0 && (type & SND_SEQ_PORT_TYPE_HARDWARE) == 0;
                out.push_back(std::move(info));
            }
        }
        return out;
    }

    std::unique_ptr<CMidiConnection> Open(const MidiPortInfo& info) override {
        int client = -1, destPort = -1;
        // 128:0 gives client 128, port 0. An address that does not start with two numbers, such as
        // loop:0, is refused.
        if (std::sscanf(info.address.c_str(), "%d:%d", &client, &destPort) != 2) return nullptr;
        SeqHandle seq = OpenSeq();
        if (!seq) return nullptr;
        // Capabilities are seen from the other side: a port we send from is one that others read
        // and subscribe to for reading.
        const int port = snd_seq_create_simple_port(
            seq.get(), "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return nullptr;
        // Returning null here drops seq, which closes the client and takes the new port with it.
        if (snd_seq_connect_to(seq.get(), port, client, destPort) < 0) return nullptr;
        return std::make_unique<CAlsaConnection>(std::move(seq), port, client, destPort);
    }
};

constexpr const char* kJackPrefix = "jack:";

class CJackConnection final : public CMidiConnection {
public:
    CJackConnection(std::shared_ptr<midi::CJackClient> client, int port)
        : m_client(std::move(client)), m_port(port) {}
    bool Send(const std::uint8_t* b, std::size_t n) override {
        return SendAt(b, n, os::ClockNow());
    }
    bool SendAt(const std::uint8_t* b, std::size_t n, os::ClockTicks time) override {
        // The upper limit also bounds the copy into the event's bytes below.
        if (!b || n == 0 || n > 3) return false;
        midi::MidiEvent e;
        e.time = time;
        e.size = static_cast<std::uint8_t>(n);
        std::copy(b, b + n, e.bytes);
        return m_client->Send(m_port, e);
    }
    bool Timed() const override { return true; }

private:
    // Thread notes: fixed at construction; the client's notes hold for the port.
    std::shared_ptr<midi::CJackClient> m_client;
    int m_port;
};

class CJackMidiBackend final : public CMidiBackend {
public:
    explicit CJackMidiBackend(std::shared_ptr<midi::CJackClient> client)
        : m_client(std::move(client)) {}
    std::vector<MidiPortInfo> Enumerate() override {
        std::vector<MidiPortInfo> out;
        // The prefix goes only into the address; the name stays as JACK gives it. A port synth:in
        // gets the address jack:synth:in, and Open cuts the prefix off again.
        for (const std::string& name : m_client->OtherMidiPorts(true))
            out.push_back({name, kJackPrefix + name, false});
        return out;
    }
    std::unique_ptr<CMidiConnection> Open(const MidiPortInfo& port) override {
        if (!IsJackAddress(port.address)) return nullptr;
        return OpenJackMidiOutput(port.name, port.address.substr(std::strlen(kJackPrefix)));
    }

private:
    std::shared_ptr<midi::CJackClient> m_client;
};

// The machine's sequencer (or an empty loopback) and, when a server runs, JACK.
class CMachineMidiBackend final : public CMidiBackend {
public:
    explicit CMachineMidiBackend(std::unique_ptr<CMidiBackend> first) : m_first(std::move(first)) {}
    std::vector<MidiPortInfo> Enumerate() override {
        std::vector<MidiPortInfo> out = m_first->Enumerate();
        // The JACK client is asked for anew on each call instead of being kept, so the list
        // follows whether one is available at that moment.
        if (std::unique_ptr<CMidiBackend> jack = CreateJackMidiBackend()) {
            std::vector<MidiPortInfo> more = jack->Enumerate();
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }
    std::unique_ptr<CMidiConnection> Open(const MidiPortInfo& port) override {
        if (IsJackAddress(port.address)) {
            std::unique_ptr<CMidiBackend> jack = CreateJackMidiBackend();
            return jack ? jack->Open(port) : nullptr;
        }
        return m_first->Open(port);
    }

private:
    std::unique_ptr<CMidiBackend> m_first;
};

// Thread notes:
//   g_backend, g_machine   under g_backendMutex.
std::mutex g_backendMutex;
// Null until the first GetMidiBackend, and again after SetMidiBackend is given null.
std::shared_ptr<CMidiBackend> g_backend;
bool g_machine = false;  // g_backend is the machine's, not one set by a test or tool

}  // namespace

bool IsJackAddress(const std::string& address) {
    // Searching backwards from position 0 can match only at the very start, so the prefix further
    // inside an address does not count.
    return address.rfind(kJackPrefix, 0) == 0;
}

std::unique_ptr<CMidiBackend> CreateJackMidiBackend() {
    std::shared_ptr<midi::CJackClient> client = midi::CJackClient::Get();
    if (!client) return nullptr;
    return std::make_unique<CJackMidiBackend>(std::move(client));
}

std::unique_ptr<CMidiConnection> OpenJackMidiOutput(const std::string& name,
                                                    const std::string& destination) {
    std::shared_ptr<midi::CJackClient> client = midi::CJackClient::Get();
    if (!client) return nullptr;
    std::string own = name;
    // JACK separates client and port with a colon in full port names, so the port's own part must
    // not bring another.
    std::replace(own.begin(), own.end(), ':', '-');
    const int port = client->AddMidiOutput(own);
    if (port < 0) return nullptr;
    // The port stays, unconnected, for a patchbay to connect when this fails.
    if (!destination.empty() && !client->ConnectOutput(port, destination))
        std::fprintf(stderr, "corvel: cannot connect the JACK MIDI port %s to %s\n",
                     client->OutputName(port).c_str(), destination.c_str());
    // The connection shares ownership of the client, which therefore lives at least as long as the
    // connection.
    return std::make_unique<CJackConnection>(std::move(client), port);
}

bool JackMidiOutputs() {
    {
        std::lock_guard lock(g_backendMutex);
        // A backend not built yet counts as the machine's, so the answer does not depend on
        // whether GetMidiBackend ran first. The lock is released before JACK is asked.
        if (g_backend && !g_machine) return false;
    }
    return midi::CJackClient::Get() != nullptr;
}

std::unique_ptr<CMidiBackend> CreateAlsaMidiBackend() {
    // Only a probe: the handle closes at once, and each scan or connection opens its own later.
    if (!OpenSeq()) return nullptr;
    return std::make_unique<CAlsaMidiBackend>();
}

// Holders of the previous backend keep it alive through their own pointers. Passing null makes the
// next GetMidiBackend build the machine's again.
void SetMidiBackend(std::shared_ptr<CMidiBackend> backend) {
    std::lock_guard lock(g_backendMutex);
    g_backend = std::move(backend);
    g_machine = false;
}

std::shared_ptr<CMidiBackend> GetMidiBackend() {
    // Held through the whole construction, so two first callers cannot build two backends.
    std::lock_guard lock(g_backendMutex);
    if (!g_backend) {
        std::unique_ptr<CMidiBackend> alsa = CreateAlsaMidiBackend();
        if (!alsa) alsa = std::make_unique<CLoopbackMidiBackend>();
        g_backend = std::make_shared<CMachineMidiBackend>(std::move(alsa));
        g_machine = true;
    }
    return g_backend;
}

}  // namespace music
