/*
 * Keeps the song's sections as a linked list and derives their song times from their lengths. A
 * start is stored, not worked out when asked for: after a length or the order changes, CalcStarts
 * has to run before the starts and the song length are right. Two names, Default and Ending, mark
 * special sections; FixSectionOrder puts them at the ends and recomputes the starts itself.
 */
#include "engine/Section.h"

#include <cstdio>

#include "platform/os/Text.h"

std::atomic<LONG> CSection::m_slAllocated{0};

CSection::CSection() {
    // The local copy keeps the number this constructor got, even if another thread counts
    // meanwhile.
    LONG n = ++m_slAllocated;
    std::snprintf(m_szName, sizeof m_szName, "Section %d", static_cast<int>(n));
}

CSection::~CSection() {
    --m_slAllocated;
}

void CSection::SetName(const char* pszName) {
    os::CopyToField(m_szName, pszName);
}

bool CSection::IsDefault() const {
    return os::EqualsNoCase(m_szName, "Default");
}

bool CSection::IsEnding() const {
    return os::EqualsNoCase(m_szName, "Ending");
}

std::unique_ptr<CSection> CSection::CreateCopy() const {
    auto p = std::make_unique<CSection>();
    p->SetName(m_szName);
    p->m_mtLength = m_mtLength;
    p->m_mtStart = m_mtStart;
    p->m_lVolume = m_lVolume;
    return p;
}

void CSection::Clear() {
    m_lVolume = 0;
    m_mtStart = 0;
    m_mtLength = kDefaultLength;
}

// Lengths 0, 12288 and 1 give starts 0, 0 and 12288; CalcSongLength then returns 12289.
void CSectionList::CalcStarts() {
    MUSIC_TIME mt = 0;
    for (CSection* p = GetHead(); p; p = p->GetNext()) {
        p->SetStart(mt);
        mt = WrapAdd(mt, p->GetLength());
    }
}

MUSIC_TIME CSectionList::CalcSongLength() const {
    const CSection* pLast = GetTail();
    return pLast ? WrapAdd(pLast->GetStart(), pLast->GetLength()) : 0;
}

CSection* CSectionList::Find(const char* pszName) const {
    if (!pszName) return nullptr;
    for (CSection* p = GetHead(); p; p = p->GetNext())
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

bool CSectionList::CreateDefaultSection() {
    if (GetDefault()) return false;
    // Length 0 keeps the starts of the sections behind it unchanged.
    AddHead(MakeSection("Default", 0));
    return true;
}

bool CSectionList::CreateEndingSection() {
    if (GetEnding()) return false;
    AddTail(MakeSection("Ending", 1));
    return true;
}

// Only the first match of each special name is taken out; duplicates stay among the others.
void CSectionList::FixSectionOrder() {
    std::unique_ptr<CSection> pDefault, pEnding;
    CSectionList others;
    {
        Appender rest(others);
        while (auto p = RemoveHead()) {
            if (!pDefault && p->IsDefault())
                pDefault = std::move(p);
            else if (!pEnding && p->IsEnding())
                pEnding = std::move(p);
            else
                rest.Add(std::move(p));
        }
    }
    Appender order(*this);
    if (pDefault) order.Add(std::move(pDefault));
    while (auto p = others.RemoveHead()) order.Add(std::move(p));
    if (pEnding) order.Add(std::move(pEnding));
    CalcStarts();
}
