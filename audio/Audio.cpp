#include "audio/Audio.h"

#include <cstring>
#include <string_view>

#include "platform/com/ClassFactory.h"
#include "platform/os/Text.h"

std::atomic<LONG> CAudio::s_lAllocated{0};

namespace {

bool HasColon(const WCHAR* pwz) {
    for (; *pwz; ++pwz)
        if (*pwz == u':') return true;
    return false;
}

}  // namespace

CAudio::CAudio() {
    ++s_lAllocated;
}

CAudio::~CAudio() {
    --s_lAllocated;
    Close();
}

HRESULT CAudio::Init(DWORD dwLatency, DWORD dwPeriod) {
    if (m_pPerformance) return S_OK;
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

    DMUS_AUDIOPARAMS params{};
    params.dwSize = sizeof params;
    params.fInitNow = TRUE;
    params.dwValidData = DMUS_AUDIOPARAMS_VOICES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwVoices = 100;
    params.dwSampleRate = 44100;
    hr = m_pPerformance->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO, 2128,
                                   DMUS_AUDIOF_ALL, &params);
    m_pPerformance->SetPrepareTime(400);
    m_pPerformance->SetBumperLength(20);
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    ComPtr<IDirectMusicAudioPath> pPath;
    if (SUCCEEDED(m_pPerformance->GetDefaultAudioPath(pPath.ReleaseAndGetAddressOf())) && pPath) {
        (void)dwLatency;
        (void)dwPeriod;
        pPath->Activate(FALSE);  // the program activates its own path
    }
    return hr;
}

void CAudio::Close() {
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
    bool bFull = HasColon(pwzFilePath) || pwzFilePath[0] == u'/';
    desc.dwValidData = bFull ? kFull : kRelative;
    HRESULT hr = m_pLoader->GetObject(&desc, iidInterfaceID, ppObject);
    if (FAILED(hr)) {
        *ppObject = nullptr;
        desc.dwValidData = bFull ? kRelative : kFull;
        hr = m_pLoader->GetObject(&desc, iidInterfaceID, ppObject);
        if (FAILED(hr)) *ppObject = nullptr;
    }
    return hr;
}
