/*
 * Turns a unit and trigger into beams by testing each beam's identifier bits against the
 * position's mask, then forwards breaks, releases and queries to the matches. Breaks and releases
 * first gather their beams into a fixed array, while queries walk the list one match at a time.
 * The work cycle and the general stop ignore positions and go through the whole beam list. These
 * operations hold the program lock from start to end, and nested calls rely on it being
 * re-entrant.
 */
#include "engine/Dispatch.h"

#include <mutex>

#include "engine/Beam.h"
#include "engine/PlayTrace.h"
#include "engine/Song.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/CriticalSection.h"

// Takes no lock: being static it has no program to ask, so the caller must keep the list stable.
CBeam* CDispatch::GetMasterBeam(const CBeamList& beams) {
    for (CBeam* p = beams.GetHead(); p; p = p->GetNext())
        if (p->IsMaster() && p->IsPlaying()) return p;
    return nullptr;
}

// The swap comes first and trigger 8 then forces unit 0, so swapped units still share it: unit 0,
// trigger 3 becomes unit 1, trigger 3, but trigger 8 ends on unit 0. The arguments are changed
// even when the result is false.
bool CDispatch::ResolvePosition(bool bSwapped, int& nUnit, int& nBeam) {
    if (bSwapped) nUnit = 1 - nUnit;
    if (nBeam == 8) nUnit = 0;
    return nUnit >= 0 && nUnit < IBeamProgram::kUnits && nBeam >= 0 &&
           nBeam < IBeamProgram::kTriggers;
}

// The index counts matching beams only, in list order; null marks the end, which lets a caller
// step upwards from 0.
CBeam* CDispatch::GetDisplayBeam(int nUnit, int nBeam, DWORD dwIndex) {
    std::lock_guard lock(m_program.GetLock());
    if (!ResolvePosition(m_program.AreBeamsSwapped(), nUnit, nBeam)) return nullptr;
    const DWORD dwMask = m_program.GetPositionMask(nUnit, nBeam);
    DWORD dwCount = 0;
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext()) {
        if (!(p->GetID() & dwMask)) continue;
        if (dwCount++ == dwIndex) {
            p->SetAssignedVolume(m_program.GetTriggerVolume(nUnit, nBeam));
            return p;
        }
    }
    return nullptr;
}

namespace {

// A break or release of a position, for the trace.
void TracePosition(IDirectMusicPerformance8* pPerf, PlayEvent::Kind kind, LONG lSource, int nUnit,
                   int nBeam) {
    // The unit and trigger are recorded as the caller gave them, before any swap is applied.
    if (!PlayTraceEnabled()) return;
    PlayEvent e;
    e.kind = kind;
    e.lSource = lSource;
    e.lUnit = nUnit;
    e.lTrigger = nBeam;
    TracePlay(pPerf, e);
}

}  // namespace

// The caller must hold the lock. For a list of slave A, master M, slave B, all matching, masters
// first gives M, A, B; otherwise the single pass gives A, M, B. Matches beyond the array's
// capacity are left out.
DWORD CDispatch::Collect(int nUnit, int nBeam, bool bMastersFirst,
                         CBeam* (&apBeams)[kMaxBeamsAtPosition]) {
    if (!ResolvePosition(m_program.AreBeamsSwapped(), nUnit, nBeam)) return 0;
    const DWORD dwMask = m_program.GetPositionMask(nUnit, nBeam);
    const LONG lVolume = m_program.GetTriggerVolume(nUnit, nBeam);
    DWORD n = 0;
    // First pass: the masters; second: the others (or every beam, in list order).
    for (int pass = bMastersFirst ? 0 : 1; pass < 2; ++pass) {
        for (CBeam* p = m_program.GetBeamList().GetHead(); p && n < kMaxBeamsAtPosition;
             p = p->GetNext()) {
            if (!(p->GetID() & dwMask)) continue;
            if (bMastersFirst && p->IsMaster() != (pass == 0)) continue;
            p->SetAssignedVolume(lVolume);
            apBeams[n++] = p;
        }
    }
    return n;
}

