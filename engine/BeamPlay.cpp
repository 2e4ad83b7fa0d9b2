// A beam broken, released, moved by the song and worked: what it starts, when,
// into which voice slot, and when it stops. Everything here runs under the
// program lock.
#include <algorithm>
#include <cstdint>

#include "engine/Beam.h"
#include "engine/Dispatch.h"
#include "engine/PlayTrace.h"
#include "engine/Section.h"
#include "engine/Song.h"
#include "platform/music/DMusicPerformance.h"

namespace {

// Pulsed beams use this fixed delay; one-shot, song advance and swap take TriggerDebounce from the
// configuration.
constexpr DWORD kPulseDebounceMs = 66;
constexpr MUSIC_TIME kLateStartClocks = 100;
// Counts the passes after the first, so a looped break plays at most ten.
constexpr DWORD kMaxLoopCopies = 9;

// The triggers whose voice slots rotate; the others always use slot 0.
bool RotatesSlots(LONG lTrigger) {
    return lTrigger == TriggerPulsed || lTrigger == TriggerOneShot || lTrigger == TriggerLooped;
}

// Where the engine placed a state (a late start moves it); the asked time otherwise.
MUSIC_TIME StartOf(IDirectMusicSegmentState* pState, MUSIC_TIME mtAsked) {
    // The asked time is the starting value, so it is what a null state returns.
    MUSIC_TIME mt = mtAsked;
    if (pState) pState->GetStartTime(&mt);
    return mt;
}

}  // namespace

// lSource is a bit mask of what breaks the beam. Starting work is done only when no source held it
// before. With BeamOn(1) then BeamOn(2), the first returns true and the second only adds its bit,
// giving state 3 and false. A source already held, or 0, returns false at once.
bool CBeam::BeamOn(LONG lSource) {
    const DWORD dwSource = static_cast<DWORD>(lSource);
    if ((dwSource & ~m_dwState) == 0) return false;
    if (m_dwState == 0) {
        m_bBlocked = true;
        CalcStartTrigger();
        CalcStartTime();
        CSong* pSong = m_pProgram ? &m_pProgram->GetSong() : nullptr;
        // Read before the cases below call DebounceButton, so this break is measured against the
        // previous one.
        const bool bDebounced = m_mtStartTrigger <= m_mtDebounce;
        switch (m_Config.Trigger) {
            case TriggerStartStop:
            case TriggerStartPause:
            case TriggerMomentaryStop:
            case TriggerMomentaryPause:
                if (m_bPlaying) {
                    // This break is what stops it.
                    m_mtStopTrigger = m_mtStartTrigger;
                    // The stop uses the start time just calculated for this break, so CalcStopTime
                    // is not needed.
                    m_mtStop = m_mtStart;
                    DoStop();
                    // A master takes the song with it. Only the start/stop trigger also ends the
                    // song; the other three just stop it.
                    if (IsMaster() && pSong) {
                        pSong->StopSong(m_mtStop);
                        if (m_Config.Trigger == TriggerStartStop) pSong->EndSong(m_mtStop);
                    }
                } else if (IsMaster()) {
                    // While this is set, BeamAdvance returns early, so song moves made during the
                    // start cannot start this beam a second time.
                    m_bStartingSong = true;
                    const MUSIC_TIME mtAsked = m_mtStart;
                    if (pSong) pSong->StartSong(m_mtStart, 0);
                    DoStart();
                    // Placed later than asked: the sections count from where it sounds.
                    if (pSong && m_mtStart != mtAsked) pSong->MoveStart(m_mtStart);
                    // Set even if DoStart found nothing to play: the song is running, and the
                    // master's next break has to be able to stop it.
                    m_bPlaying = true;
                    if (pSong) pSong->SyncSong(m_mtStart);
                    m_bStartingSong = false;
                } else {
                    m_bPlaying = DoStart();
                    const CSection* pCurrent = pSong ? pSong->GetCurrentSection() : nullptr;
                    // A slave with nothing to play in this section still counts as playing,
                    // because BeamAdvance skips beams that do not, and it could then not join at
                    // the next section.
                    if (IsSlave() && pCurrent && !pCurrent->IsEnding()) m_bPlaying = true;
                }
                break;
            case TriggerPulsed:
                DebounceButton(kPulseDebounceMs);
                // Two pulses are started at once, the second at its own later time, so the train
                // does not depend on how soon the next work cycle comes. BeamWork goes on from the
                // m_mtStart left here. The playing flag follows the first pulse alone.
                m_bPlaying = DoStart();
                CalcSecondPulseStartTime();
                DoStart();
                EnforcePolyphony();
                break;
            case TriggerOneShot:
                // A debounced break starts nothing, but its source is still recorded below and
                // needs a BeamOff.
                if (bDebounced) break;
                DebounceButton(m_Config.TriggerDebounce);
                m_bPlaying = DoStart();
                break;
            case TriggerSongAdvance:
                if (bDebounced) break;
                DebounceButton(m_Config.TriggerDebounce);
                // The song gets the calculated start time; only then is m_mtStart replaced by the
                // queue time for the beam's own segment. In the other order the song would advance
                // at the wrong time.
                if (pSong) pSong->SetAdvance(m_mtStart);
                m_mtStart = QueueMusicTime();
                m_mtSectionTime = m_mtStart;
                m_bPlaying = DoStart();
                break;
            case TriggerSwapSounds:
                // While the program is being edited, the break leaves the swap state unchanged.
                if (bDebounced || !m_pProgram || m_pProgram->Editing()) break;
                DebounceButton(m_Config.TriggerDebounce);
                m_pProgram->SetSwappedBeams(!m_pProgram->AreBeamsSwapped());
                break;
            case TriggerLooped:
                m_bPlaying = DoStart();
                break;
            case TriggerStopLoops:
                if (!m_pProgram) break;
                for (CBeam* p = m_pProgram->GetBeamList().GetHead(); p; p = p->GetNext())
                    if (p->m_Config.Trigger == TriggerLooped) p->DoStop();
                break;
            default:
                break;
        }
    }
    m_dwState |= dwSource;
    // True only for the source that found the beam unbroken.
    return m_dwState == dwSource;
}

