/*
 * Stores a region's texts in fixed fields, counts the live regions and passes the program on to
 * each region of a list.
 */
#include "engine/Region.h"

#include "platform/os/Text.h"

std::atomic<LONG> CRegion::m_slAllocated{0};

CRegion::CRegion() {
    ++m_slAllocated;
    os::CopyToField(m_szName, "No Section");
}

CRegion::~CRegion() {
    --m_slAllocated;
}

void CRegion::SetName(const char* psz) {
    os::CopyToField(m_szName, psz);
}
void CRegion::SetTitle(const char* psz) {
    os::CopyToField(m_szTitle, psz);
}
void CRegion::SetComment(const char* psz) {
    os::CopyToField(m_szComment, psz);
}

// The copy is built through the constructor, so it is counted too. If its segments cannot be
// copied, it is freed and null is returned.
std::unique_ptr<CRegion> CRegion::CreateCopy() const {
    auto p = std::make_unique<CRegion>();
    p->SetName(m_szName);
    p->SetTitle(m_szTitle);
    p->SetComment(m_szComment);
    if (!p->m_SegmentList.Copy(m_SegmentList)) return nullptr;
    return p;
}

void CRegionList::SetProgram(CProgram* pProgram) {
    for (CRegion* p = GetHead(); p; p = p->GetNext()) p->SetProgram(pProgram);
}
