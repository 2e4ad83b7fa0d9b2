#include <new>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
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

// ---- Installation on the music engine ----

void MProgram::InitAudio(uint32_t nLatency, uint32_t nPeriod) {
    if (!m_prog) return;
    try {
        m_prog->InitAudio(nLatency, nPeriod);
    } catch (...) {
    }
}

bool MProgram::Install() {
    if (!m_prog) return false;
    try {
        return m_prog->Install();
    } catch (...) {
        return false;
    }
}

bool MProgram::Uninstall() {
    if (!m_prog) return true;
    try {
        return m_prog->Uninstall();
    } catch (...) {
        return true;
    }
}

void MProgram::Activate(bool blnActivateVideo) {
    if (!m_prog) return;
    try {
        m_prog->Activate(blnActivateVideo);
    } catch (...) {
    }
}

void MProgram::Deactivate(bool blnDeactivateVideo) {
    if (!m_prog) return;
    try {
        m_prog->Deactivate(blnDeactivateVideo);
    } catch (...) {
    }
}

}  // namespace QV_BackEnd
