// Recording of the performance and its playback: the program's side, under the
// program lock; the file and the mixing live in media/.
#include <algorithm>
#include <mutex>
#include <new>
#include <string>

#include "audio/Audio.h"
#include "document/Program.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/Text.h"

namespace {

// The held filters as the recorder takes them.
struct FilterList {
    IPcmtap* a[CProgram::kMaxCapture] = {};
    DWORD count = 0;
};

FilterList Filters(const ComPtr<IPcmtap> (&held)[CProgram::kMaxCapture], DWORD count) {
    FilterList l;
    l.count = std::min<DWORD>(count, CProgram::kMaxCapture);
    for (DWORD i = 0; i < l.count; ++i) l.a[i] = held[i].Get();
    return l;
}

}  // namespace

bool CProgram::SetRecordFileName(const char* pszFileName) {
    std::lock_guard lock(m_csLock);
    if (!pszFileName || !*pszFileName) return false;
    // Before a load there is no directory to record into.
    if (os::FieldView(m_szDirName) == kNoDirectory) return false;
    const std::string path = std::string(os::FieldView(m_szDirName)) + pszFileName;
    if (path.size() >= MAX_PATH) {
        // A cut path would name another file, and it would be deleted and overwritten.
        OutputDebugStringA("SetRecordFileName: the path is too long, nothing recorded\n");
        return false;
    }
    os::CopyToField(m_szRecordFileName, path);
    if (!m_pRecorder) m_pRecorder.reset(new (std::nothrow) media::CRecorder());
    if (!m_pRecorder) return false;
    // Finishes an open file first; the filters go on as they were.
    if (!m_pRecorder->Create(m_szRecordFileName)) return false;
    m_dwRecordState = 1;
    return true;
}

void CProgram::StartRecording() {
    std::lock_guard lock(m_csLock);
    if (!m_pRecorder || !m_pRecorder->IsOpen()) {
        m_dwRecordState = 1;
        return;
    }
    const FilterList f = Filters(m_apCapture, m_dwCaptureCount);
    media::CRecorder::StartCapture(f.a, f.count);
    m_dwRecordState = 2;
}

void CProgram::DoRecord() {
    std::lock_guard lock(m_csLock);
    if (!m_pRecorder || !m_pRecorder->IsOpen() || m_dwRecordState != 2) return;
    const FilterList f = Filters(m_apCapture, m_dwCaptureCount);
    m_pRecorder->Record(f.a, f.count);
}

void CProgram::StopRecording() {
    std::lock_guard lock(m_csLock);
    if (m_pRecorder) m_pRecorder->Finish();
    const FilterList f = Filters(m_apCapture, m_dwCaptureCount);
    media::CRecorder::StopCapture(f.a, f.count);
    m_dwRecordState = 1;
}

void CProgram::StartPlayback() {
    std::lock_guard lock(m_csLock);
    if (!m_szRecordFileName[0] || !m_pAudio) return;
    // A recording in progress is finished first, so what plays is a whole file.
    if (m_pRecorder && m_pRecorder->IsOpen()) StopRecording();
    StopPlayback();
    CAudio* audio = m_pAudio.get();
    const media::SegmentLoader load = [audio](const WCHAR* path, IDirectMusicSegment8** seg) {
        HRESULT hr = audio->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                               path, reinterpret_cast<void**>(seg));
        // The next load reads the file again rather than the cached segment.
        if (SUCCEEDED(hr) && *seg && audio->GetLoader())
            audio->GetLoader()->ReleaseObjectByUnknown(*seg);
        return hr;
    };
    if (SUCCEEDED(
            media::StartPlayback(GetPerformance(), load, m_szRecordFileName, &m_pPlaybackSegment)))
        m_dwRecordState = 3;
}

void CProgram::StopPlayback() {
    std::lock_guard lock(m_csLock);
    media::StopPlayback(m_pAudio ? GetPerformance() : nullptr, &m_pPlaybackSegment);
    if (m_dwRecordState == 3) m_dwRecordState = 1;
}

ComPtr<IPcmtap> CProgram::GetPcmtap(DWORD dwChannel, DWORD dwBuffer) const {
    std::lock_guard lock(m_csLock);
    ComPtr<IPcmtap> filter;
    if (m_pAudioPath)
        m_pAudioPath->GetObjectInPath(dwChannel, DMUS_PATH_BUFFER_DMO, dwBuffer, CLSID_Pcmtap, 0,
                                      IID_IPcmtap, filter.ReleaseAndGetVoidAddress());
    return filter;
}

void CProgram::ReleaseRecording() {
    std::lock_guard lock(m_csLock);
    StopPlayback();
    if (m_pRecorder && m_pRecorder->IsOpen()) StopRecording();
    for (auto& f : m_apCapture) f = nullptr;
    m_dwCaptureCount = 0;
    m_dwRecordState = 0;
}
