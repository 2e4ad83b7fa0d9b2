// The beam's and region's part in building a program's bundle.
#include "document/FileLoader.h"
#include "engine/Beam.h"
#include "engine/Region.h"

// Counts one file for each segment, repeats included, so that the count equals the AddFile calls
// made by SaveBlob: regions of 3 and 2 segments give 5.
void CBeam::PrepBlobSave(CFileLoader* pLoader) const {
    for (const CRegion* p = m_RegionList.GetHead(); p; p = p->GetNext()) p->PrepBlobSave(pLoader);
}

bool CBeam::SaveBlob(CFileLoader* pLoader) const {
    bool bOk = true;
    for (const CRegion* p = m_RegionList.GetHead(); p; p = p->GetNext())
        bOk = p->SaveBlob(pLoader) && bOk;
    return bOk;
}

void CRegion::PrepBlobSave(CFileLoader* pLoader) const {
    for (const CSegment* p = m_SegmentList.GetHead(); p; p = p->GetNext())
        pLoader->IncrementFileCount();
}

bool CRegion::SaveBlob(CFileLoader* pLoader) const {
    bool bOk = true;
    // AddFile stands left of bOk, so one failure does not keep the later files out.
    for (const CSegment* p = m_SegmentList.GetHead(); p; p = p->GetNext())
        bOk = pLoader->AddFile(p->GetFileName(), CFileLoader::kSegmentType) && bOk;
    return bOk;
}
