// The synthesizer side of the performance: its DirectMusic object and port,
// and the buses, effects and routing behind each audio path.
#include <map>
#include <mutex>

#include "platform/com/ClassFactory.h"
#include "platform/music/core/AudioPath.h"
#include "platform/music/core/Performance.h"
#include "platform/music/files/AudioPathConfig.h"
#include "platform/music/sound/SoundBuffer.h"
#include "platform/music/sound/SynthPort.h"

namespace music {
namespace {

struct PerformanceAudio {
    ComPtr<IDirectMusic8> directMusic;
    ComPtr<IDirectMusicPort> port;
};

// Thread notes:
//   Table()   under g_mutex: performances on any thread set up, look up and
//             close their audio.
std::mutex g_mutex;
// Keyed by the performance's address, which keeps no reference to it. The entry has to be removed
// by ClosePerformanceAudio before the object goes, or a later performance at the same address
// would find the old port.
std::map<const CPerformance*, PerformanceAudio>& Table() {
    static std::map<const CPerformance*, PerformanceAudio> table;
    return table;
}

// Returns a counted reference, so a close on another thread can't release the port while a path is
// being built on it. Null means the performance has no audio set up.
ComPtr<IDirectMusicPort> PortOf(const CPerformance& perf) {
    std::lock_guard lock(g_mutex);
    auto it = Table().find(&perf);
    return it == Table().end() ? ComPtr<IDirectMusicPort>() : it->second.port;
}

void AddPort(CAudioPath& path, IDirectMusicPort* port) {
    PathObject o;
    o.stage = DMUS_PATH_PORT;
    o.clsid = CLSID_DirectMusicSynth;
    o.object = ComPtr<IUnknown>(port);
    path.AddObject(std::move(o));
}

// The buffer object `o`, then its effects in chain order as `dmoStage` objects.
void AddBuffer(CAudioPath& path, const PathObject& o, const CSoundBuffer& buffer, DWORD dmoStage) {
    path.AddObject(o);
    for (const auto& fx : buffer.Effects()) {
        PathObject e = o;
        e.stage = dmoStage;
        e.clsid = fx.clsid;
        e.object = fx.object;
        path.AddObject(std::move(e));
    }
}

}  // namespace

// Uses the caller's DirectMusic object or creates one, then opens a port on it. The table entry
// and the performance's output are set only after the last step that can fail, so an error leaves
// both as they were.
HRESULT InitPerformanceAudio(CPerformance& perf, IDirectMusic** ppDirectMusic, IDirectSound**,
                             const DMUS_AUDIOPARAMS* params) {
    ComPtr<IDirectMusic8> dm;
    if (ppDirectMusic && *ppDirectMusic) {
        HRESULT hr =
            (*ppDirectMusic)->QueryInterface(IID_IDirectMusic8, dm.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) return hr;
    } else {
        HRESULT hr = CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                                      dm.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) return hr;
    }
    DMUS_PORTPARAMS8 pp{};
    pp.dwSize = sizeof pp;
    pp.dwValidParams = DMUS_PORTPARAMS_CHANNELGROUPS | DMUS_PORTPARAMS_VOICES;
    pp.dwChannelGroups = 1000;
    pp.dwVoices = 100;
    if (params) {
        // A value counts only if its flag is set and it isn't zero. Otherwise 100 voices stay and
        // no sample rate is asked for.
        if ((params->dwValidData & DMUS_AUDIOPARAMS_VOICES) && params->dwVoices)
            pp.dwVoices = params->dwVoices;
        if ((params->dwValidData & DMUS_AUDIOPARAMS_SAMPLERATE) && params->dwSampleRate) {
            pp.dwValidParams |= DMUS_PORTPARAMS_SAMPLERATE;
            pp.dwSampleRate = params->dwSampleRate;
        }
    }
    ComPtr<IDirectMusicPort> port;
    HRESULT hr = dm->CreatePort(GUID_NULL, &pp, port.ReleaseAndGetAddressOf(), nullptr);
    if (FAILED(hr)) return hr;
    ComPtr<IMusicOutput> output;
    hr = port.As(&output);
    if (FAILED(hr)) return hr;
    {
        std::lock_guard lock(g_mutex);
        // The table takes its own references here, before the Detach below hands dm's to the
        // caller and leaves dm empty.
        Table()[&perf] = {dm, port};
    }
    perf.SetOutput(output.Get());
    if (ppDirectMusic && !*ppDirectMusic) *ppDirectMusic = static_cast<IDirectMusic*>(dm.Detach());
    return S_OK;
}

