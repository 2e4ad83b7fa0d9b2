/*
 * Builds a playback graph for one file and drives it through the graph's control, seeking and
 * window interfaces. Open makes and restores a private copy if the file is scrambled, renders the
 * file and keeps the interfaces for the later calls, which do nothing while the one they need is
 * absent. Close undoes all of it; Open runs it first and again when the graph cannot be built, so
 * no half-open state remains.
 */
#include "media/Video.h"

#include "media/VideoScramble.h"
#include "media/VideoTempCopy.h"
#include "platform/com/ClassFactory.h"
#include "platform/os/Files.h"
#include "platform/os/Text.h"

namespace {

constexpr LONGLONG kRefTimePerSecond = 10'000'000;
constexpr LONG kSilence = -10000;
constexpr LONG kStateTimeoutMs = 5;

}  // namespace

HRESULT CVideo::Open(const char* pszFile, bool bScrambled, const std::string& tempDir,
                     DWORD stamp) {
    Close();
    if (!pszFile || !*pszFile) return E_FAIL;
    std::string play = pszFile;
    if (bScrambled) {
        // Without its restored copy a scrambled file has nothing to play.
        m_sTempFile = MakePrivateCopy(pszFile, tempDir, stamp, FileNameExtension(pszFile));
        if (m_sTempFile.empty()) return E_FAIL;
        // The restore rewrites its file in place, so it is given the copy and the stored video
        // stays as it is.
        DemungeVideo(m_sTempFile.c_str());
        play = m_sTempFile;
    }
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, uuidof<IGraphBuilder>(),
                         m_pFilterGraph.ReleaseAndGetVoidAddress());
    if (SUCCEEDED(hr)) hr = m_pFilterGraph.As(&m_pMediaControl);
    if (SUCCEEDED(hr)) {
        // An exception becomes an error code here, so that the cleanup below still runs.
        try {
            hr = m_pFilterGraph->RenderFile(os::Utf8ToUtf16(play).c_str(), nullptr);
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    // Seeking and window are optional: their results are not checked. Without them the file still
    // opens, Cue and Refresh do nothing, and the size stays at its default.
    m_pFilterGraph.As(&m_pMediaSeeking);
    m_pFilterGraph.As(&m_pVideoWindow);
    if (m_pVideoWindow) {
        LONG w = 0, h = 0;
        if (SUCCEEDED(m_pVideoWindow->get_Width(&w)) && SUCCEEDED(m_pVideoWindow->get_Height(&h))) {
            m_lWidth = w;
            m_lHeight = h;
        }
    }
    // The music comes from the music engine. A file without sound has nothing
    // to silence, which is no reason to refuse its pictures.
    if (ComPtr<IBasicAudio> audio = m_pFilterGraph.As<IBasicAudio>()) audio->put_Volume(kSilence);
    return S_OK;
}

// Control, Seeking and Window hand out plain pointers without a reference, so callers must drop
// them before this.
void CVideo::Close() {
    m_pFilterGraph = nullptr;
    // The control interface keeps the graph alive after the release above, so it can still be
    // stopped. The private copy is deleted only after all the interfaces are let go.
    if (m_pMediaControl) m_pMediaControl->Stop();
    m_pMediaControl = nullptr;
    m_pMediaSeeking = nullptr;
    m_pVideoWindow = nullptr;
    m_lWidth = kDefaultWidth;
    m_lHeight = kDefaultHeight;
    if (!m_sTempFile.empty()) {
        os::DeleteFile(m_sTempFile);
        m_sTempFile.clear();
    }
}

void CVideo::Run() {
    if (m_pMediaControl) m_pMediaControl->Run();
}

void CVideo::Pause() {
    if (m_pMediaControl) m_pMediaControl->Pause();
}

void CVideo::Cue(float fStartSeconds) {
    if (!m_pMediaSeeking) return;
    LONGLONG stop = 0;
    if (FAILED(m_pMediaSeeking->GetDuration(&stop))) stop = 0;
    // A start read from a file may be anything: it is clamped to the video, and
    // NaN cues the start.
    LONGLONG current = 0;
    if (fStartSeconds > 0) {
        const double rt = static_cast<double>(fStartSeconds) * kRefTimePerSecond;
        // The comparison is made in double because casting a value too large for LONGLONG is
        // undefined. In a 60 s video, 2.5 gives 25,000,000 and 90 gives the end, 600,000,000. With
        // an unknown duration stop is 0, and so is every start.
        current = rt >= static_cast<double>(stop) ? stop : static_cast<LONGLONG>(rt);
    }
    m_pMediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning);
}

void CVideo::Refresh() {
    if (!m_pMediaSeeking) return;
    LONGLONG current = 0, stop = 0;
    if (FAILED(m_pMediaSeeking->GetPositions(&current, &stop))) return;
    m_pMediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                  AM_SEEKING_AbsolutePositioning);
}

bool CVideo::Playing() {
    if (!m_pMediaControl) return false;
    OAFilterState fs = State_Stopped;
    return SUCCEEDED(m_pMediaControl->GetState(kStateTimeoutMs, &fs)) && fs == State_Running;
}