// The source is ignored: one release clears the whole mask, even if several sources had broken the
// beam. Start/stop, start/pause and looped beams play on after it.
bool CBeam::BeamOff(LONG) {
    m_dwState = 0;
    m_bBlocked = false;
    CalcStopTrigger();
    CalcStopTime();
    switch (m_Config.Trigger) {
        case TriggerMomentaryStop:
        case TriggerMomentaryPause:
            if (m_bPlaying && !IsMaster()) DoStop();  // a master stops with its next break
            break;
        case TriggerPulsed:
            // Uses the stop time calculated above to withdraw pulses queued at or after it; those
            // already sounding finish by themselves.
            Debounce();
            m_bPlaying = false;
            break;
        case TriggerOneShot:
        case TriggerSongAdvance:
            m_bPlaying = false;
            break;
        default:
            break;
    }
    return true;
}

// Stops the beam now, without regard to any grid, and clears the held state as if it had been
// released. Does nothing when the beam is neither playing nor held.
void CBeam::BeamStop() {
    if (!m_bPlaying && !m_bBlocked) return;
    m_dwState = 0;
    // Both times must be set before DoStop, which reads m_mtStop for the stop itself and for the
    // pause point.
    m_mtStopTrigger = Present(0);
    m_mtStop = m_mtStopTrigger;
    if (m_Config.FollowsSection() || m_Config.Trigger == TriggerPulsed ||
        m_Config.Trigger == TriggerOneShot || m_Config.Trigger == TriggerLooped)
        DoStop();
    // After the stop, the external notes are ended and the messages still queued are dropped.
    KillMidiNotes(0);
    m_bBlocked = false;
    m_bPlaying = false;
}

