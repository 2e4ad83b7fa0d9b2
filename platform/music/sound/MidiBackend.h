#pragma once
// Where external MIDI output ports come from: the ALSA sequencer on a machine
// that has one, or a loopback backend (tests, machines without a sequencer)
// whose ports record what is sent to them.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/ClockDomain.h"

namespace music {

struct MidiPortInfo {
    std::string name;          // what port tables show and programs name
    std::string address;       // backend's own address ("client:port" for ALSA)
    bool synthesizer = false;  // a software or wavetable synthesizer, not an external device
};

class CMidiConnection {
public:
    virtual ~CMidiConnection() = default;
    // One complete short message (1 to 3 bytes), sent at once.
    virtual bool Send(const std::uint8_t* bytes, std::size_t count) = 0;
    // Connections that place a message at its time (JACK's, in the period the
    // time falls in) take it; the rest send at once.
    virtual bool SendAt(const std::uint8_t* bytes, std::size_t count, os::ClockTicks) {
        return Send(bytes, count);
    }
    virtual bool Timed() const { return false; }
};

class CMidiBackend {
public:
    virtual ~CMidiBackend() = default;
    virtual std::vector<MidiPortInfo> Enumerate() = 0;
    virtual std::unique_ptr<CMidiConnection> Open(const MidiPortInfo& port) = 0;
};

// Ports are added by the test; every message sent is kept with the clock time it left at.
class CLoopbackMidiBackend final : public CMidiBackend {
public:
    struct Sent {
        std::string port;
        std::vector<std::uint8_t> bytes;
        os::ClockTicks time;
    };
    void AddPort(const std::string& name, bool synthesizer = false);
    std::vector<Sent> SentMessages() const;
    int OpenCount(const std::string& name) const;

    std::vector<MidiPortInfo> Enumerate() override;
    std::unique_ptr<CMidiConnection> Open(const MidiPortInfo& port) override;

private:
    friend class CLoopbackConnection;
    // Thread notes:
    //   every field   under m_mutex: ports are added by the test, enumerated
    //                 and opened by control threads, sent to by senders.
    mutable std::mutex m_mutex;
    std::vector<MidiPortInfo> m_ports;
    std::vector<Sent> m_sent;
    std::vector<std::pair<std::string, int>> m_opens;
};

// The ALSA sequencer; null when /dev/snd/seq cannot be opened.
std::unique_ptr<CMidiBackend> CreateAlsaMidiBackend();

// The MIDI inputs of other JACK clients as destinations; opening one makes an
// output port of our client connected to it. Null when no server runs.
std::unique_ptr<CMidiBackend> CreateJackMidiBackend();
// An output port of our JACK client named `name` (':' becomes '-'), connected
// to `destination` when that is not empty; null without a server.
std::unique_ptr<CMidiConnection> OpenJackMidiOutput(const std::string& name,
                                                    const std::string& destination);
bool IsJackAddress(const std::string& address);

// The backend the DirectMusic objects use: set by tests and tools, else ALSA
// when the machine has a sequencer (else an empty loopback), followed by the
// JACK server's MIDI inputs when one runs.
void SetMidiBackend(std::shared_ptr<CMidiBackend> backend);
std::shared_ptr<CMidiBackend> GetMidiBackend();
// Whether programs' port names become MIDI ports of our JACK client: a server
// runs and no backend was set in place of the machine's.
bool JackMidiOutputs();

}  // namespace music
