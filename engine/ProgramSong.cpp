// The section list of a program as reading leaves it: "Default" first,
// "Ending" last, starts following the lengths.
#include <mutex>

#include "document/Program.h"
#include "platform/os/Text.h"

// The song ends where its last section ends, so the starts must be up to date first. An empty list
// gives 0.
void CProgram::CalcSongLength() {
    const CSection* pLast = m_SectionList.GetTail();
    m_mtSongLength = pLast ? WrapAdd(pLast->GetStart(), pLast->GetLength()) : 0;
}

// The first match wins and case is ignored.
CSection* CProgram::GetSection(const char* pszName) const {
    if (!pszName) return nullptr;
    for (CSection* p = m_SectionList.GetHead(); p; p = p->GetNext())
        if (os::EqualsNoCase(p->GetName(), pszName)) return p;
    return nullptr;
}

namespace {

std::unique_ptr<CSection> MakeSection(const char* pszName, MUSIC_TIME mtLength) {
    auto p = std::make_unique<CSection>();
    p->SetName(pszName);
    p->SetLength(mtLength);
    p->SetStart(0);
    p->SetVolume(0);
    return p;
}

}  // namespace

// False means the section already existed and nothing was added.
bool CProgram::CreateDefaultSection() {
    if (GetDefaultSection()) return false;
    m_SectionList.AddHead(MakeSection("Default", 0));
    return true;
}

bool CProgram::CreateEndingSection() {
    if (GetEndingSection()) return false;
    m_SectionList.AddTail(MakeSection("Ending", 1));
    return true;
}

// Empties the list and rebuilds it: A, Ending, Default, B becomes Default, A, B, Ending. Only the
// first "Default" and the first "Ending" are moved to the ends; duplicates stay among the others
// in their order.
void CProgram::FixSectionOrder() {
    std::lock_guard lock(m_csLock);
    std::unique_ptr<CSection> pDefault, pEnding;
    CSectionList others;
    {
        // The inner block ends this appender before the list it fills is drained.
        CSectionList::Appender rest(others);
        while (auto p = m_SectionList.RemoveHead()) {
            if (!pDefault && p->IsDefault())
                pDefault = std::move(p);
            else if (!pEnding && p->IsEnding())
                pEnding = std::move(p);
            else
                rest.Add(std::move(p));
        }
    }
    CSectionList::Appender order(m_SectionList);
    if (pDefault) order.Add(std::move(pDefault));
    while (auto p = others.RemoveHead()) order.Add(std::move(p));
    if (pEnding) order.Add(std::move(pEnding));
    // Comes last, because the starts depend on the new order.
    m_SectionList.CalcStarts();
}
