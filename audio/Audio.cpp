/*
 * Sets up DirectMusic for a program and opens the external MIDI ports its messages go to. Each
 * CAudio has its own performance and loader, while the music object, the port table and the name
 * mappings are held once per process behind one mutex. Init creates the music object or reuses the
 * existing one, and the ports are listed once and opened on first request. The last CAudio to be
 * destroyed releases the open ports and the music object.
 */
#include "audio/Audio.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicSetup.h"
#include "platform/os/NoDestructor.h"
#include "platform/os/Text.h"

// Number of living CAudio objects; Close releases the shared objects only when it is 0.
std::atomic<LONG> CAudio::s_lAllocated{0};

namespace {

// One listed output: the GUID opens it, the name is what requests are compared with, and pPort
// stays null until the first successful request.
struct PortInfo {
    GUID guidPort{};
    WCHAR wszName[CAudio::kPortNameSize] = {};
    ComPtr<IDirectMusicPort> pPort;
};

// Shared by every audio system of the process.
// Thread notes:
//   pDirectMusic, bEnumeratedPorts,  under lock: every use, on host threads (two
//   dwPortCount, ports, aliases      programs may load at once).
struct SharedState {
    // Not recursive: a method holding it must not call EnumeratePorts or Close, which take it
    // themselves.
    std::mutex lock;
    ComPtr<IDirectMusic> pDirectMusic;
    bool bEnumeratedPorts = false;
    DWORD dwPortCount = 0;
    PortInfo ports[CAudio::kMaxPorts];
    // A program's port name -> the machine's port that plays it (the host's choice).
    std::map<std::u16string, std::u16string, std::less<>> aliases;
    // A program's port name -> the port of our own it plays through (JACK).
    std::map<std::u16string, ComPtr<IDirectMusicPort>, std::less<>> ownPorts;
};

SharedState& Shared() {
    static os::NoDestructor<SharedState> s;  // outlives every audio system at exit
    return *s;
}

}  // namespace

CAudio::CAudio() {
    ++s_lAllocated;
}

CAudio::~CAudio() {
    // The count must drop before Close looks at it. With two systems alive, destroying the first
    // takes it from 2 to 1 and the shared objects stay; the second takes it to 0 and they are
    // released.
    --s_lAllocated;
    Close();
}

HRESULT CAudio::Init(DWORD dwLatency, DWORD dwPeriod) {
    // A second call on an initialized object succeeds at once and ignores its arguments;
    // SetLatency is the way to change them later.
    if (m_pPerformance) return S_OK;
    // Only a successful CoInitializeEx, S_FALSE included, has to be matched by CoUninitialize, so
    // the outcome is kept for Close.
    m_bComInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    HRESULT hr = CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC,
                                  IID_IDirectMusicLoader8, m_pLoader.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                              IID_IDirectMusicPerformance8,
                              m_pPerformance.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    m_pLoader->EnableCache(CLSID_DirectMusicSegment, TRUE);
    m_pLoader->EnableCache(CLSID_DirectMusicAudioPathConfig, TRUE);

    SharedState& s = Shared();
    {
        std::lock_guard lock(s.lock);
        // The first audio system creates the shared object; later ones reuse it.
        IDirectMusic* pMusic = s.pDirectMusic.Get();
        // pMusic goes in as the existing object or null and comes out as the one in use. This
        // reference is the one that held adopts and releases below, so the shared pointer's own
        // reference stays untouched.
        if (pMusic) pMusic->AddRef();
        hr = music::InitStereoAudio(m_pPerformance.Get(), kPChannels, &pMusic);
        ComPtr<IDirectMusic> held = ComPtr<IDirectMusic>::Adopt(pMusic);
        if (SUCCEEDED(hr) && !s.pDirectMusic) s.pDirectMusic = held;
    }
    m_pPerformance->SetPrepareTime(400);
    m_pPerformance->SetBumperLength(20);
    // A failure from InitStereoAudio is handled only here, outside the locked block, because Close
    // takes the same mutex and would block on it. The shared objects survive that Close, since
    // this object is still counted.
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    ComPtr<IDirectMusicAudioPath> pPath;
    if (SUCCEEDED(m_pPerformance->GetDefaultAudioPath(pPath.ReleaseAndGetAddressOf())) && pPath) {
        SetLatency(dwLatency, dwPeriod);
        pPath->Activate(FALSE);  // the program activates its own path
    }
    return hr;
}

void CAudio::SetLatency(DWORD dwLatency, DWORD dwPeriod) {
    if (!m_pPerformance) return;
    ComPtr<IDirectMusicAudioPath> pPath;
    if (FAILED(m_pPerformance->GetDefaultAudioPath(pPath.ReleaseAndGetAddressOf())) || !pPath)
        return;
    ComPtr<IKsControl> pControl;
    // Asks the port behind the default path for its property interface. A port without one keeps
    // its settings, and failures of the two property calls are ignored.
    pPath->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IKsControl,
                           pControl.ReleaseAndGetVoidAddress());
    pPath = nullptr;
    if (!pControl) return;
    auto set = [&](const GUID& prop, DWORD value) {
        KSPROPERTY ksp{prop, 0, KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        pControl->KsProperty(&ksp, sizeof ksp, &value, sizeof value, &returned);
    };
    set(GUID_DMUS_PROP_WritePeriod, dwPeriod);
    set(GUID_DMUS_PROP_WriteLatency, dwLatency);
}

