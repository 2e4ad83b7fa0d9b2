#include <new>

#include "document/Program.h"
#include "include/QV_BackEnd.h"
#include "platform/os/Text.h"

namespace QV_BackEnd {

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
    if (!m_prog) return {};
    try {
        return os::Utf8ToUtf16(m_prog->GetName());
    } catch (...) {
        return {};
    }
}

std::u16string MProgram::GetDirName() {
    if (!m_prog) return {};
    try {
        return os::Utf8ToUtf16(m_prog->GetDirName());
    } catch (...) {
        return {};
    }
}

bool MProgram::Editing() {
    return m_prog && m_prog->Editing();
}

void MProgram::SetEditing(bool bEditing) {
    if (m_prog) m_prog->SetEditing(bEditing);
}

}  // namespace QV_BackEnd
