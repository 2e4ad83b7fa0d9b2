#include "engine/Section.h"

#include <cstdio>

#include "platform/os/Text.h"

std::atomic<LONG> CSection::m_slAllocated{0};

CSection::CSection() {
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

void CSectionList::CalcStarts() {
    MUSIC_TIME mt = 0;
    for (CSection* p = GetHead(); p; p = p->GetNext()) {
        p->SetStart(mt);
        mt = WrapAdd(mt, p->GetLength());
    }
}