void CAudio::Close() {
    SharedState& s = Shared();
    {
        std::lock_guard lock(s.lock);
        // A Close on a living object, as after a failed Init, sees a count of at least 1 and frees
        // only its own parts. The ports are let go before the music object that created them.
        if (s_lAllocated.load() == 0 && s.pDirectMusic) {
            for (DWORD i = 0; i < kMaxPorts; ++i) s.ports[i].pPort = nullptr;
            s.ownPorts.clear();
            s.pDirectMusic = nullptr;
        }
    }
    // The performance is shut down before its reference is dropped, and the loader goes before
    // CoUninitialize, since COM objects must be released while COM is still initialized on the
    // thread.
    if (m_pPerformance) {
        m_pPerformance->CloseDown();
        m_pPerformance = nullptr;
    }
    m_pLoader = nullptr;
    if (m_bComInitialized) {
        CoUninitialize();
        m_bComInitialized = false;
    }
}

void CAudio::EnumeratePorts() {
    SharedState& s = Shared();
    std::lock_guard lock(s.lock);
    // Without a music object the flag stays false, so a call after a later Init still builds the
    // list. Once built, the list is kept for the life of the process.
    if (!s.pDirectMusic || s.bEnumeratedPorts) return;
    s.bEnumeratedPorts = true;
    // i walks through the system's ports, dwPortCount counts those kept. If ports 1 and 3 of 0 to
    // 3 qualify, they land in entries 0 and 1. EnumPort reports the end with S_FALSE, a success
    // code, hence the comparison with S_OK.
    for (DWORD i = 0; s.dwPortCount < kMaxPorts; ++i) {
        DMUS_PORTCAPS caps{};
        caps.dwSize = sizeof caps;
        if (s.pDirectMusic->EnumPort(i, &caps) != S_OK) break;
        // External MIDI outputs only, never a software synthesizer.
        if (caps.dwClass != DMUS_PC_OUTPUTCLASS) continue;
        if (caps.dwFlags & (DMUS_PC_DIRECTSOUND | DMUS_PC_WAVE)) continue;
        if (caps.dwMaxAudioChannels != 0) continue;
        PortInfo& port = s.ports[s.dwPortCount++];
        port.guidPort = caps.guidPort;
        os::CopyToField(port.wszName, os::FieldView(caps.wszDescription));
        port.pPort = nullptr;
    }
}

DWORD CAudio::MidiOutDevCount() {
    EnumeratePorts();
    SharedState& s = Shared();
    std::lock_guard lock(s.lock);
    return s.dwPortCount;
}

bool CAudio::GetDeviceName(DWORD dwDev, WCHAR* pwcPortName) const {
    SharedState& s = Shared();
    std::lock_guard lock(s.lock);
    // Does not build the list itself: before EnumeratePorts or MidiOutDevCount has run, the count
    // is 0 and each index is refused. The buffer must have room for kPortNameSize characters.
    if (dwDev >= s.dwPortCount || !pwcPortName) return false;
    os::CopyToField(pwcPortName, kPortNameSize, s.ports[dwDev].wszName);
    return true;
}

void CAudio::SetPortAlias(std::u16string_view programName, std::u16string_view systemName) {
    SharedState& s = Shared();
    std::lock_guard lock(s.lock);
    if (systemName.empty())
        s.aliases.erase(std::u16string(programName));
    else
        s.aliases[std::u16string(programName)] = std::u16string(systemName);
}

