/*
 * Turns performance events into MIDI and wave calls on a sound engine, and runs the sink that
 * engine is started with. Init has to come first: it copies the shared output settings, sets up
 * the engine, may begin reading the base font in the background, then chooses and starts a sink.
 * Events arrive as packed buffers or as single calls, and both ways end in the same engine; those
 * that may need an instrument first wait until the base font read is over. A downloaded instrument
 * is a route in the engine's bank, undone through the handle returned at download. Started waves
 * are remembered by the caller's voice id so that a later stop can find the engine's own voice.
 */
#include "platform/music/sound/SynthPort.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/music/DMusicLoader.h"
#include "platform/music/sound/MusicBuffer.h"
#include "platform/os/Text.h"

namespace music {
namespace {

// Thread notes:
//   g_config   under g_configMutex (set by the host, read by new ports).
std::mutex g_configMutex;
SoundOutputConfig g_config;

constexpr HRESULT kPropertySetNotFound = MakeHresult(0x80070490u);

// One download of one instrument to one port.
class CDownloadedInstrument final : public com::ComObject<IDirectMusicDownloadedInstrument> {
public:
    // Private id that lets UnloadInstrument ask an interface whether it is this class before
    // casting to it.
    static constexpr IID kImplIid{
        0x4E1B8C33, 0x95A2, 0x4C7D, {0xB6, 0x0E, 0x17, 0xF9, 0x2D, 0x58, 0xA0, 0xC1}};
    CDownloadedInstrument(std::weak_ptr<CSoundEngine> engine, const void* port, Patch patch,
                          int fontId)
        : engine(std::move(engine)), port(port), patch(patch), fontId(fontId) {}