// On failure pState is null, so callers test the state and can ignore the result code. pFrom is
// the state the new one replaces; null replaces nothing.
HRESULT CBeam::PlayWithRetry(IDirectMusicSegment8* pSegment, MUSIC_TIME mtStart,
                             IDirectMusicSegmentState* pFrom,
                             ComPtr<IDirectMusicSegmentState>& pState, bool bRetry) {
    IDirectMusicPerformance8* pPerf = Performance();
    if (!pPerf || !pSegment) return E_FAIL;
    HRESULT hr = pPerf->PlaySegmentEx(pSegment, nullptr, nullptr, m_dwPlayFlags, mtStart,
                                      pState.ReleaseAndGetAddressOf(), pFrom, nullptr);
    if (FAILED(hr) && bRetry) {
        // Too late for its grid point: it sounds from the same position, just after now.
        const MUSIC_TIME mtNow =
            (m_dwPlayFlags & DMUS_SEGF_SECONDARY) ? LatencyMusicTime() : QueueMusicTime();
        hr = pPerf->PlaySegmentEx(pSegment, nullptr, nullptr, m_dwPlayFlags,
                                  mtNow + kLateStartClocks, pState.ReleaseAndGetAddressOf(), pFrom,
                                  nullptr);
    }
    if (FAILED(hr)) pState = nullptr;
    return hr;
}

// The slot stores the newer state interface, so it is queried here. A null state, or one without
// that interface, leaves the slot empty.
void CBeam::TakeSlot(DWORD k, IDirectMusicSegmentState* pState, MUSIC_TIME mtStart) {
    if (!m_pSegStates || k >= m_dwSegStates) return;
    ComPtr<IDirectMusicSegmentState8> p8;
    if (pState)
        pState->QueryInterface(IID_IDirectMusicSegmentState8, p8.ReleaseAndGetVoidAddress());
    m_pSegStates[k].SetSegState(p8.Get());
    m_pSegStates[k].SetStartTime(mtStart);
}

void CBeam::TraceStart(const CSegment& seg, DWORD k, MUSIC_TIME mtStart, MUSIC_TIME mtPoint) const {
    if (!PlayTraceEnabled()) return;
    PlayEvent e;
    e.kind = PlayEvent::Start;
    e.pBeam = this;
    e.pSegment = &seg;
    e.dwSlot = k;
    e.mtStart = mtStart;
    e.mtPoint = mtPoint;
    e.dwFlags = m_dwPlayFlags;
    e.mtTrigger = m_mtStartTrigger;
    TracePlay(Performance(), e);
}

// An equal time counts as cancelled: with a cut at 1000, a start at 1000 or 1152 is traced, one at
// 900 is not. A state whose start cannot be read is left out.
void CBeam::TraceCancel(DWORD k, IDirectMusicSegmentState* pState, MUSIC_TIME mtCut) const {
    if (!pState || !PlayTraceEnabled()) return;
    MUSIC_TIME mtStart = 0;
    if (FAILED(pState->GetStartTime(&mtStart)) || mtStart < mtCut) return;
    PlayEvent e;
    e.kind = PlayEvent::Cancel;
    e.pBeam = this;
    e.dwSlot = k;
    e.mtStart = mtStart;
    TracePlay(Performance(), e);
}

