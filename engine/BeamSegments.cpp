// Which segment a beam's next start plays: the region of the section that will
// be running, and the item of that region its play count has reached.
#include <mutex>

#include "engine/Beam.h"
#include "engine/Section.h"
#include "engine/Song.h"
#include "platform/music/DMusicPerformance.h"

// Tries the focus region first, then the region named after the section running at
// m_mtSectionTime, then "Default". That time must therefore be set before the call. Changes the
// current region and play count as a side effect.
CSegment* CBeam::GetSegmentAtIndex(DWORD dwIndex) {
    CRegion* pRegion = nullptr;
    const CSection* pSection = nullptr;
    if (m_pFocusRegion) {
        pRegion = m_pFocusRegion;
        if (m_pProgram) pSection = m_pProgram->GetSectionList().Find(pRegion->GetName());
    } else if (m_Config.SyncEnabled() && m_pProgram &&
               (pSection = m_pProgram->GetSong().GetRunningSection(m_mtSectionTime))) {
        // A synchronised beam without a region for the section stays silent in it.
        pRegion = GetRegion(pSection->GetName());
    } else {
        // Reading gives every beam with regions a "Default": an empty one stands for none.
        pRegion = GetRegion("Default");
        if (!pRegion || pRegion->GetSegmentList().GetLength() == 0) {
            // If there is no "FreeRun" either, an empty "Default" stays chosen and the search
            // below ends in null.
            if (CRegion* pFree = GetRegion("FreeRun")) pRegion = pFree;
        }
    }
    if (!pRegion) return nullptr;

    LONG lVolume = m_pProgram ? m_pProgram->GetVolume() : 0;
    if (pSection) lVolume += pSection->GetVolume();

    // The play count is relative to a region, so entering another one starts again at its first
    // item.
    if (pRegion != m_pCurrentRegion) {
        m_pCurrentRegion = pRegion;
        m_dwPlayCount = 0;
        dwIndex = 0;
    } else {
        const DWORD dwTotal = pRegion->GetTotalSteps();
        dwIndex = dwTotal ? dwIndex % dwTotal : 0;
    }

    CSegment* pChosen = nullptr;
    for (CSegment* p = pRegion->GetSegmentList().GetHead(); p && !pChosen; p = p->GetNext()) {
        if (m_Config.Step) {
            // With segments of 3 and 2 steps, index 4 takes 3 off at the first and prepares step 1
            // of the second. A failed preparation gives null; no later segment is tried.
            if (p->GetStepCount() > dwIndex) {
                if (!p->PrepareToPlayStep(dwIndex)) return nullptr;
                pChosen = p;
            } else {
                dwIndex -= p->GetStepCount();
            }
        } else if (dwIndex == 0) {
            pChosen = p;
        } else {
            --dwIndex;
        }
    }
    if (pChosen) pChosen->SetExternalVolume(lVolume);
    return pChosen;
}

CSegment* CBeam::GetNextSegment() {
    const bool bPauseType = !IsSlave() && m_Config.Pauses();
    // While the pause point lies before the recorded length, the item before the play count is
    // taken up again from that point.
    if (bPauseType && m_mtPausePoint < m_mtPauseLength) {
        if (CSegment* pSeg = GetSegmentAtIndex(m_dwPlayCount - 1)) {
            if (pSeg->GetSegment()) pSeg->GetSegment()->SetStartPoint(m_mtPausePoint);
            return pSeg;
        }
    }
    CSegment* pSeg = GetSegmentAtIndex(m_dwPlayCount);
    if (!pSeg) return nullptr;
    IDirectMusicSegment8* pEngineSeg = pSeg->GetSegment();
    // A newly chosen segment replaces the recorded length and point that the test above reads next
    // time.
    if (bPauseType && pEngineSeg) {
        pEngineSeg->GetLength(&m_mtPauseLength);
        pEngineSeg->GetStartPoint(&m_mtPausePoint);
    }
    // Needs m_mtStart already computed: start 5000 in a section begun at 3072 passes 1928.
    if (m_Config.SyncEnabled() && m_Config.FollowsSection() && m_pProgram)
        pSeg->AlignWithStart(m_mtStart - m_pProgram->GetSong().GetSectionStart());
    return pSeg;
}

// Leaves the current region and play count alone. Without an ending section it returns null even
// if the region has a segment.
CSegment* CBeam::GetEndingSegment() {
    CRegion* pRegion = GetRegion("Ending");
    if (!pRegion || !m_pProgram) return nullptr;
    std::lock_guard lock(m_pProgram->GetLock());
    const CSection* pSection = m_pProgram->GetSectionList().GetEnding();
    CSegment* pSeg = pRegion->GetSegmentList().GetHead();
    if (!pSection || !pSeg) return nullptr;
    pSeg->SetExternalVolume(m_pProgram->GetVolume() + pSection->GetVolume());
    return pSeg;
}