bool CDispatch::BeamOn(LONG lSource, int nUnit, int nBeam) {
    std::lock_guard lock(m_program.GetLock());
    if (!m_program.GetAudio()) return false;
    TracePosition(m_program.GetPerformance(), PlayEvent::Break, lSource, nUnit, nBeam);
    CBeam* apBeams[kMaxBeamsAtPosition];
    const DWORD n = Collect(nUnit, nBeam, true, apBeams);
    bool bAny = false;
    // The call stands left of the ||, so a beam that has already answered true does not keep the
    // later ones from being broken.
    for (DWORD i = 0; i < n; ++i) bAny = apBeams[i]->BeamOn(lSource) || bAny;
    return bAny;
}

bool CDispatch::BeamOff(LONG lSource, int nUnit, int nBeam) {
    std::lock_guard lock(m_program.GetLock());
    if (!m_program.GetAudio()) return false;
    TracePosition(m_program.GetPerformance(), PlayEvent::Release, lSource, nUnit, nBeam);
    CBeam* apBeams[kMaxBeamsAtPosition];
    const DWORD n = Collect(nUnit, nBeam, false, apBeams);
    for (DWORD i = 0; i < n; ++i) apBeams[i]->BeamOff(lSource);
    // True means that the position holds a beam, whatever the release did to it.
    return n > 0;
}

template <class F>
bool CDispatch::Any(int nUnit, int nBeam, F pred) {
    // Held across the whole loop, because each step searches the list again from its head and the
    // index would lose its meaning if the list changed in between. Beams visited up to the match
    // also take the trigger volume.
    std::lock_guard lock(m_program.GetLock());
    for (DWORD i = 0;; ++i) {
        CBeam* p = GetDisplayBeam(nUnit, nBeam, i);
        if (!p) return false;
        if (pred(*p)) return true;
    }
}

bool CDispatch::IsBeamPlaying(int nUnit, int nBeam) {
    return Any(nUnit, nBeam, [](const CBeam& b) { return b.IsPlaying(); });
}

bool CDispatch::BeamPlaying(int nUnit, int nBeam) {
    return Any(nUnit, nBeam, [](const CBeam& b) { return b.Playing(); });
}

bool CDispatch::IsBeamBlocked(int nUnit, int nBeam) {
    return Any(nUnit, nBeam, [](const CBeam& b) { return b.IsBlocked(); });
}

// Reports whether the position holds a beam at all, not whether it plays; an invalid position
// gives 0.
LONG CDispatch::GetBeamState(int nUnit, int nBeam) {
    return GetDisplayBeam(nUnit, nBeam, 0) ? 1 : 0;
}

void CDispatch::StopAllBeams() {
    std::lock_guard lock(m_program.GetLock());
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext()) p->BeamStop();
    m_program.CueVideo(IBeamProgram::VideoCue::Pause);
    m_program.CueVideo(IBeamProgram::VideoCue::Rewind);
}

// Does nothing until both audio and performance exist. The song works first, up to a horizon past
// the queue time; the beams follow, measured from the latency time.
void CDispatch::DoWork() {
    std::lock_guard lock(m_program.GetLock());
    IDirectMusicPerformance8* pPerf = m_program.GetPerformance();
    if (!m_program.GetAudio() || !pPerf) return;
    REFERENCE_TIME rtQueue = 0;
    MUSIC_TIME mtQueue = 0;
    pPerf->GetQueueTime(&rtQueue);
    pPerf->ReferenceToMusicTime(rtQueue, &mtQueue);
    MUSIC_TIME mtHorizon = mtQueue;
    // The horizon is a span in milliseconds, so it is added in reference time and then converted:
    // the same span covers more music time at a faster tempo.
    pPerf->ReferenceToMusicTime(rtQueue + os::MsToTicks(CSong::kHorizonMs), &mtHorizon);
    m_program.GetSong().Work(mtQueue, mtHorizon);
    REFERENCE_TIME rtNow = 0;
    MUSIC_TIME mtNow = 0;
    pPerf->GetLatencyTime(&rtNow);
    pPerf->ReferenceToMusicTime(rtNow, &mtNow);
    MUSIC_TIME mtPulseHorizon = mtNow;
    pPerf->ReferenceToMusicTime(rtNow + os::MsToTicks(CSong::kHorizonMs), &mtPulseHorizon);
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext())
        p->BeamWork(rtNow, mtNow, mtPulseHorizon);
}
