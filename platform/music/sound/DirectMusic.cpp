// The DirectMusic object: the port list (the software synthesizer first, then
// the external MIDI outputs of the MIDI backend), port creation and music buffers.
#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/MusicBuffer.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Text.h"

namespace music {
namespace {

// A stable identifier per port name, so the same device keeps its GUID.
GUID GuidForName(const std::string& name) {
    std::uint64_t h1 = 1469598103934665603ull, h2 = 0x9E3779B97F4A7C15ull;
    for (unsigned char c : name) {
        h1 = (h1 ^ c) * 1099511628211ull;
        h2 = (h2 ^ c) * 0x100000001B3ull + 0x632BE59BD9B4E019ull;
    }
    GUID g{};
    g.Data1 = static_cast<DWORD>(h1);
    g.Data2 = static_cast<WORD>(h1 >> 32);
    g.Data3 = static_cast<WORD>(((h1 >> 48) & 0x0FFF) | 0x5000);
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(h2 >> (8 * i));
    g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

GUID PortGuidOf(const MidiPortInfo& info) {
    return GuidForName(info.address + "/" + info.name);
}

void FillExternalCaps(const MidiPortInfo& info, DMUS_PORTCAPS* caps) {
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->guidPort = PortGuidOf(info);
    caps->dwClass = DMUS_PC_OUTPUTCLASS;
    caps->dwType = DMUS_PORT_WINMM_DRIVER;
    caps->dwMaxChannelGroups = 1;
    caps->dwMaxVoices = 0;
    caps->dwEffectFlags = DMUS_EFFECT_NONE;
    if (info.synthesizer) {
        // Another program's synthesizer: it renders audio and plays waves itself.
        caps->dwFlags = DMUS_PC_SOFTWARESYNTH | DMUS_PC_WAVE | DMUS_PC_GMINHARDWARE;
        caps->dwMaxAudioChannels = 2;
        caps->dwMaxVoices = 256;
    } else {
        caps->dwFlags = DMUS_PC_EXTERNAL;
        caps->dwMaxAudioChannels = 0;
    }
    os::CopyToField(caps->wszDescription, info.name);
}

// An external MIDI output: messages leave at once, whatever their time stamp.
class CMidiOutPort final : public com::ComObject<IDirectMusicPort> {
public:
    CMidiOutPort(MidiPortInfo info, std::unique_ptr<CMidiConnection> connection)
        : m_info(std::move(info)), m_connection(std::move(connection)) {}

    HRESULT PlayBuffer(IDirectMusicBuffer* pBuffer) override {
        if (!pBuffer) return E_POINTER;
        if (!m_active) return DMUS_E_SYNTHINACTIVE;
        std::lock_guard lock(m_mutex);
        pBuffer->ResetReadPtr();
        REFERENCE_TIME rt;
        DWORD group, length;
        BYTE* data;
        m_events.clear();
        while (pBuffer->GetNextEvent(&rt, &group, &length, &data) == S_OK) {
            if (!data || length == 0 || length > 3 || data[0] < 0x80) continue;
            Event e{rt, static_cast<std::uint8_t>(length), {data[0], 0, 0}, false};
            std::memcpy(e.bytes, data, length);
            m_events.push_back(e);
        }
        pBuffer->ResetReadPtr();
        if (m_connection->Timed()) {
            // The connection orders by time itself, releases before strikes.
            for (const Event& e : m_events) m_connection->SendAt(e.bytes, e.length, e.rt);
            return S_OK;
        }
        // In time order; at one time, the release of a key still down goes before
        // a strike of that key, or the device would end the new note at once.
        std::stable_sort(m_events.begin(), m_events.end(),
                         [](const Event& a, const Event& b) { return a.rt < b.rt; });
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (m_events[i].sent) continue;
            if (IsStrike(m_events[i]) && Down(m_events[i]))
                for (std::size_t j = i + 1; j < m_events.size() && m_events[j].rt == m_events[i].rt;
                     ++j)
                    if (!m_events[j].sent && IsRelease(m_events[j]) &&
                        SameKey(m_events[i], m_events[j])) {
                        Send(m_events[j]);
                        break;
                    }
            Send(m_events[i]);
        }
        return S_OK;
    }
    HRESULT Read(IDirectMusicBuffer*) override { return DMUS_E_PORT_NOT_CAPTURE; }
    HRESULT DownloadInstrument(IDirectMusicInstrument*, IDirectMusicDownloadedInstrument**,
                               DMUS_NOTERANGE*, DWORD) override {
        return DMUS_E_NOT_INIT;
    }
    HRESULT UnloadInstrument(IDirectMusicDownloadedInstrument*) override {
        return DMUS_E_NOT_DOWNLOADED_TO_PORT;
    }
    HRESULT GetLatencyClock(IReferenceClock** ppClock) override {
        return CreateLatencyClock(0, ppClock);
    }
    HRESULT Compact() override { return S_OK; }
    HRESULT GetCaps(DMUS_PORTCAPS* caps) override {
        if (!caps) return E_POINTER;
        if (caps->dwSize != sizeof(DMUS_PORTCAPS)) return E_INVALIDARG;
        FillExternalCaps(m_info, caps);
        return S_OK;
    }
    HRESULT SetNumChannelGroups(DWORD groups) override { return groups == 1 ? S_OK : E_INVALIDARG; }
    HRESULT GetNumChannelGroups(DWORD* groups) override {
        if (!groups) return E_POINTER;
        *groups = 1;
        return S_OK;
    }
    HRESULT Activate(BOOL fActive) override {
        const bool now = fActive != FALSE;
        return m_active.exchange(now) == now ? S_FALSE : S_OK;
    }
    HRESULT SetChannelPriority(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT GetChannelPriority(DWORD, DWORD, DWORD* p) override {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX*, DWORD*, DWORD*) override { return DMUS_E_PORT_NOT_RENDER; }

private:
    // Thread notes:
    //   m_info         fixed at construction.
    //   m_connection   under m_mutex (senders on any thread, Activate).
    //   m_active       atomic; set by Activate, read by senders.
    struct Event {
        REFERENCE_TIME rt;
        std::uint8_t length;
        std::uint8_t bytes[3];
        bool sent;
    };
    static bool IsStrike(const Event& e) {
        return (e.bytes[0] & 0xF0) == 0x90 && e.length == 3 && e.bytes[2] != 0;
    }
    static bool IsRelease(const Event& e) {
        const int kind = e.bytes[0] & 0xF0;
        return e.length >= 2 && (kind == 0x80 || (kind == 0x90 && e.bytes[2] == 0));
    }
    static bool SameKey(const Event& a, const Event& b) {
        return (a.bytes[0] & 0x0F) == (b.bytes[0] & 0x0F) && a.bytes[1] == b.bytes[1];
    }
    bool Down(const Event& e) const { return m_down[e.bytes[0] & 0x0F].test(e.bytes[1] & 0x7F); }
    // Senders that pass one message per buffer (the beams' MIDI output) send a
    // bar's strikes before the releases of the bar before, at one time stamp. A
    // release of a key struck again at its own time belongs to the earlier note:
    // the device gets it, then the new strike once more, so the new note sounds.
    void Send(Event& e) {
        e.sent = true;
        const int ch = e.bytes[0] & 0x0F, key = e.bytes[1] & 0x7F;
        Restrike& again = m_restruck[ch][key];
        if (IsStrike(e)) {
            again = m_down[ch].test(key) ? Restrike{e.rt, e.bytes[2], true} : Restrike{};
            m_down[ch].set(key);
        }
        m_connection->Send(e.bytes, e.length);
        if (!IsRelease(e)) return;
        if (again.pending && again.rt == e.rt) {
            const std::uint8_t strike[3] = {static_cast<std::uint8_t>(0x90 | ch),
                                            static_cast<std::uint8_t>(key), again.velocity};
            m_connection->Send(strike, 3);
        } else {
            m_down[ch].reset(key);
        }
        again = Restrike{};
    }

    MidiPortInfo m_info;
    std::mutex m_mutex;  // senders among themselves; guards what follows
    std::vector<Event> m_events;
    std::array<std::bitset<128>, 16> m_down{};  // keys this port has struck and not released
    struct Restrike {
        REFERENCE_TIME rt = 0;
        std::uint8_t velocity = 0;
        bool pending = false;
    };
    std::array<std::array<Restrike, 128>, 16> m_restruck{};  // a down key struck again, when
    std::unique_ptr<CMidiConnection> m_connection;
    std::atomic<bool> m_active{false};
};

class CDirectMusic final : public com::ComObject<IDirectMusic8, IDirectMusicOwnPorts> {
public:
    HRESULT EnumPort(DWORD dwIndex, DMUS_PORTCAPS* caps) override {
        if (!caps) return E_POINTER;
        if (caps->dwSize != sizeof(DMUS_PORTCAPS)) return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        // Index 0 takes a fresh look at the backend, so a walk sees one consistent list.
        EnumerateLocked(dwIndex == 0);
        if (dwIndex == 0) {
            CSynthPort::FillCaps(caps);
            return S_OK;
        }
        if (dwIndex - 1 >= m_ports.size()) return S_FALSE;
        FillExternalCaps(m_ports[dwIndex - 1], caps);
        return S_OK;
    }

    HRESULT CreateMusicBuffer(DMUS_BUFFERDESC* desc, IDirectMusicBuffer** ppBuffer,
                              IUnknown* outer) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return music::CreateMusicBuffer(desc, ppBuffer);
    }

    HRESULT CreatePort(REFCLSID rclsidPort, DMUS_PORTPARAMS* params, IDirectMusicPort** ppPort,
                       IUnknown* outer) override {
        if (!ppPort) return E_POINTER;
        *ppPort = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (params && params->dwSize < sizeof(DMUS_PORTPARAMS8)) return E_INVALIDARG;
        if (rclsidPort == GUID_NULL || rclsidPort == CSynthPort::PortGuid() ||
            rclsidPort == GUID_Synth_Default) {
            auto port = com::MakeCom<CSynthPort>();
            HRESULT hr = port->Init(params);
            if (FAILED(hr)) return hr;
            *ppPort = port.Detach();
            return S_OK;
        }
        std::lock_guard lock(m_mutex);
        EnumerateLocked(false);
        for (const MidiPortInfo& info : m_ports) {
            if (!(PortGuidOf(info) == rclsidPort)) continue;
            if (info.synthesizer) return E_NOINTERFACE;  // another program renders it
            if (params && (params->dwValidParams & DMUS_PORTPARAMS_CHANNELGROUPS) &&
                params->dwChannelGroups > 1)
                params->dwChannelGroups = 1;
            std::unique_ptr<CMidiConnection> connection = m_backend->Open(info);
            if (!connection) return DMUS_E_DRIVER_FAILED;
            *ppPort = com::MakeCom<CMidiOutPort>(info, std::move(connection)).Detach();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT GetMasterClock(GUID* pguidClock, IReferenceClock** ppClock) override {
        if (pguidClock) *pguidClock = GUID_NULL;
        if (ppClock) return CreateLatencyClock(0, ppClock);
        return S_OK;
    }
    HRESULT Activate(BOOL) override { return S_OK; }
    HRESULT GetDefaultPort(GUID* pguidPort) override {
        if (!pguidPort) return E_POINTER;
        *pguidPort = CSynthPort::PortGuid();
        return S_OK;
    }
    HRESULT SetExternalMasterClock(IReferenceClock*) override { return E_NOTIMPL; }

    HRESULT CreateOwnPort(const WCHAR* pwszName, const WCHAR* pwszSystem,
                          IDirectMusicPort** ppPort) override {
        if (!ppPort) return E_POINTER;
        *ppPort = nullptr;
        if (!pwszName || !*pwszName) return E_INVALIDARG;
        const std::string name = os::Utf16ToUtf8(pwszName);
        const std::string system = pwszSystem ? os::Utf16ToUtf8(pwszSystem) : std::string();
        bool listedJack = false;
        {
            std::lock_guard lock(m_mutex);
            EnumerateLocked(false);
            for (const MidiPortInfo& info : m_ports) {
                if (info.name != (system.empty() ? name : system)) continue;
                if (!IsJackAddress(info.address)) return S_FALSE;
                listedJack = true;
            }
        }
        if (!JackMidiOutputs()) return E_NOINTERFACE;
        // A program naming a JACK port itself plays into it through a port of ours.
        const std::string destination = !system.empty() ? system : listedJack ? name : "";
        std::unique_ptr<CMidiConnection> connection = OpenJackMidiOutput(name, destination);
        if (!connection) return DMUS_E_DRIVER_FAILED;
        *ppPort = com::MakeCom<CMidiOutPort>(MidiPortInfo{name, "jack-own:" + name, false},
                                             std::move(connection))
                      .Detach();
        (*ppPort)->Activate(TRUE);
        return S_OK;
    }

private:
    void EnumerateLocked(bool fresh) {
        if (m_enumerated && !fresh) return;
        m_backend = GetMidiBackend();
        m_ports = m_backend ? m_backend->Enumerate() : std::vector<MidiPortInfo>{};
        m_enumerated = true;
    }

    // Thread notes:
    //   every field   under m_mutex (port lists and creation, any thread).
    std::mutex m_mutex;
    std::shared_ptr<CMidiBackend> m_backend;
    std::vector<MidiPortInfo> m_ports;
    bool m_enumerated = false;
};

const bool kRegistered = [] {
    com::RegisterBuiltinClass(CLSID_DirectMusic, &com::CreateInstanceOf<CDirectMusic>);
    return true;
}();

}  // namespace
}  // namespace music
