// The song preparation of a program: the work is the section list's.
#include <mutex>

#include "document/Program.h"

// Each method holds the program lock for the whole of one call to a member: the song works out its
// length, the section list finds, creates, orders and times sections, and the beam list handles a
// rename.
void CProgram::CalcSongLength() {
    std::lock_guard lock(m_csLock);
    m_Song.CalcSongLength();
}

CSection* CProgram::GetSection(const char* pszName) const {
    std::lock_guard lock(m_csLock);
    return m_SectionList.Find(pszName);
}

bool CProgram::CreateDefaultSection() {
    std::lock_guard lock(m_csLock);
    return m_SectionList.CreateDefaultSection();
}

bool CProgram::CreateEndingSection() {
    std::lock_guard lock(m_csLock);
    return m_SectionList.CreateEndingSection();
}

void CProgram::FixSectionOrder() {
    std::lock_guard lock(m_csLock);
    m_SectionList.FixSectionOrder();
}

void CProgram::CalcStarts() {
    std::lock_guard lock(m_csLock);
    m_SectionList.CalcStarts();
}

// Only the beams' regions get the new name here; the section list is not touched.
void CProgram::RenameSection(const char* pszOldName, const char* pszNewName) {
    std::lock_guard lock(m_csLock);
    m_BeamList.RenameSection(pszOldName, pszNewName);
}
