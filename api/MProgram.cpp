#include <new>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/Text.h"

namespace QV_BackEnd {
namespace {

// One of the program's texts for the host; empty without a program.
std::u16string HostText(const CProgram* pProgram, const char* (CProgram::*get)() const) {
    if (!pProgram) return {};
    try {
        return os::Utf8ToUtf16((pProgram->*get)());
    } catch (...) {
        return {};
    }
}

}  // namespace

MProgram::MProgram() {
    try {
        m_prog = std::make_unique<CProgram>();
    } catch (...) {
        m_prog.reset();  // every operation then finds nothing
    }
}

MProgram::~MProgram() {
    Dispose();
}

void MProgram::Dispose() {
    try {
        m_prog.reset();
    } catch (...) {
    }
}

bool MProgram::Load(const std::u16string& sFullName, const std::u16string& sRelName) {
    if (!m_prog) return false;
    try {
        return m_prog->Load(os::Utf16ToUtf8(sFullName).c_str(), os::Utf16ToUtf8(sRelName).c_str());
    } catch (...) {
        return false;
    }
}

std::u16string MProgram::GetName() {
    return HostText(m_prog.get(), &CProgram::GetName);
}

std::u16string MProgram::GetDirName() {
    return HostText(m_prog.get(), &CProgram::GetDirName);
}

bool MProgram::Editing() {
    return m_prog && m_prog->Editing();
}

void MProgram::SetEditing(bool bEditing) {
    if (m_prog) m_prog->SetEditing(bEditing);
}

// Recording of the performance.

uint32_t MProgram::GetRecordState() {
    return m_prog ? m_prog->GetRecordState() : 0;
}

bool MProgram::StartRecording() {
    if (!m_prog || !m_prog->SetRecordFileName("record.wav")) return false;
    m_prog->StartRecording();
    return true;
}

void MProgram::StopRecording() {
    if (m_prog) m_prog->StopRecording();
}

void MProgram::DoRecord() {
    if (m_prog) m_prog->DoRecord();
}

void MProgram::StartPlayback() {
    if (m_prog) m_prog->StartPlayback();
}

void MProgram::StopPlayback() {
    if (m_prog) m_prog->StopPlayback();
}

bool MProgram::HaveRecordFile() {
    return m_prog && m_prog->GetRecordFileName()[0] != 0;
}

std::u16string MProgram::GetRecordFileName() {
    return HostText(m_prog.get(), &CProgram::GetRecordFileName);
}

// --- companion video -------------------------------------------------------

namespace {

// One part of the video window's minimum ideal size; 0 without a window or
// when the window fills nothing in.
int32_t MinVideoSize(const CProgram* pProgram, bool bWidth) {
    IVideoWindow* pWindow = pProgram ? pProgram->GetVideoWindow() : nullptr;
    if (!pWindow) return 0;
    LONG w = 0, h = 0;
    pWindow->GetMinIdealImageSize(&w, &h);
    return bWidth ? w : h;
}

}  // namespace

void MProgram::ActivateVideo() {
    if (!m_prog) return;
    try {
        m_prog->ActivateVideo();
    } catch (...) {
        m_prog->DeactivateVideo();  // out of memory on the way: nothing stays half open
    }
}

void MProgram::DeactivateVideo() {
    if (m_prog) m_prog->DeactivateVideo();
}

bool MProgram::HasVideo() {
    return m_prog && m_prog->HasVideo();
}

bool MProgram::VideoEncrypted() {
    return m_prog && m_prog->VideoEncrypted();
}

void MProgram::SetVideoEncrypted(bool bEncrypted) {
    if (m_prog) m_prog->SetVideoEncrypted(bEncrypted);
}

int32_t MProgram::GetPreferredVideoWidth() {
    return m_prog ? m_prog->VideoPreferredWidth() : CVideo::kDefaultWidth;
}

int32_t MProgram::GetPreferredVideoHeight() {
    return m_prog ? m_prog->VideoPreferredHeight() : CVideo::kDefaultHeight;
}

int32_t MProgram::GetMinVideoSizeWidth() {
    return MinVideoSize(m_prog.get(), true);
}

int32_t MProgram::GetMinVideoSizeHeight() {
    return MinVideoSize(m_prog.get(), false);
}

void MProgram::SetVideoOwner(uint32_t dwHWnd, int32_t nWidth, int32_t nHeight) {
    OutputDebugStringA("SetVideoOwner.....");
    IVideoWindow* pWindow = m_prog ? m_prog->GetVideoWindow() : nullptr;
    if (!pWindow) return;
    pWindow->put_MessageDrain(dwHWnd);
    pWindow->put_Owner(dwHWnd);
    pWindow->put_WindowStyle(WS_CHILD);
    pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
    pWindow->put_Visible(1);
}

void MProgram::ResizeVideo(int32_t nWidth, int32_t nHeight) {
    if (IVideoWindow* pWindow = m_prog ? m_prog->GetVideoWindow() : nullptr)
        pWindow->SetWindowPosition(0, 0, nWidth, nHeight);
}

void MProgram::RefreshVideo() {
    if (m_prog) m_prog->RefreshVideo();
}

bool MProgram::VideoPlaying() {
    return m_prog && m_prog->VideoPlaying();
}

}  // namespace QV_BackEnd
