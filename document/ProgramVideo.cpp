// The program's companion video: thin, locked calls into its CVideo.
#include <mutex>
#include <string>

#include "document/Program.h"
#include "platform/os/Files.h"
#include "platform/os/MmTime.h"
#include "platform/os/Text.h"

bool CProgram::ActivateVideo() {
    std::lock_guard lock(m_csLock);
    DeactivateVideo();
    if (!HasVideo()) return false;
    std::string path = std::string(m_szDirName) + m_szVideoFile;
    // Programs made on other systems may name the file in another letter case.
    if (auto found = os::FindPathNoCase(path)) path = *found;
    const HRESULT hr =
        m_Video.Open(path.c_str(), m_bVideoEncrypted, os::TempDirectory(), timeGetTime());
    m_lVideoWidth = m_Video.Width();
    m_lVideoHeight = m_Video.Height();
    os::CopyToField(m_szVideoTempFile, std::string_view(m_Video.TempFile()));
    return SUCCEEDED(hr);
}

void CProgram::DeactivateVideo() {
    std::lock_guard lock(m_csLock);
    m_Video.Close();
    m_lVideoWidth = m_Video.Width();
    m_lVideoHeight = m_Video.Height();
    m_szVideoTempFile[0] = '\0';
}

void CProgram::StartVideo() {
    std::lock_guard lock(m_csLock);
    if (!m_bAutoPlaying) m_Video.Run();
}

void CProgram::StopVideo() {
    std::lock_guard lock(m_csLock);
    m_Video.Pause();
    PreRoll();
}

void CProgram::RefreshVideo() {
    std::lock_guard lock(m_csLock);
    m_Video.Refresh();
}

bool CProgram::VideoPlaying() {
    std::lock_guard lock(m_csLock);
    return m_Video.Playing();
}

void CProgram::PreRoll() {
    std::lock_guard lock(m_csLock);
    m_Video.Cue(m_fVideoStart);
}

// The song's steps: they only queue work for the player, so the work loop that
// makes them never waits on the video.
void CProgram::CueVideo(VideoCue cue) {
    std::lock_guard lock(m_csLock);
    switch (cue) {
        case VideoCue::Run:
            StartVideo();
            break;
        case VideoCue::Pause:
            m_Video.Pause();
            break;
        case VideoCue::Rewind:
            PreRoll();
            break;
    }
}