// Starts the next segment at m_mtStart, which the caller must have set. The order is fixed: choose
// the slot, prepare the segment, align it, play it, then fill the slot. Returns false without
// slots, performance or segment, or when the engine gave no state.
bool CBeam::DoStart() {
    if (!m_pSegStates || m_dwSegStates == 0 || !Performance()) return false;
    DWORD k = RotatesSlots(m_Config.Trigger) ? GetOldestSegState() : 0;
    const bool bSecondary = (m_dwPlayFlags & DMUS_SEGF_SECONDARY) != 0;
    ComPtr<IDirectMusicSegmentState> pFrom;
    // Holds its own reference, so the old state outlives the slot's release below and can be
    // handed to the engine as the one to replace. Primary starts pass none.
    if (bSecondary) pFrom = m_pSegStates[k].GetSegState();

    CSegment* pSeg = GetNextSegment();
    if (!pSeg || !pSeg->GetSegment()) return false;
    IDirectMusicSegment8* pEngineSeg = pSeg->GetSegment();
    PrepareSegment(*pSeg, &k);

    // A slave joins at the master's position instead of the beginning: a start at 7680 against a
    // master start of 6144 gives position 1536. This must come before the start point is read
    // back.
    if (IsSlave() && m_Config.FollowsSection() && m_pProgram) {
        if (const CBeam* pMaster = CDispatch::GetMasterBeam(m_pProgram->GetBeamList()))
            AlignWithMaster(pEngineSeg, m_mtStart - pMaster->GetMasterStartTime());
    }
    MUSIC_TIME mtPoint = 0;
    pEngineSeg->GetStartPoint(&mtPoint);
    // Patch changes are enabled only for a start from the beginning of the segment.
    pSeg->EnablePatchChange(mtPoint == 0);
    // The time at which position 0 would have sounded: a start at 7680 from point 1536 gives 6144.
    // Slaves measure their own position from it.
    m_mtMasterStart = m_mtStart - mtPoint;
    // Only a master that allows it may bring its segment's tempo into the song.
    pSeg->EnableTempo(IsMaster() && m_Config.AllowEmbeddedTempo);
    pSeg->SendVolume(m_Config.Volume + m_lAssignedVolume);
    pSeg->SetTimeShift(m_Config.TimeShift);

    m_pSegStates[k].Release();
    ComPtr<IDirectMusicSegmentState> pState;
    MUSIC_TIME mtStarted = m_mtStart;
    // Each pass is a play of its own, exactly m_mtLoop long and without repeats, and the passes
    // are set end to end by time.
    if (m_Config.Trigger == TriggerLooped) {
        const MUSIC_TIME L = m_mtLoop;
        pEngineSeg->SetRepeats(0);
        pEngineSeg->SetLength(L);
        pEngineSeg->SetLoopPoints(0, L);
        // Time 0 asks for the earliest start the flags allow; StartOf then reads where the engine
        // really placed it.
        PlayWithRetry(pEngineSeg, 0, pFrom.Get(), pState, false);
        // LoopRepeats 2 gives three passes in all; 20 is cut to nine copies, hence ten passes.
        const DWORD n =
            m_Config.LoopRepeats < kMaxLoopCopies ? m_Config.LoopRepeats : kMaxLoopCopies;
        // Each turn records the pass before it and then starts the next, so the last pass is
        // recorded by the common code after the branch.
        for (DWORD i = 0; i < n; ++i) {
            if (pState) TraceCancel(k, pFrom.Get(), StartOf(pState.Get(), mtStarted));
            pFrom = nullptr;
            if (pState) {
                ++m_dwPlayCount;
                TakeSlot(k, pState.Get(), mtStarted);
                TraceStart(*pSeg, k, StartOf(pState.Get(), mtStarted), mtPoint);
            }
            k = GetOldestSegState();
            if (bSecondary) pFrom = m_pSegStates[k].GetSegState();
            m_mtStart += L;
            mtStarted = m_mtStart;
            // No retry here: a pass moved to just after now would no longer join the end of the
            // one before.
            PlayWithRetry(pEngineSeg, m_mtStart, pFrom.Get(), pState, false);
        }
    } else {
        PlayWithRetry(pEngineSeg, m_mtStart, pFrom.Get(), pState, true);
        // A late start moved it: the beam's times follow the engine's.
        if (pState && StartOf(pState.Get(), m_mtStart) != m_mtStart) {
            // If 768 was asked and the engine placed the state at 1000, all three times move to
            // 1000, less the start point for the master start, so that later pulses and slaves
            // count from what is heard.
            m_mtStart = StartOf(pState.Get(), m_mtStart);
            m_mtSectionTime = m_mtStart;
            m_mtMasterStart = m_mtStart - mtPoint;
            mtStarted = m_mtStart;
        }
    }
    // The looped branch set the repeats to 0 on the segment object, which later plays use again,
    // so its own count is put back.
    pEngineSeg->SetRepeats(pSeg->GetRepeats());
    if (pState) TraceCancel(k, pFrom.Get(), StartOf(pState.Get(), mtStarted));
    pFrom = nullptr;
    if (!pState) return false;
    ++m_dwPlayCount;
    TakeSlot(k, pState.Get(), m_mtStart);
    TraceStart(*pSeg, k, StartOf(pState.Get(), mtStarted), mtPoint);
    return true;
}

