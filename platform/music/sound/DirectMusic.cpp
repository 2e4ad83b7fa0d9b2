// The DirectMusic object: the port list (the software synthesizer first, then
// the external MIDI outputs of the MIDI backend), port creation and music buffers.
#include <algorithm>
#include <atomic>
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
        while (pBuffer->GetNextEvent(&rt, &group, &length, &data) == S_OK) {
            if (!data || length == 0 || length > 3 || data[0] < 0x80) continue;
            m_connection->Send(data, length);
        }
        pBuffer->ResetReadPtr();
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
    MidiPortInfo m_info;
    std::mutex m_mutex;
    std::unique_ptr<CMidiConnection> m_connection;
    std::atomic<bool> m_active{false};  // set by Activate; read by senders on any thread
};

class CDirectMusic final : public com::ComObject<IDirectMusic8> {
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

private:
    void EnumerateLocked(bool fresh) {
        if (m_enumerated && !fresh) return;
        m_backend = GetMidiBackend();
        m_ports = m_backend ? m_backend->Enumerate() : std::vector<MidiPortInfo>{};
        m_enumerated = true;
    }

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
