/*
 * Builds a sound buffer as a thin object over one bus of the sound engine and passes volume,
 * frequency and routing calls on to that bus. Create makes the effects first, then the bus, and
 * last claims the performance channels or mirrors a bus that already has them. The object keeps
 * its two volume levels, its channel ranges and its effect objects; its destructor releases the
 * channels and then the bus. The engine is held by shared pointer, so it is still there at that
 * point.
 */
#include "platform/music/sound/SoundBuffer.h"

#include <cstdio>

#include "platform/com/ClassFactory.h"
#include "platform/com/Stream.h"
#include "platform/music/DMusicTypes.h"
#include "platform/music/files/Streams.h"
#include "platform/os/DebugTrace.h"

namespace music {

// Makes one effect ready to process audio in place. The outputs are filled at the end, after
// creation, state, formats and resources have succeeded; the caller treats any failure as a
// missing effect.
HRESULT CreateBufferEffect(const EffectConfig& config, ComPtr<IUnknown>* object,
                           ComPtr<IMediaObjectInPlace>* inPlace) {
    ComPtr<IMediaObject> dmo;
    HRESULT hr = CoCreateInstance(config.clsid, nullptr, CLSCTX_INPROC, IID_IMediaObject,
                                  dmo.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    // Persisted state first, as the effect would get it from its file.
    if (config.hasData) {
        ComPtr<IPersistStream> persist;
        // An effect without IPersistStream is not an error; it runs with its default settings.
        // Once the interface is there, a failed load does fail the effect.
        if (SUCCEEDED(dmo.As(&persist))) {
            ComPtr<IStream> stream;
            hr = CreateMemoryStream(config.data.data(), config.data.size(),
                                    stream.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) hr = persist->Load(stream.Get());
            if (FAILED(hr)) return hr;
        }
    }
    DMO_MEDIA_TYPE mt;
    hr = dmo::InitWaveMediaType(&mt, kMixFormat.wFormatTag, kMixFormat.nChannels,
                                kMixFormat.nSamplesPerSec, kMixFormat.wBitsPerSample);
    if (FAILED(hr)) return hr;
    // Input and output use the same mix format, as the effect works in place on the bus's samples.
    // Both must be set before streaming resources are allocated.
    hr = dmo->SetInputType(0, &mt, 0);
    if (SUCCEEDED(hr)) hr = dmo->SetOutputType(0, &mt, 0);
    // Frees the format block held by the media type, ahead of the error check so that it happens
    // on both paths.
    MoFreeMediaType(&mt);
    if (FAILED(hr)) return hr;
    hr = dmo->AllocateStreamingResources();
    if (FAILED(hr)) return hr;
    hr = dmo.As(inPlace);
    if (FAILED(hr)) return hr;
    *object = ComPtr<IUnknown>(dmo.Get());
    return S_OK;
}

HRESULT CSoundBuffer::Create(std::shared_ptr<CSoundEngine> engine, const BufferConfig& config,
                             const std::vector<std::pair<DWORD, DWORD>>& perfChannels,
                             ComPtr<CSoundBuffer>* out) {
    if (!engine || !out) return E_POINTER;
    *out = nullptr;
    std::vector<Effect> effects;
    std::vector<ComPtr<IMediaObjectInPlace>> chain;
    for (const EffectConfig& ec : config.effects) {
        ComPtr<IUnknown> object;
        ComPtr<IMediaObjectInPlace> inPlace;
        // An effect that cannot be made leaves the path without it; the sound still plays.
        const HRESULT hr = CreateBufferEffect(ec, &object, &inPlace);
        if (FAILED(hr)) {
            char line[160];
            std::snprintf(line, sizeof line, "audio path: effect %s %s not created (0x%08X)\n",
                          ec.name.c_str(), com::FormatGuid(ec.clsid).c_str(),
                          static_cast<unsigned>(hr));
            OutputDebugStringA(line);
            continue;
        }
        // The two lists stay in step: m_effects serves lookups in GetObjectInPath, the chain goes
        // to the engine. A failed effect is in neither, so it takes up no index.
        effects.push_back({ec.clsid, object});
        chain.push_back(inPlace);
    }
    const BusId bus = engine->CreateBus(config.mixin, config.reverb, config.mono);
    // From here the buffer owns the bus, and its destructor destroys it.
    auto buffer = com::MakeCom<CSoundBuffer>(engine, bus);
    buffer->m_effects = std::move(effects);
    if (!chain.empty()) engine->SetBusEffects(bus, std::move(chain));
    // A volume of 0 is full level, which is where a new buffer already stands, so it needs no
    // call.
    if (config.volume) buffer->SetVolume(config.volume);
    buffer->m_perfChannels = perfChannels;
    // A channel listed by several buffers renders once, in the first of them; a
    // later buffer carries that buffer's signal too (the whole of it: exact for the
    // usual dry buffer and capture buffer over the same channels).
    BusId first = kNoBus;
    for (const auto& r : perfChannels)
        for (DWORD g = r.first / 16; g <= r.second / 16; ++g) {
            const BusId owner = engine->BusOfPChannel(g * 16);
            if (owner == kNoBus)
                engine->MapPChannels(g * 16, 16, bus);
            else if (first == kNoBus)
                first = owner;
        }
    // Say a dry buffer already has channels 0 to 15. A capture buffer listing the same range finds
    // that owner, maps nothing and mirrors the dry bus instead.
    if (first != kNoBus) engine->SetBusMirror(bus, first);
    *out = std::move(buffer);
    return S_OK;
}

CSoundBuffer::CSoundBuffer(std::shared_ptr<CSoundEngine> engine, BusId bus)
    : m_engine(std::move(engine)), m_bus(bus) {}

CSoundBuffer::~CSoundBuffer() {
    for (const auto& r : m_perfChannels)
        if (m_engine->BusOfPChannel(r.first) == m_bus)
            m_engine->MapPChannels(r.first, r.second - r.first + 1, kNoBus);
    m_engine->DestroyBus(m_bus);
}

HRESULT CSoundBuffer::SendTo(CSoundBuffer* mixin, LONG volume) {
    // A null mixin sends to kNoBus, meaning no destination.
    return m_engine->SetBusSend(m_bus, mixin ? mixin->m_bus : kNoBus, volume);
}

HRESULT CSoundBuffer::GetFormat(WAVEFORMATEX* wf, DWORD size, DWORD* written) {
    // A null wf with a valid written pointer is a size query; only both null is an error.
    if (!wf && !written) return E_POINTER;
    if (wf) {
        if (size < sizeof(WAVEFORMATEX)) return E_INVALIDARG;
        *wf = kMixFormat;
    }
    if (written) *written = sizeof(WAVEFORMATEX);
    return S_OK;
}

HRESULT CSoundBuffer::GetVolume(LONG* v) {
    if (!v) return E_POINTER;
    *v = m_volume;
    return S_OK;
}

HRESULT CSoundBuffer::GetFrequency(DWORD* f) {
    if (!f) return E_POINTER;
    *f = m_engine->GetBusFrequency(m_bus);
    return S_OK;
}

HRESULT CSoundBuffer::GetStatus(DWORD* s) {
    if (!s) return E_POINTER;
    *s = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;
    return S_OK;
}

HRESULT CSoundBuffer::SetVolume(LONG v) {
    // Levels are in hundredths of a decibel, from -10000 to 0. A value outside is rejected before
    // m_volume changes.
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    m_volume = v;
    // The engine keeps the sum of both levels within its range.
    return m_engine->SetBusVolume(m_bus, m_volume + m_pathVolume);
}

// The path's level is kept apart from the buffer's own, so GetVolume still returns what SetVolume
// stored. Levels of -600 and -1200 reach the bus as -1800.
void CSoundBuffer::SetPathVolume(LONG volume, DWORD rampMs) {
    m_pathVolume = volume;
    // Milliseconds to frames: 250 ms at a rate of 48000 would be 12000. Multiplying before
    // dividing keeps ramps shorter than a second from becoming 0.
    const Frames ramp = static_cast<Frames>(rampMs) * static_cast<Frames>(kOutputRate) / 1000;
    m_engine->SetBusVolume(m_bus, m_volume + m_pathVolume, ramp);
}

void CSoundBuffer::SetActive(bool active) {
    m_engine->SetBusActive(m_bus, active);
}

HRESULT CSoundBuffer::SetFrequency(DWORD f) {
    // DSBFREQUENCY_ORIGINAL is 0, which the range check would reject, so it is replaced by the
    // output rate first.
    if (f == DSBFREQUENCY_ORIGINAL) f = kOutputRate;
    if (f < DSBFREQUENCY_MIN || f > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    return m_engine->SetBusFrequency(m_bus, f);
}

HRESULT CSoundBuffer::GetObjectInPath(REFGUID rguidObject, DWORD dwIndex, REFGUID iid, void** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    const bool any = rguidObject == GUID_All_Objects || rguidObject == GUID_NULL;
    DWORD n = 0;
    for (const Effect& e : m_effects) {
        if (!any && !(e.clsid == rguidObject)) continue;
        // The index counts matching effects only. In a chain A, B, A, asking for class A with
        // index 1 gives the third effect, while asking for all objects with index 1 gives B.
        if (n++ == dwIndex) return e.object->QueryInterface(iid, pp);
    }
    return DMUS_E_NOT_FOUND;
}

}  // namespace music