HRESULT BuildStandardPath(CPerformance& perf, CAudioPath& path) {
    ComPtr<IDirectMusicPort> port = PortOf(perf);
    CSynthPort* synth = CSynthPort::FromUnknown(port.Get());
    if (!synth) return S_OK;  // no synthesizer: the path passes into the performance's output
    BufferConfig config;
    config.name = "Main";
    config.reverb = path.Type() == DMUS_APATH_SHARED_STEREOPLUSREVERB;
    config.mono = path.Type() == DMUS_APATH_DYNAMIC_MONO;
    ComPtr<CSoundBuffer> buffer;
    const DWORD first = path.FirstPerfChannel();
    // Channel ranges include both ends: 16 channels starting at 32 give {32, 47}.
    HRESULT hr = CSoundBuffer::Create(synth->Engine(), config,
                                      {{first, first + path.PChannelCount() - 1}}, &buffer);
    if (FAILED(hr)) return hr;
    // Objects are added only once the buffer exists, so a failed Create leaves the path as it came
    // in.
    AddPort(path, port.Get());
    PathObject b;
    b.stage = DMUS_PATH_BUFFER;
    b.object = ComPtr<IUnknown>(static_cast<IDirectSoundBuffer8*>(buffer.Get()));
    path.AddObject(std::move(b));
    path.SetOutput(synth);
    return S_OK;
}

// Builds a path from a stored configuration in two passes over its buffers. The configuration and
// the port are checked before any performance channels are allocated, so a refused request uses
// none up.
HRESULT CreatePathFromConfig(CPerformance& perf, IUnknown* config, ComPtr<CAudioPath>* out) {
    if (!config || !out) return E_POINTER;
    ComPtr<IAudioPathConfigData> source;
    if (FAILED(
            config->QueryInterface(IAudioPathConfigData::kIid, source.ReleaseAndGetVoidAddress())))
        return DMUS_E_NO_AUDIOPATH_CONFIG;
    const AudioPathConfigData& data = source->Config();
    if (data.channels == 0 || data.buffers.empty()) return DMUS_E_NO_AUDIOPATH_CONFIG;
    ComPtr<IDirectMusicPort> port = PortOf(perf);
    CSynthPort* synth = CSynthPort::FromUnknown(port.Get());
    if (!synth) return DMUS_E_AUDIOPATH_NOPORT;

    const DWORD first = perf.AllocatePerfChannels(data.channels);
    auto path = com::MakeCom<CAudioPath>(&perf, DMUS_APATH_DYNAMIC_STEREO, first, data.channels);
    AddPort(*path, port.Get());
    // Mix-ins first, so buffers can send into them.
    std::map<std::string, ComPtr<CSoundBuffer>> mixins;
    // Mix-ins and ordinary buffers are numbered separately, each from 0 in the configuration's
    // order.
    DWORD mixinIndex = 0, bufferIndex = 0;
    for (const BufferConfig& b : data.buffers) {
        if (!b.mixin) continue;
        ComPtr<CSoundBuffer> buffer;
        HRESULT hr = CSoundBuffer::Create(synth->Engine(), b, {}, &buffer);
        if (FAILED(hr)) return hr;
        PathObject o;
        o.stage = DMUS_PATH_MIXIN_BUFFER;
        o.buffer = mixinIndex;
        o.object = ComPtr<IUnknown>(static_cast<IDirectSoundBuffer8*>(buffer.Get()));
        AddBuffer(*path, o, *buffer, DMUS_PATH_MIXIN_BUFFER_DMO);
        // The second pass finds send targets by this name.
        mixins[b.name] = buffer;
        ++mixinIndex;
    }
    for (const BufferConfig& b : data.buffers) {
        if (b.mixin) continue;
        // The configuration counts channels from the start of the path, the buffer from the start
        // of the performance: with first = 64, {0, 3} becomes {64, 67}.
        std::vector<std::pair<DWORD, DWORD>> perfRanges;
        for (const auto& r : b.pchannels)
            perfRanges.emplace_back(first + r.first, first + r.second);
        ComPtr<CSoundBuffer> buffer;
        HRESULT hr = CSoundBuffer::Create(synth->Engine(), b, perfRanges, &buffer);
        if (FAILED(hr)) return hr;
        if (!b.send.empty()) buffer->SendTo(mixins[b.send].Get(), b.sendVolume);
        // Each range gets its own path object, and all of them share the buffer and its index.
        // Channels stay relative to the path here: {4, 7} gives firstPChannel 4 and pchannelCount
        // 4. The effects are listed again for each range.
        for (const auto& r : b.pchannels) {
            PathObject o;
            o.stage = DMUS_PATH_BUFFER;
            o.buffer = bufferIndex;
            o.firstPChannel = r.first;
            o.pchannelCount = r.second - r.first + 1;
            o.object = ComPtr<IUnknown>(static_cast<IDirectSoundBuffer8*>(buffer.Get()));
            AddBuffer(*path, o, *buffer, DMUS_PATH_BUFFER_DMO);
        }
        ++bufferIndex;
    }
    // The errors above return before `out` is written, so the caller gets a finished path or none.
    path->SetOutput(synth);
    *out = std::move(path);
    return S_OK;
}

// Moves the entry out under the lock, then stops the port and drops the references without it, so
// whatever they set off can use the table without a deadlock. A second call finds no entry and
// returns.
void ClosePerformanceAudio(CPerformance& perf) {
    PerformanceAudio audio;
    {
        std::lock_guard lock(g_mutex);
        auto it = Table().find(&perf);
        if (it == Table().end()) return;
        audio = std::move(it->second);
        Table().erase(it);
    }
    if (audio.port) audio.port->Activate(FALSE);
}

}  // namespace music