    // Weak, so a handle the host still holds does not keep the engine alive.
    std::weak_ptr<CSoundEngine> engine;
    // An identity to compare with the port asked to unload; it holds no reference to that port.
    const void* port;
    Patch patch;
    int fontId;
    // Cleared by the first successful unload, so unloading the same handle twice is refused the
    // second time.
    bool loaded = true;

protected:
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override {
        if (riid == kImplIid) {
            *ppv = this;
            // The pointer handed out counts as a reference, which the receiver must release or
            // adopt.
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

// The samples behind a wave message's object.
bool WaveSourceOf(IUnknown* wave, WaveSource* src) {
    // On a false return src may already be partly filled, so callers must drop it.
    ComPtr<IMusicWaveData> data;
    if (FAILED(wave->QueryInterface(IMusicWaveData::kIid, data.ReleaseAndGetVoidAddress())))
        return false;
    src->samples = data->Frames();
    src->frames = static_cast<Frames>(data->FrameCount());
    src->channels = data->Channels();
    src->rate = data->SampleRate();
    if (!src->samples || src->rate == 0 || src->channels == 0) return false;
    // The reference moves from the ComPtr into src->owner: Detach gives it up without releasing,
    // and the deleter releases it when the last copy of owner goes. The wave object behind the
    // samples pointer is thus held for as long as a copy of the source exists.
    IMusicWaveData* raw = data.Detach();
    src->owner = std::shared_ptr<const void>(raw, [](const void* p) {
        const_cast<IMusicWaveData*>(static_cast<const IMusicWaveData*>(p))->Release();
    });
    return true;
}

}  // namespace

void SetSoundOutput(const SoundOutputConfig& config) {
    std::lock_guard lock(g_configMutex);
    g_config = config;
}

// Returns a copy made under the lock, so the caller can read it without holding the mutex.
SoundOutputConfig GetSoundOutput() {
    std::lock_guard lock(g_configMutex);
    return g_config;
}

// The engine exists from here on, but m_sink stays null until Init, which is why several methods
// test it.
CSynthPort::CSynthPort() : m_engine(std::make_shared<CSoundEngine>()) {}

CSynthPort::~CSynthPort() {
    // The loading thread works through this, m_config and m_engine, so it has to finish before the
    // members are destroyed.
    if (m_baseFontLoad.valid()) m_baseFontLoad.wait();
    // The sink was started with a raw pointer to the engine and must stop while the engine still
    // exists.
    if (m_sink) m_sink->Stop();
}

const GUID& CSynthPort::PortGuid() {
    static constexpr GUID kGuid{
        0x58C2B4D0, 0x46E7, 0x11D1, {0x89, 0xAC, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29}};
    return kGuid;
}

// Static, so the capabilities can be described without creating a port. The whole structure is
// overwritten, dwSize included, so the caller must supply room for a full DMUS_PORTCAPS.
void CSynthPort::FillCaps(DMUS_PORTCAPS* caps) {
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DMUS_PC_DLS | DMUS_PC_DLS2 | DMUS_PC_SOFTWARESYNTH | DMUS_PC_DIRECTSOUND |
                    DMUS_PC_AUDIOPATH | DMUS_PC_WAVE | DMUS_PC_SHAREABLE | DMUS_PC_GSINHARDWARE;
    caps->guidPort = PortGuid();
    caps->dwClass = DMUS_PC_OUTPUTCLASS;
    caps->dwType = DMUS_PORT_USER_MODE_SYNTH;
    caps->dwMaxChannelGroups = 1000;
    caps->dwMaxVoices = 1000;
    caps->dwMaxAudioChannels = 2;
    caps->dwEffectFlags = DMUS_EFFECT_NONE;
    os::CopyToField(caps->wszDescription, kDescription);
}

HRESULT CSynthPort::Init(const DMUS_PORTPARAMS8* params) {
    // The port keeps its own copy, so a later SetSoundOutput affects new ports and not this one.
    m_config = GetSoundOutput();
    CSoundEngine::Options options;
    // Parameters are optional: with null or a smaller structure the defaults stand. A field counts
    // when its valid bit is set and its value is not zero; a request for 5000 voices becomes 1000.
    if (params && params->dwSize >= sizeof(DMUS_PORTPARAMS8)) {
        if ((params->dwValidParams & DMUS_PORTPARAMS_VOICES) && params->dwVoices)
            options.voices = static_cast<int>(std::min<DWORD>(params->dwVoices, 1000));
        if ((params->dwValidParams & DMUS_PORTPARAMS_SAMPLERATE) && params->dwSampleRate &&
            params->dwSampleRate != kOutputRate)
            return E_INVALIDARG;  // the mixer runs at 44100 only
        if ((params->dwValidParams & DMUS_PORTPARAMS_CHANNELGROUPS) && params->dwChannelGroups)
            m_channelGroups = params->dwChannelGroups;
    }
    options.reverb = m_config.reverb;
    options.chorus = m_config.chorus;
    HRESULT hr = m_engine->Init(options);
    if (FAILED(hr)) return hr;
    // On the simulated clock a read on the first event costs no time that anyone hears.
    if (m_config.soundFont != "none" && os::CurrentClockKind() == os::ClockKind::Wall) {
        try {
            // If this throws, m_baseFontLoad stays invalid, and that is how EnsureBaseFont knows
            // it must do the load itself.
            m_baseFontLoad = std::async(std::launch::async, [this] { LoadBaseFont(); });
        } catch (...) {
            // No thread to be had: the first event reads it instead.
        }
    }

    switch (m_config.kind) {
        case SoundOutputConfig::Kind::File:
            m_sink = std::make_unique<CWavFileSink>(m_config.path);
            break;
        case SoundOutputConfig::Kind::Memory:
            m_sink = std::make_unique<CMemorySink>(m_config.memoryFrames);
            break;
        case SoundOutputConfig::Kind::Null:
            m_sink = std::make_unique<CNullSink>();
            break;
        case SoundOutputConfig::Kind::Auto:
            if (os::CurrentClockKind() == os::ClockKind::Wall) {
                auto device = std::make_unique<CDeviceSink>(m_config.device);
                // The device is started here and not through Activate, because a failed start must
                // fall back to the null sink instead of failing Init. Setting m_active by hand
                // keeps a later Activate(TRUE) from starting it again.
                if (SUCCEEDED(device->Start(m_engine.get()))) {
                    m_sink = std::move(device);
                    m_active = true;
                    return S_OK;
                }
            }
            // No sound card: render anyway, so time and effects behave the same.
            m_sink = std::make_unique<CNullSink>();
            break;
    }
    return Activate(TRUE);
}

// Returns a borrowed pointer: it stays valid only while the caller keeps its own reference to the
// object.
CSynthPort* CSynthPort::FromUnknown(IUnknown* unknown) {
    if (!unknown) return nullptr;
    void* p = nullptr;
    if (FAILED(unknown->QueryInterface(kImplIid, &p)) || !p) return nullptr;
    // The cast from void* is right because QueryExtraInterface stores a CSynthPort pointer for
    // this id, not one of the base interfaces.
    auto* port = static_cast<CSynthPort*>(p);
    port->Release();  // the caller holds its own reference to the object
    return port;
}

HRESULT CSynthPort::QueryExtraInterface(REFIID riid, void** ppv) {
    if (riid == kImplIid) {
        *ppv = this;
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

void CSynthPort::EnsureBaseFont() {
    // Callers that arrive together block until the first has finished, so none goes on while the
    // font is half read. With no background read started, the first caller loads the font on its
    // own thread.
    std::call_once(m_baseFontOnce, [this] {
        if (m_baseFontLoad.valid())
            m_baseFontLoad.wait();
        else
            LoadBaseFont();
    });
}

void CSynthPort::LoadBaseFont() {
    // An empty setting selects the system default, which may itself be empty. Then, as with "none"
    // or a file that fails to load, no base font is set and no error is reported.
    std::string path = m_config.soundFont.empty() ? DefaultGMCollectionPath() : m_config.soundFont;
    if (path.empty() || path == "none") return;
    int id = -1;
    if (SUCCEEDED(m_engine->Bank().LoadFile(path, &id))) m_engine->Bank().SetBaseFont(id);
}

HRESULT CSynthPort::PlayBuffer(IDirectMusicBuffer* pBuffer) {
    if (!pBuffer) return E_POINTER;
    if (!m_active) return DMUS_E_SYNTHINACTIVE;
    EnsureBaseFont();
    // Rewound before and after, so the buffer is read from its first event and can be played again
    // by the caller.
    pBuffer->ResetReadPtr();
    REFERENCE_TIME rt = 0;
    DWORD group = 0, length = 0;
    BYTE* data = nullptr;
    // Read once, so all late events of one buffer get the same time and keep their order in the
    // calls below.
    const REFERENCE_TIME now = os::ClockNow();
    while (pBuffer->GetNextEvent(&rt, &group, &length, &data) == S_OK) {
        // Lets through channel messages of one to three bytes, status 0x80 to 0xEF. System
        // messages and data without a leading status byte are skipped, and the rest of the buffer
        // still plays.
        if (!data || length == 0 || length > 3 || data[0] < 0x80 || data[0] >= 0xF0) continue;
        // Channel groups count from 1; 0 is taken as the first.
        const DWORD pchannel = (group ? group - 1 : 0) * 16 + (data[0] & 0x0F);
        const REFERENCE_TIME when = std::max(rt, now);
        // Missing data bytes are sent as 0. For example, group 2 with status 0x93 goes to pchannel
        // (2 - 1) * 16 + 3 = 19.
        m_engine->SendMidi(when, pchannel, data[0], length > 1 ? data[1] : 0,
                           length > 2 ? data[2] : 0);
    }
    pBuffer->ResetReadPtr();
    return S_OK;
}

HRESULT CSynthPort::Read(IDirectMusicBuffer*) {
    return E_NOTIMPL;
}

HRESULT CSynthPort::DownloadInstrument(IDirectMusicInstrument* pInstrument,
                                       IDirectMusicDownloadedInstrument** ppDownloaded,
                                       DMUS_NOTERANGE*, DWORD) {
    if (!pInstrument || !ppDownloaded) return E_POINTER;
    *ppDownloaded = nullptr;
    // Only instruments that expose IInstrumentSource can be downloaded, since the route needs
    // their font id and source patch. The note ranges are ignored.
    ComPtr<IInstrumentSource> source;
    if (FAILED(pInstrument->QueryInterface(IInstrumentSource::kIid,
                                           source.ReleaseAndGetVoidAddress())))
        return E_INVALIDARG;
    DWORD patch = 0;
    pInstrument->GetPatch(&patch);
    HRESULT hr = m_engine->Bank().Route(patch, source->FontId(), source->SourcePatch());
    if (FAILED(hr)) return hr;
    *ppDownloaded =
        com::MakeCom<CDownloadedInstrument>(m_engine, this, NormalisePatch(patch), source->FontId())
            .Detach();
    return S_OK;
}

HRESULT CSynthPort::UnloadInstrument(IDirectMusicDownloadedInstrument* pDownloaded) {
    if (!pDownloaded) return E_POINTER;
    void* p = nullptr;
    if (FAILED(pDownloaded->QueryInterface(CDownloadedInstrument::kImplIid, &p)))
        return E_INVALIDARG;
    // Adopt takes over the reference QueryInterface added, so each return below releases it.
    ComPtr<CDownloadedInstrument> d =
        ComPtr<CDownloadedInstrument>::Adopt(static_cast<CDownloadedInstrument*>(p));
    // Refuses a handle made by another port or one already unloaded, so a route is not removed
    // twice through the same handle.
    if (d->port != this || !d->loaded) return DMUS_E_NOT_DOWNLOADED_TO_PORT;
    d->loaded = false;
    m_engine->Bank().Unroute(d->patch, d->fontId);
    return S_OK;
}

HRESULT CSynthPort::GetLatencyClock(IReferenceClock** ppClock) {
    return CreateLatencyClock(WriteLatency(), ppClock);
}

HRESULT CSynthPort::GetCaps(DMUS_PORTCAPS* caps) {
    if (!caps) return E_POINTER;
    // The size must match exactly because FillCaps writes the full structure.
    if (caps->dwSize != sizeof(DMUS_PORTCAPS)) return E_INVALIDARG;
    FillCaps(caps);
    return S_OK;
}

HRESULT CSynthPort::SetNumChannelGroups(DWORD groups) {
    // The upper limit matches dwMaxChannelGroups in FillCaps; change the two together.
    if (groups == 0 || groups > 1000) return E_INVALIDARG;
    m_channelGroups = groups;
    return S_OK;
}

HRESULT CSynthPort::GetNumChannelGroups(DWORD* groups) {
    if (!groups) return E_POINTER;
    *groups = m_channelGroups;
    return S_OK;
}

// S_OK means the state changed, S_FALSE that the port was already in the state asked for. m_active
// is set after a successful start, so a failed one can be tried again.
HRESULT CSynthPort::Activate(BOOL fActive) {
    if (!m_sink) return DMUS_E_SYNTHNOTCONFIGURED;
    if (fActive && !m_active) {
        HRESULT hr = m_sink->Start(m_engine.get());
        if (FAILED(hr)) return hr;
        m_active = true;
        return S_OK;
    }
    if (!fActive && m_active) {
        m_sink->Stop();
        m_active = false;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CSynthPort::GetChannelPriority(DWORD, DWORD, DWORD* pdwPriority) {
    if (!pdwPriority) return E_POINTER;
    *pdwPriority = 0;
    return S_OK;
}

HRESULT CSynthPort::GetFormat(WAVEFORMATEX* wf, DWORD* size, DWORD* bufferSize) {
    // size is required and works both ways: on input the room at wf, on output the size needed. A
    // null wf just asks for that size.
    if (!size) return E_POINTER;
    if (wf) {
        if (*size < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
        *wf = kMixFormat;
    }
    *size = sizeof(WAVEFORMATEX);
    // Bytes played during the write latency, with 10 ms assumed before a sink exists. At 176400
    // bytes per second, 10 ms gives 1764 bytes.
    if (bufferSize)
        *bufferSize = kMixFormat.nAvgBytesPerSec * (m_sink ? m_sink->LatencyMs() : 10) / 1000;
    return S_OK;
}

HRESULT CSynthPort::KsProperty(KSPROPERTY* prop, ULONG propLength, void* data, ULONG dataLength,
                               ULONG* returned) {
    if (!prop || propLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
    // Cleared first, so error returns report zero bytes.
    if (returned) *returned = 0;
    const bool latency = prop->Set == GUID_DMUS_PROP_WriteLatency;
    const bool period = prop->Set == GUID_DMUS_PROP_WritePeriod;
    if (!latency && !period) return kPropertySetNotFound;
    if (prop->Id != 0) return kPropertySetNotFound;
    // Answered before the sink and data checks, so support can be queried without a data buffer.
    if (prop->Flags & KSPROPERTY_TYPE_BASICSUPPORT) return S_OK;
    if (!m_sink) return DMUS_E_SYNTHNOTCONFIGURED;
    if (!data || dataLength < sizeof(DWORD)) return E_INVALIDARG;
    // SetTiming takes latency and period together, so the one not being set is read back and
    // passed on unchanged. A value of 0 becomes 1; 5000 becomes 1000 for latency and 100 for
    // period.
    if (prop->Flags & KSPROPERTY_TYPE_SET) {
        DWORD value;
        std::memcpy(&value, data, sizeof value);
        // Milliseconds; kept within what a mixer can honour.
        if (latency)
            m_sink->SetTiming(std::clamp<DWORD>(value, 1, 1000), m_sink->PeriodMs());
        else
            m_sink->SetTiming(m_sink->LatencyMs(), std::clamp<DWORD>(value, 1, 100));
        return S_OK;
    }
    if (prop->Flags & KSPROPERTY_TYPE_GET) {
        const DWORD value = latency ? m_sink->LatencyMs() : m_sink->PeriodMs();
        // Copied bytewise, as the caller's untyped buffer need not be aligned for a DWORD.
        std::memcpy(data, &value, sizeof value);
        if (returned) *returned = sizeof value;
        return S_OK;
    }
    return E_INVALIDARG;
}

void CSynthPort::NoteOn(REFERENCE_TIME rt, DWORD pchannel, BYTE note, BYTE velocity) {
    EnsureBaseFont();
    // The full pchannel goes along with the message, while the status byte carries its low four
    // bits: pchannel 19 gives 0x93.
    m_engine->SendMidi(rt, pchannel, static_cast<BYTE>(0x90 | (pchannel & 0x0F)), note, velocity);
}

void CSynthPort::NoteOff(REFERENCE_TIME rt, DWORD pchannel, BYTE note) {
    // Does not wait for the base font, since a note off starts no sound and needs no instrument.
    m_engine->SendMidi(rt, pchannel, static_cast<BYTE>(0x80 | (pchannel & 0x0F)), note, 0);
}

void CSynthPort::MidiShort(REFERENCE_TIME rt, DWORD pchannel, BYTE status, BYTE byte1, BYTE byte2) {
    EnsureBaseFont();
    // The channel in the incoming status is replaced by the one from pchannel: status 0x95 on
    // pchannel 18 is sent as 0x92.
    m_engine->SendMidi(rt, pchannel, static_cast<BYTE>((status & 0xF0) | (pchannel & 0x0F)), byte1,
                       byte2);
}

void CSynthPort::SysEx(REFERENCE_TIME rt, DWORD pchannel, const BYTE* data, DWORD length) {
    EnsureBaseFont();
    m_engine->SendSysEx(rt, pchannel, data, length);
}

void CSynthPort::Patch(REFERENCE_TIME rt, DWORD pchannel, BYTE instrument, BYTE bankMsb,
                       BYTE bankLsb) {
    EnsureBaseFont();
    // Patch messages carry no drum flag: the tenth channel of a group plays drum kits, as in GM.
    const bool drum = (pchannel & 0x0F) == 9;
    // The test above looks at the channel within its group, so pchannels 9, 25 and 41 all select
    // drum kits.
    m_engine->SendPatch(rt, pchannel, MakePatch(drum, bankMsb, bankLsb, instrument));
}

void CSynthPort::CurveValue(REFERENCE_TIME rt, DWORD pchannel, BYTE curveType, BYTE ccData,
                            WORD paramType, LONG value) {
    const BYTE ch = static_cast<BYTE>(pchannel & 0x0F);
    // The value is clamped for both widths and each curve type picks the one its message can
    // carry; out-of-range values stick at the nearest end instead of wrapping.
    auto v7 = static_cast<BYTE>(std::clamp<LONG>(value, 0, 127));
    const LONG v14 = std::clamp<LONG>(value, 0, 16383);
    switch (curveType) {
        case DMUS_CURVET_PBCURVE:
            // Pitch bend sends the low seven bits first: the centre, 8192, goes out as 0 and 64.
            m_engine->SendMidi(rt, pchannel, 0xE0 | ch, v14 & 0x7F, (v14 >> 7) & 0x7F);
            break;
        case DMUS_CURVET_CCCURVE:
            m_engine->SendMidi(rt, pchannel, 0xB0 | ch, ccData, v7);
            break;
        case DMUS_CURVET_MATCURVE:
            m_engine->SendMidi(rt, pchannel, 0xD0 | ch, v7, 0);
            break;
        case DMUS_CURVET_PATCURVE:
            m_engine->SendMidi(rt, pchannel, 0xA0 | ch, ccData, v7);
            break;
        case DMUS_CURVET_RPNCURVE:
        case DMUS_CURVET_NRPNCURVE: {
            const bool rpn = curveType == DMUS_CURVET_RPNCURVE;
            // The order matters: controllers 101 and 100 (99 and 98 for NRPN) select the
            // parameter, then 6 and 38 set its value, high part first. Parameter 300 is selected
            // as 2 and 44, and a value of 256 is sent as 2 and 0.
            m_engine->SendMidi(rt, pchannel, 0xB0 | ch, rpn ? 101 : 99, (paramType >> 7) & 0x7F);
            m_engine->SendMidi(rt, pchannel, 0xB0 | ch, rpn ? 100 : 98, paramType & 0x7F);
            m_engine->SendMidi(rt, pchannel, 0xB0 | ch, 6, (v14 >> 7) & 0x7F);
            m_engine->SendMidi(rt, pchannel, 0xB0 | ch, 38, v14 & 0x7F);
            break;
        }
        default:
            break;
    }
}

void CSynthPort::WaveStart(REFERENCE_TIME rt, DWORD pchannel, DWORD voiceId, IUnknown* wave,
                           REFERENCE_TIME startOffset, REFERENCE_TIME duration, LONG volume,
                           LONG pitch) {
    if (!wave) return;
    WaveSource src;
    if (!WaveSourceOf(wave, &src)) return;
    // Converts ticks to source frames, multiplying before dividing so that fractions of a second
    // survive. Half a second at 22050 Hz is frame 11025; a negative offset starts at frame 0.
    const Frames offset =
        startOffset > 0 ? startOffset * static_cast<Frames>(src.rate) / os::kTicksPerSecond : 0;
    std::uint64_t engineVoice = 0;
    if (!m_engine->StartWave(rt, pchannel, std::move(src), offset, volume, pitch, &engineVoice))
        return;
    {
        // The lock covers the table alone; the engine is called outside it.
        std::lock_guard lock(m_waveMutex);
        // Ids of voices long finished are dropped as the table grows.
        if (m_waveVoices.size() > 4096)
            m_waveVoices.erase(m_waveVoices.begin(), m_waveVoices.begin() + 2048);
        // Appended at the end, so the table runs from oldest to newest, which both the trimming
        // above and the backward search in WaveStop rely on.
        m_waveVoices.emplace_back(voiceId, engineVoice);
    }
    // A duration of zero or less schedules no stop here; the wave then runs until WaveStop or its
    // own end.
    if (duration > 0) m_engine->StopWave(rt + duration, engineVoice);
}

void CSynthPort::WaveStop(REFERENCE_TIME rt, DWORD voiceId) {
    std::uint64_t engineVoice = 0;
    {
        std::lock_guard lock(m_waveMutex);
        // Searches from the newest entry, so when a voice id was reused the latest start is the
        // one stopped.
        for (auto it = m_waveVoices.rbegin(); it != m_waveVoices.rend(); ++it)
            if (it->first == voiceId) {
                engineVoice = it->second;
                // Turns the reverse iterator into a forward one for the same element. The erase
                // invalidates it, so the loop must end here.
                m_waveVoices.erase(std::next(it).base());
                break;
            }
    }
    // Zero means the id was not found, because it was never started, already stopped or trimmed;
    // the call then does nothing.
    if (engineVoice) m_engine->StopWave(rt, engineVoice);
}

void CSynthPort::SetMasterVolume(LONG volume) {
    m_engine->SetMasterVolume(volume);
}

REFERENCE_TIME CSynthPort::WriteLatency() {
    // Uses the same 10 ms stand-by value as GetFormat while there is no sink; keep them equal.
    return os::MsToTicks(m_sink ? m_sink->LatencyMs() : 10);
}

}  // namespace music
