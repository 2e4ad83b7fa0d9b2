// The server's entry points: registration of both classes and of the filter as
// an audio effect, class objects, and the unload check.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "capture/Module.h"
#include "capture/Pcmtap.h"
#include "capture/PcmtapProp.h"
#include "capture/Resources.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/RegistryScript.h"
#include "platform/dmo/DmoRegistry.h"

#define PCMTAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// This shared object's own path, as the registry should name it.
std::string ModulePath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
    char full[PATH_MAX];
    if (::realpath(info.dli_fname, full)) return full;
    return info.dli_fname;
}

HRESULT RunScripts(bool bRegister) {
    const com::ScriptReplacements reps{{"MODULE", ModulePath()}};
    HRESULT hr = S_OK;
    for (int id : {pcmtap::IDR_PCMTAP, pcmtap::IDR_PCMTAPPROP}) {
        const HRESULT r = com::RunRegistryScript(pcmtap::LoadRegistryScript(id), reps, bRegister);
        if (FAILED(r) && SUCCEEDED(hr)) hr = r;
    }
    return hr;
}

}  // namespace

PCMTAP_EXPORT HRESULT DllRegisterServer() {
    const DMO_PARTIAL_MEDIATYPE audio{MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    // The media object listing is a convenience for tools: its failure is not reported.
    DMORegister(u"Pcmtap", CLSID_Pcmtap, DMOCATEGORY_AUDIO_EFFECT, 0, 1, &audio, 1, &audio);
    return RunScripts(true);
}

PCMTAP_EXPORT HRESULT DllUnregisterServer() {
    DMOUnregister(CLSID_Pcmtap, DMOCATEGORY_AUDIO_EFFECT);
    return RunScripts(false);
}

PCMTAP_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    com::CreateFn create = nullptr;
    if (rclsid == CLSID_Pcmtap)
        create = &pcmtap::CPcmtap::CreateInstance;
    else if (rclsid == CLSID_PcmtapProp)
        create = &com::CreateInstanceOf<pcmtap::CPcmtapProp>;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    return com::MakeCom<com::CClassFactory>(create)->QueryInterface(riid, ppv);
}

PCMTAP_EXPORT HRESULT DllCanUnloadNow() {
    return pcmtap::ModuleObjectCount() == 0 && com::CClassFactory::LockCount() == 0 ? S_OK
                                                                                    : S_FALSE;
}