// Stops each held state at m_mtStop and clears the playing flag. The slots keep their states, so
// IsPlaying can still ask the engine about them.
void CBeam::DoStop() {
    IDirectMusicPerformance8* pPerf = Performance();
    if (m_pSegStates && pPerf) {
        const bool bPause = m_Config.Pauses();
        for (DWORD i = 0; i < m_dwSegStates; ++i) {
            IDirectMusicSegmentState8* pState = m_pSegStates[i].GetSegState();
            if (!pState) continue;
            if (bPause) {
                MUSIC_TIME mtStarted = 0, mtPoint = 0;
                pState->GetStartTime(&mtStarted);
                pState->GetStartPoint(&mtPoint);
                // The position reached; a state stopped before it sounded resumes where it began.
                const std::int64_t played = std::int64_t{Present(m_mtStop)} - mtStarted;
                // A state started at 1000 from point 500 and stopped at 2500 pauses at 2000.
                // Stopped at 800, before it sounded, it stays at 500. The pausing triggers have a
                // single slot, so no other voice overwrites this.
                m_mtPausePoint = mtPoint + static_cast<MUSIC_TIME>(played > 0 ? played : 0);
            }
            // A stop time of 0 goes to the engine as it is and means at once, while the
            // calculations use Present to get a real time for it.
            pPerf->Stop(nullptr, pState, m_mtStop, 0);
            TraceCancel(i, pState, Present(m_mtStop));
        }
    }
    m_bPlaying = false;
    if (PlayTraceEnabled()) {
        PlayEvent e;
        e.kind = PlayEvent::Stop;
        e.pBeam = this;
        e.mtAt = m_mtStop;
        e.mtTrigger = m_mtStopTrigger;
        TracePlay(pPerf, e);
    }
}

// Withdraws starts that lie at or after m_mtStop, which must be up to date; earlier ones are left
// to play.
void CBeam::Debounce() {
    IDirectMusicPerformance8* pPerf = Performance();
    if (m_pSegStates) {
        for (DWORD i = 0; i < m_dwSegStates; ++i) {
            CSegState& slot = m_pSegStates[i];
            if (!slot.GetSegState() || slot.GetStartTime() < m_mtStop) continue;
            if (pPerf) pPerf->Stop(nullptr, slot.GetSegState(), 0, 0);
            // Traced before the release, because the start time is read from the state.
            TraceCancel(i, slot.GetSegState(), m_mtStop);
            slot.Release();
            // Takes back the increment DoStart made. The test guards against wrapping below 0,
            // since Reset may have zeroed the count in between.
            if (m_dwPlayCount > 0) --m_dwPlayCount;
        }
    }
    DebounceMidi();
}

// Moves a playing beam that follows the song to the new position. fContinue false stops a
// section-following beam without starting it again.
void CBeam::BeamAdvance(MUSIC_TIME mtTime, bool fContinue) {
    if (!m_bPlaying || !m_Config.SyncEnabled() || m_bStartingSong) return;
    mtTime = Present(mtTime);
    m_mtStopTrigger = mtTime;
    // The stop time comes first, as DoStop and Debounce use it to clear the old section before the
    // new start is placed.
    CalcStopTime();
    m_mtStartTrigger = mtTime;
    CalcStartTime();
    if (m_Config.FollowsSection()) {
        DoStop();
        if (fContinue) {
            DoStart();
            // DoStop cleared the flag and DoStart may find no segment in this section; the beam
            // must stay in play to be moved again later.
            m_bPlaying = true;
        }
    } else if (m_Config.Trigger == TriggerPulsed && m_bBlocked) {
        Debounce();
        DoStart();
        // As at a break, two pulses are queued: with a start at 768 and a pulse of 192, the second
        // goes to 960.
        m_mtStart += m_mtPulse;
        m_mtSectionTime = m_mtStart;
        DoStart();
        EnforcePolyphony();
    }
}

// m_mtStart is the time of the last pulse queued, and each cycle carries on from it. The MIDI
// output is served in each cycle, whatever the trigger.
void CBeam::BeamWork(REFERENCE_TIME rtNow, MUSIC_TIME mtTimeNow, MUSIC_TIME mtHorizon) {
    if (m_bBlocked && m_Config.Trigger == TriggerPulsed) {
        const std::int64_t p = m_mtPulse > 0 ? m_mtPulse : 1;
        // Pulses the latency time has already passed (a late cycle, a long pause,
        // a start at time 0) could only sound late: the train goes on from the
        // first pulse at or after now.
        const std::int64_t behind = std::int64_t{mtTimeNow} - m_mtStart;
        // With a pulse of 192, a last start at 1000 and now at 1500, two whole pulses are skipped
        // to 1384, so the loop below queues 1576. Subtracting 1 keeps a pulse that falls exactly
        // on now.
        if (behind > p) m_mtStart += static_cast<MUSIC_TIME>(((behind - 1) / p) * p);
        // Every pulse due before the next cycle is queued now, each at its own time,
        // so a pulse shorter than the cycle is not lost.
        while (std::max(mtTimeNow, mtHorizon) > m_mtStart) {
            // With the horizon at 1700, the example goes on to 1576 and 1768 and then ends. p is
            // at least 1, so the loop always moves forward.
            m_mtStart += static_cast<MUSIC_TIME>(p);
            m_mtSectionTime = m_mtStart;
            DoStart();
        }
        EnforcePolyphony();
    }
    SendDueMidi(rtNow);
}

