#pragma once
// The build's capture filter server in a registry of the test's own, and
// filters made through it the way the engine makes them.
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/IPcmtap.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ServerRegistry.h"
#include "platform/dmo/MediaObject.h"
#include "tests/fixtures/TempDir.h"

namespace capture_test {

// Points CORVEL_REGISTRY at a scratch folder for the test's life and registers
// the server there.
class ScratchRegistry {
public:
    explicit ScratchRegistry(bool registerServer = true) {
        if (const char* old = std::getenv("CORVEL_REGISTRY")) m_old = old, m_hadOld = true;
        m_root = m_dir / "registry";
        ::setenv("CORVEL_REGISTRY", m_root.c_str(), 1);
        if (registerServer) m_hr = com::RegisterServer(CORVEL_PCMTAP_PATH, true);
    }
    ~ScratchRegistry() {
        if (m_hadOld)
            ::setenv("CORVEL_REGISTRY", m_old.c_str(), 1);
        else
            ::unsetenv("CORVEL_REGISTRY");
    }
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;

    HRESULT RegisterResult() const { return m_hr; }
    const std::string& Root() const { return m_root; }
    const fixtures::TempDir& Dir() const { return m_dir; }

private:
    fixtures::TempDir m_dir;
    std::string m_root;
    std::string m_old;
    bool m_hadOld = false;
    HRESULT m_hr = E_FAIL;
};

// 16-bit stereo at 44.1 kHz, the mix format of the engine's buffers.
inline HRESULT SetStereo16(IMediaObject* dmo) {
    DMO_MEDIA_TYPE mt;
    HRESULT hr = dmo::InitWaveMediaType(&mt, WAVE_FORMAT_PCM, 2, 44100, 16);
    if (FAILED(hr)) return hr;
    hr = dmo->SetInputType(0, &mt, 0);
    if (SUCCEEDED(hr)) hr = dmo->SetOutputType(0, &mt, 0);
    MoFreeMediaType(&mt);
    return hr;
}

// A filter made by class through the registry, with its types set; muted
// unless told otherwise, as a new one is.
inline ComPtr<IPcmtap> CreateFilter(bool muted = true) {
    ComPtr<IMediaObject> dmo;
    if (FAILED(CoCreateInstance(CLSID_Pcmtap, nullptr, CLSCTX_INPROC, IID_IMediaObject,
                                dmo.ReleaseAndGetVoidAddress())))
        return nullptr;
    if (FAILED(SetStereo16(dmo.Get())) || FAILED(dmo->AllocateStreamingResources())) return nullptr;
    ComPtr<IPcmtap> tap;
    dmo.As(&tap);
    if (tap && !muted) {
        bool b = false;
        tap->SetMute(&b);
    }
    return tap;
}

// Passes `samples` (16-bit stereo values) through the filter in place.
inline std::vector<SHORT> Pass(IPcmtap* tap, std::vector<SHORT> samples, REFERENCE_TIME t = 0) {
    ComPtr<IMediaObjectInPlace> ip;
    ComPtr<IPcmtap>(tap).As(&ip);
    if (ip)
        ip->Process(static_cast<ULONG>(samples.size() * sizeof(SHORT)),
                    reinterpret_cast<BYTE*>(samples.data()), t, 0);
    return samples;
}

// Values 1, 2, 3... (and their negatives every other value), easy to follow.
inline std::vector<SHORT> Ramp(std::size_t n, int start = 1) {
    std::vector<SHORT> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<SHORT>((i % 2 ? -1 : 1) * ((start + static_cast<int>(i)) % 30000));
    return v;
}

inline std::vector<SHORT> Drain(IPcmtap* tap, DWORD max) {
    std::vector<SHORT> out(max);
    DWORD n = 0;
    tap->ReadSamples(out.data(), max, &n);
    out.resize(n);
    return out;
}

}  // namespace capture_test