IDirectMusicPort* CAudio::AddMIDIOutPort(const WCHAR* pwcPortName) {
    // Has to come before the lock below, because it takes the same mutex. The pointer returned by
    // this method is not counted for the caller; the shared tables own the port.
    EnumeratePorts();
    SharedState& s = Shared();
    std::lock_guard lock(s.lock);
    if (!s.pDirectMusic) return nullptr;
    // Two names are kept: the program's own, which is the key for ports of ours, and the one the
    // mapping puts in its place, which is looked up among the machine's ports. The mapped name
    // points into the map, which is fine only while the lock is held.
    const WCHAR* pwcProgramName = pwcPortName;
    const WCHAR* pwcSystem = nullptr;
    if (pwcPortName) {
        if (auto alias = s.aliases.find(std::u16string_view(pwcPortName)); alias != s.aliases.end())
            pwcPortName = pwcSystem = alias->second.c_str();
    }
    // Under an audio server that takes ports of ours, the program's name is a port of ours.
    ComPtr<IDirectMusicOwnPorts> pOwn;
    if (pwcProgramName && *pwcProgramName &&
        SUCCEEDED(s.pDirectMusic->QueryInterface(IID_IDirectMusicOwnPorts,
                                                 pOwn.ReleaseAndGetVoidAddress()))) {
        auto own = s.ownPorts.find(std::u16string_view(pwcProgramName));
        if (own != s.ownPorts.end()) return own->second.Get();
        ComPtr<IDirectMusicPort> pPort;
        if (pOwn->CreateOwnPort(pwcProgramName, pwcSystem, pPort.ReleaseAndGetAddressOf()) ==
                S_OK &&
            pPort) {
            IDirectMusicPort* p = pPort.Get();
            s.ownPorts.emplace(std::u16string(pwcProgramName), std::move(pPort));
            return p;
        }
    }
    // Reached when no port of ours could be had. The comparison is exact, and a null name takes
    // entry 0.
    PortInfo* pEntry = nullptr;
    for (DWORD i = 0; i < s.dwPortCount && !pEntry; ++i)
        if (!pwcPortName || std::u16string_view(s.ports[i].wszName) == pwcPortName)
            pEntry = &s.ports[i];
    if (!pEntry) return nullptr;
    if (!pEntry->pPort) {
        DMUS_PORTPARAMS8 params{};
        params.dwSize = sizeof params;
        // dwValidParams tells the port which fields to read. One channel group means 16 MIDI
        // channels.
        params.dwValidParams = DMUS_PORTPARAMS_CHANNELGROUPS;
        params.dwChannelGroups = 1;
        ComPtr<IDirectMusicPort> pPort;
        if (SUCCEEDED(s.pDirectMusic->CreatePort(pEntry->guidPort, &params,
                                                 pPort.ReleaseAndGetAddressOf(), nullptr)) &&
            pPort) {
            pPort->Activate(TRUE);
            // Stored only after creation succeeded. After a failure the entry stays null, the
            // caller gets null, and the next request tries again.
            pEntry->pPort = pPort;
        }
    }
    return pEntry->pPort.Get();
}

bool CAudio::SendMIDI(IDirectMusicPort* pPort, REFERENCE_TIME rfTime, DWORD dwMIDI) {
    if (!pPort) return false;  // most beams have no MIDI out: each break asks for dozens
    ComPtr<IDirectMusic> pMusic;
    {
        SharedState& s = Shared();
        std::lock_guard lock(s.lock);
        // The copied reference keeps the music object alive after the lock is dropped, so other
        // threads are not held up while the port plays.
        pMusic = s.pDirectMusic;
    }
    if (!pMusic) return false;
    DMUS_BUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.guidBufferFormat = GUID_NULL;
    desc.cbBuffer = 40;
    ComPtr<IDirectMusicBuffer> pBuffer;
    if (FAILED(pMusic->CreateMusicBuffer(&desc, pBuffer.ReleaseAndGetAddressOf(), nullptr)) ||
        !pBuffer)
        return false;
    // The time travels with the message: a port that places messages in time (a
    // JACK port) plays it then, the others at once. None given: now.
    REFERENCE_TIME rtStamp = rfTime;
    ComPtr<IReferenceClock> pClock;
    if (rtStamp <= 0 && SUCCEEDED(pPort->GetLatencyClock(pClock.ReleaseAndGetAddressOf())) &&
        pClock)
        pClock->GetTime(&rtStamp);
    // A dwMIDI of 0x007F3C90 carries status 0x90, note on for channel 1, then note 0x3C, which is
    // 60, and velocity 0x7F, which is 127.
    if (SUCCEEDED(pBuffer->PackStructured(rtStamp, 0, dwMIDI))) pPort->PlayBuffer(pBuffer.Get());
    return true;
}

void CAudio::FlushLoader() {
    if (!m_pLoader) return;
    m_pLoader->CollectGarbage();
    m_pLoader->ClearCache(GUID_DirectMusicAllTypes);
}

HRESULT CAudio::LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                                   const WCHAR* pwzFilePath, void** ppObject) {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    if (!m_pLoader || !pwzFilePath) return E_FAIL;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.guidClass = rguidClassID;
    os::CopyToField(desc.wszFileName, pwzFilePath);
    constexpr DWORD kRelative = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME;
    constexpr DWORD kFull = kRelative | DMUS_OBJ_FULLPATH;
    // A full path here starts with a separator; a colon still marks one from elsewhere.
    bool bFull = std::u16string_view(pwzFilePath).find(u':') != std::u16string_view::npos ||
                 pwzFilePath[0] == u'/';
    // A name such as a.sgt is first tried as relative, while /music/a.sgt or C:a.sgt is first
    // tried as a full path.
    desc.dwValidData = bFull ? kFull : kRelative;
    HRESULT hr = m_pLoader->GetObject(&desc, iidInterfaceID, ppObject);
    if (FAILED(hr)) {
        *ppObject = nullptr;
        // The guess may be wrong, so the other reading gets one try with the same descriptor. The
        // caller receives the result of that second try, and *ppObject is null whenever both fail.
        desc.dwValidData = bFull ? kRelative : kFull;
        hr = m_pLoader->GetObject(&desc, iidInterfaceID, ppObject);
        if (FAILED(hr)) *ppObject = nullptr;
    }
    return hr;
}