// Plays the ending segment once at the given time. The oldest slot is used whatever the trigger,
// and neither the play count nor the playing flag changes.
void CBeam::PlayEnding(MUSIC_TIME mtTime) {
    if (!m_pSegStates || m_dwSegStates == 0 || !Performance()) return;
    CSegment* pSeg = GetEndingSegment();
    if (!pSeg || !pSeg->GetSegment()) return;
    IDirectMusicSegment8* pEngineSeg = pSeg->GetSegment();
    m_mtStart = mtTime;
    const DWORD k = GetOldestSegState();
    ComPtr<IDirectMusicSegmentState> pFrom;
    if (m_dwPlayFlags & DMUS_SEGF_SECONDARY) pFrom = m_pSegStates[k].GetSegState();
    // Without a slot, the segment keeps the channel offset it already has.
    PrepareSegment(*pSeg, nullptr);
    pSeg->SendVolume(m_Config.Volume + m_lAssignedVolume);
    pSeg->SetTimeShift(m_Config.TimeShift);
    m_pSegStates[k].Release();
    ComPtr<IDirectMusicSegmentState> pState;
    PlayWithRetry(pEngineSeg, mtTime, pFrom.Get(), pState, true);
    pEngineSeg->SetRepeats(pSeg->GetRepeats());
    pFrom = nullptr;
    if (!pState) return;
    TakeSlot(k, pState.Get(), mtTime);
    if (PlayTraceEnabled()) {
        PlayEvent e;
        e.kind = PlayEvent::Ending;
        e.pBeam = this;
        e.pSegment = pSeg;
        e.dwSlot = k;
        e.mtStart = StartOf(pState.Get(), mtTime);
        TracePlay(Performance(), e);
    }
}

void CBeam::PrepareSegment(CSegment& seg, const DWORD* pdwSlot) {
    seg.SetBeam(this);
    if (pdwSlot) {
        // Each voice of a beam with channels of its own plays in its own groups.
        std::int64_t offset = 0;
        // With GroupCount 2, slot 3 and a beam offset of 4, the voice plays from group 2 * 3 + 4 =
        // 10. Without dynamic channels the offset is set to 0, which clears one left by an earlier
        // start.
        if (m_pProgram && m_pProgram->DynamicChannels())
            offset = std::int64_t{m_Config.GroupCount} * *pdwSlot + m_dwChannelOffset;
        seg.SetChannelOffset(static_cast<DWORD>(offset));
    }
    // After the offset: the start values go where the slot's notes will.
    seg.QuickInit();
    // The tool is installed once and then stays with the segment for later starts.
    if (!seg.GetTool()) seg.InstallTool();
}

// Asks the engine about each held state, unlike Playing, which returns the beam's own flag. The
// comparison with S_OK matters: "not playing" is S_FALSE, which is also a success code.
bool CBeam::IsPlaying() const {
    IDirectMusicPerformance8* pPerf = Performance();
    if (!m_pSegStates || !pPerf) return false;
    for (DWORD i = 0; i < m_dwSegStates; ++i) {
        IDirectMusicSegmentState8* pState = m_pSegStates[i].GetSegState();
        if (pState && pPerf->IsPlaying(nullptr, pState) == S_OK) return true;
    }
    return false;
}

// The flag saved by StorePlaying is used up here, so a second call without a new store gives false
// and clears m_bPlaying.
bool CBeam::RecallPlaying() {
    m_bPlaying = m_bWasPlaying;
    m_bWasPlaying = false;
    return m_bPlaying;
}
