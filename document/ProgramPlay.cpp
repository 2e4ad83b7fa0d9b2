// The program's play operations: each takes the program lock and hands on to
// the beam engine (engine/), where the work lives.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "audio/Audio.h"
#include "document/Program.h"
#include "engine/Dispatch.h"
#include "engine/MeasureText.h"
#include "engine/PlayTrace.h"
#include "engine/Tempo.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/MmTime.h"

namespace {

// SetNominalTempoBPM clamps to these two bounds, so 5 becomes 20 and 1500 becomes 999. A nominal
// tempo that RecalculateNominalTempoBPM reads from a segment is stored without them.
constexpr float kMinNominalBpm = 20.0f;
constexpr float kMaxNominalBpm = 999.0f;
// ChangeMasterVolume holds its running value between these bounds; SetMasterVolume passes on the
// value it is given.
constexpr LONG kMinMasterVolume = -3600;
constexpr LONG kMaxMasterVolume = 0;

}  // namespace

// ---- Song

bool CProgram::StartSong(MUSIC_TIME mtStartTime, MUSIC_TIME mtOffset) {
    // m_csLock has to be recursive: AutoPlay, StopPerformance and others call further locking
    // methods while they already hold it.
    std::lock_guard lock(m_csLock);
    return m_Song.StartSong(mtStartTime, mtOffset);
}

bool CProgram::StopSong(MUSIC_TIME mtStopTime) {
    std::lock_guard lock(m_csLock);
    return m_Song.StopSong(mtStopTime);
}

bool CProgram::EndSong(MUSIC_TIME mtEndTime) {
    std::lock_guard lock(m_csLock);
    return m_Song.EndSong(mtEndTime);
}

bool CProgram::SyncSong(MUSIC_TIME mtTime) {
    std::lock_guard lock(m_csLock);
    return m_Song.SyncSong(mtTime);
}

bool CProgram::AdvanceSong(MUSIC_TIME mtTime) {
    std::lock_guard lock(m_csLock);
    return m_Song.AdvanceSong(mtTime);
}

LONG CProgram::PauseSong(bool bStop) {
    std::lock_guard lock(m_csLock);
    return m_Song.PauseSong(bStop);
}

bool CProgram::ContinueSong(LONG nPosition) {
    std::lock_guard lock(m_csLock);
    return m_Song.ContinueSong(nPosition);
}

void CProgram::SetAdvance(MUSIC_TIME mtTime) {
    std::lock_guard lock(m_csLock);
    m_Song.SetAdvance(mtTime);
}

CSection* CProgram::GetRunningSection(MUSIC_TIME mtTime) const {
    return m_Song.GetRunningSection(mtTime);
}

CSection* CProgram::GetSection(MUSIC_TIME mtSongTime) const {
    return m_Song.GetSection(mtSongTime);
}

void CProgram::ClocksToMBC(MUSIC_TIME mtTime, char* pszText, bool fOffset) {
    std::lock_guard lock(m_csLock);
    ::ClocksToMBC(m_dwBeatsPerMeasure, m_dwBeatUnit, mtTime, pszText, fOffset);
}

bool CProgram::MBCToClocks(const char* pszText, MUSIC_TIME* pmtTime, bool fOffset) {
    std::lock_guard lock(m_csLock);
    // The leading :: reaches the free function. Unqualified, the name would find this member,
    // whose parameters don't match.
    return ::MBCToClocks(m_dwBeatsPerMeasure, m_dwBeatUnit, pszText, pmtTime, fOffset);
}

// ---- Tempo and volume

void CProgram::SetMasterTempo(float fTempo) {
    float fControl = 0.0f;
    if (!tempo::LimitControl(fTempo, &fControl)) return;  // NaN: nothing to apply
    // The control is kept even when m_bUseTempo is off; the factor then stays at 1, so the
    // performance runs at its base tempo.
    m_fTempo = fControl;
    float fFactor = 1.0f;
    if (m_bUseTempo) {
        m_fTempoRange = tempo::LimitRange(m_fTempoRange, tempo::kMaxRange);
        fFactor = tempo::Factor(m_fTempoRange, m_fTempo);
    }
    std::lock_guard lock(m_csLock);
    IDirectMusicPerformance8* pPerf = GetPerformance();
    if (m_pAudio) tempo::SetMasterFactor(pPerf, fFactor);
    // Called in both cases: without the pitch lock the 1.0 replaces a factor that an earlier call
    // may have left on the buffers.
    tempo::SetBufferFrequencies(m_pAudioPath.Get(), m_bLockPitch ? fFactor : 1.0f);
    if (PlayTraceEnabled()) {
        PlayEvent e;
        e.kind = PlayEvent::Tempo;
        e.fFactor = fFactor;
        // Read after SetMasterFactor, because GetTempoBPM multiplies by the factor the performance
        // holds at that moment.
        e.fBpm = GetTempoBPM();
        TracePlay(pPerf, e);
    }
}

void CProgram::GetSongClock(SongClock* pClock) {
    if (!pClock) return;
    std::lock_guard lock(m_csLock);
    *pClock = SongClock{};
    // The meter comes from the program itself, so it is filled in even without a performance; the
    // other fields then keep their defaults.
    pClock->dwBeatsPerMeasure = m_dwBeatsPerMeasure;
    pClock->dwBeatUnit = m_dwBeatUnit;
    IDirectMusicPerformance8* pPerf = GetPerformance();
    if (!pPerf) return;
    MUSIC_TIME mtNow = 0;
    // One call gives both clocks for the same instant, so rtNow and the music time behind
    // mtSinceStart belong together.
    pPerf->GetTime(&pClock->rtNow, &mtNow);
    pClock->dQuarterBpm = GetTempoBPM();
    pClock->bPlaying = m_Song.IsPlaying();
    // Music time counted from the song's start: now at 5000 with a start at 3000 gives 2000. A
    // stopped song reports 0.
    pClock->mtSinceStart = pClock->bPlaying ? mtNow - m_Song.GetSongStart() : 0;
}

void CProgram::SetTempoRange(float fRange) {
    m_fTempoRange = tempo::LimitRange(fRange, m_fTempoRange);
}

float CProgram::GetTempoRange() {
    m_fTempoRange = tempo::LimitRange(m_fTempoRange, tempo::kMaxRange);
    return m_fTempoRange;
}

float CProgram::GetTempoBPM() const {
    IDirectMusicPerformance8* pPerf = GetPerformance();
    // The tempo as heard is the base times the master factor: 120 with a factor of 1.5 gives 180.
    return static_cast<float>(tempo::BaseTempo(pPerf) * tempo::MasterFactor(pPerf));
}

void CProgram::SetTempoBPM(float fTempoBPM) {
    if (!m_bUseTempo) return;
    // A tempo of 0, below or NaN has no logarithm to steer to.
    if (!std::isfinite(fTempoBPM) || fTempoBPM <= 0.0f) return;
    // SetMasterTempo takes a control value, not a tempo, so the target is turned into one. The
    // ratio to the base goes through log2 and is divided by the range: 60 against a base of 120
    // gives 0.5, then -1, so the control is -1 / range. A target equal to the base gives 0.
    const double base = tempo::BaseTempo(GetPerformance());
    const float quotient = fTempoBPM / static_cast<float>(base);
    const float x = std::log2(quotient);
    const float fRange = GetTempoRange();
    SetMasterTempo(x / fRange);
}

bool CProgram::PlayTempo(double dbTempo) {
    std::lock_guard lock(m_csLock);
    // Having no audio or no path to play into counts as success. This comes before the range
    // check, so even an unplayable tempo returns true here.
    if (!m_pAudio || !m_pAudioPath) return true;
    if (!tempo::IsPlayableBpm(dbTempo)) return false;
    const bool bOk = tempo::PlayTempo(GetPerformance(), m_pAudioPath.Get(), dbTempo);
    if (bOk && PlayTraceEnabled()) {
        PlayEvent e;
        e.kind = PlayEvent::Tempo;
        e.fFactor = tempo::MasterFactor(GetPerformance());
        // PlayTempo sets the base tempo, so the trace applies the master factor to show the
        // resulting one: 100 with a factor of 1.2 is traced as 120.
        e.fBpm = static_cast<float>(dbTempo * e.fFactor);
        TracePlay(GetPerformance(), e);
    }
    return bOk;
}

float CProgram::GetNominalTempoBPM() {
    const double base = tempo::BaseTempo(GetPerformance());
    // 0 stands for "not known yet" and starts a search. If that finds nothing, the base tempo is
    // returned but not stored, so the next call searches again.
    if (m_fNominalBPM == 0.0f) RecalculateNominalTempoBPM();
    return m_fNominalBPM != 0.0f ? m_fNominalBPM : static_cast<float>(base);
}

void CProgram::SetNominalTempoBPM(float fTempoBPM) {
    if (std::isnan(fTempoBPM)) return;
    m_fNominalBPM = std::clamp(fTempoBPM, kMinNominalBpm, kMaxNominalBpm);
    // The result is ignored: the nominal tempo stays stored even when it could not be played.
    PlayTempo(m_fNominalBPM);
}

// Takes the tempo from the first segment of the first start/stop beam that has a region named
// after the first ordinary section, or "Default" when there is no such section. Beams without that
// region, or with an empty one, are passed over. When no beam fits, m_fNominalBPM keeps its value.
void CProgram::RecalculateNominalTempoBPM() {
    std::lock_guard lock(m_csLock);
    const CSection* pFirst = nullptr;
    for (const CSection* p = m_SectionList.GetHead(); p && !pFirst; p = p->GetNext())
        if (!p->IsSpecialSection()) pFirst = p;
    const char* pszRegion = pFirst ? pFirst->GetName() : "Default";
    for (const CBeam* pBeam = m_BeamList.GetHead(); pBeam; pBeam = pBeam->GetNext()) {
        if (pBeam->Config().Trigger != TriggerStartStop) continue;
        const CRegion* pRegion = pBeam->GetRegion(pszRegion);
        const CSegment* pSeg = pRegion ? pRegion->GetSegmentList().GetHead() : nullptr;
        if (!pSeg) continue;
        m_fNominalBPM = tempo::SegmentTempo(pSeg->GetSegment());
        return;
    }
}

void CProgram::SetMasterVolume(LONG lVolume) {
    std::lock_guard lock(m_csLock);
    // Without audio the call changes nothing, not even the stored volume.
    if (!m_pAudio) return;
    m_lMasterVolume = lVolume;
    IDirectMusicPerformance8* pPerf = GetPerformance();
    if (pPerf) pPerf->SetGlobalParam(GUID_PerfMasterVolume, &lVolume, sizeof lVolume);
    PlayEvent e;
    e.kind = PlayEvent::MasterVolume;
    e.lValue = lVolume;
    TracePlay(pPerf, e);
}

void CProgram::ChangeMasterVolume(LONG lDelta) {
    std::lock_guard lock(m_csLock);
    // Summed in 64 bits so that a large delta cannot overflow LONG before the clamp: -3500 with
    // -300 gives -3800, which is held at -3600.
    const std::int64_t v = std::int64_t{m_lMasterVolume} + lDelta;
    m_lMasterVolume =
        static_cast<LONG>(std::clamp<std::int64_t>(v, kMinMasterVolume, kMaxMasterVolume));
    LONG lVolume = m_lMasterVolume;
    IDirectMusicPerformance8* pPerf = GetPerformance();
    if (pPerf) pPerf->SetGlobalParam(GUID_PerfMasterVolume, &lVolume, sizeof lVolume);
    PlayEvent e;
    e.kind = PlayEvent::MasterVolume;
    e.lValue = lVolume;
    TracePlay(pPerf, e);
}

void CProgram::SetBeamVolume(int nUnit, int nBeam, LONG lVolume) {
    // The getter resolves positions with the same call, so both reach the same slot, swapped or
    // not. A position that does not resolve is ignored here and reads as 0 there.
    if (CDispatch::ResolvePosition(m_bBeamsSwapped, nUnit, nBeam))
        m_alTriggerVolume[nUnit][nBeam] = lVolume;
}

LONG CProgram::GetBeamVolume(int nUnit, int nBeam) const {
    return CDispatch::ResolvePosition(m_bBeamsSwapped, nUnit, nBeam)
               ? m_alTriggerVolume[nUnit][nBeam]
               : 0;
}

// ---- Positions and dispatch

CBeam* CProgram::GetDisplayBeam(int nUnit, int nBeam, DWORD dwIndex) {
    // The dispatcher is a temporary that lives for this one call, so whatever must last between
    // calls has to be kept outside it.
    return CDispatch(*this).GetDisplayBeam(nUnit, nBeam, dwIndex);
}

bool CProgram::BeamOn(LONG lSource, int nUnit, int nBeam) {
    return CDispatch(*this).BeamOn(lSource, nUnit, nBeam);
}

bool CProgram::BeamOff(LONG lSource, int nUnit, int nBeam) {
    return CDispatch(*this).BeamOff(lSource, nUnit, nBeam);
}

bool CProgram::IsBeamPlaying(int nUnit, int nBeam) {
    return CDispatch(*this).IsBeamPlaying(nUnit, nBeam);
}

bool CProgram::BeamPlaying(int nUnit, int nBeam) {
    return CDispatch(*this).BeamPlaying(nUnit, nBeam);
}

bool CProgram::IsBeamBlocked(int nUnit, int nBeam) {
    return CDispatch(*this).IsBeamBlocked(nUnit, nBeam);
}

LONG CProgram::GetBeamState(int nUnit, int nBeam) {
    return CDispatch(*this).GetBeamState(nUnit, nBeam);
}

CBeam* CProgram::GetMasterBeam() const {
    std::lock_guard lock(m_csLock);
    return CDispatch::GetMasterBeam(m_BeamList);
}

void CProgram::StopAllBeams() {
    CDispatch(*this).StopAllBeams();
}

void CProgram::StopPerformance() {
    std::lock_guard lock(m_csLock);
    // Beams are stopped before the performance, with the lock held across both so no other locked
    // call comes between. Null segment and state make Stop end everything that is playing.
    StopAllBeams();
    if (IDirectMusicPerformance8* pPerf = GetPerformance()) pPerf->Stop(nullptr, nullptr, 0, 0);
}

void CProgram::DoWork() {
    CDispatch(*this).DoWork();
}

// The handle is only compared with the addresses of beams in the list and never dereferenced, so
// one for a beam that has left the list is not followed. No lock is taken here: callers hold it
// for as long as they use the returned pointer.
CBeam* CProgram::FindBeam(std::uintptr_t handle) const {
    if (handle == 0) return nullptr;
    for (CBeam* p = m_BeamList.GetHead(); p; p = p->GetNext())
        if (reinterpret_cast<std::uintptr_t>(p) == handle) return p;
    return nullptr;
}

bool CProgram::BeamBeamOn(std::uintptr_t beamHandle, LONG lSource) {
    std::lock_guard lock(m_csLock);
    CBeam* pBeam = FindBeam(beamHandle);
    return pBeam && pBeam->BeamOn(lSource);
}

bool CProgram::BeamBeamOff(std::uintptr_t beamHandle, LONG lSource) {
    std::lock_guard lock(m_csLock);
    CBeam* pBeam = FindBeam(beamHandle);
    return pBeam && pBeam->BeamOff(lSource);
}

// A region handle of 0 clears the focus. Any other is looked up among this beam's own regions, and
// one not found there leaves the focus as it was.
void CProgram::BeamSetFocusRegion(std::uintptr_t beamHandle, std::uintptr_t regionHandle) {
    std::lock_guard lock(m_csLock);
    CBeam* pBeam = FindBeam(beamHandle);
    if (!pBeam) return;
    if (regionHandle == 0) {
        pBeam->SetFocusRegion(nullptr);
        return;
    }
    for (CRegion* p = pBeam->GetRegionList().GetHead(); p; p = p->GetNext()) {
        if (reinterpret_cast<std::uintptr_t>(p) == regionHandle) {
            pBeam->SetFocusRegion(p);
            return;
        }
    }
}

void CProgram::AutoPlay() {
    std::lock_guard lock(m_csLock);
    if (!m_bActivated) return;
    // StartVideo does not run the video while this flag is set.
    m_bAutoPlaying = true;
    BeamOff(1, 0, 8);
    auto press = [this] {
        // Locks for itself because a scheduled press runs after AutoPlay has returned. In the
        // direct call below, the same thread already holds the lock. The lambda captures this, so
        // the program must still exist when the press comes.
        std::lock_guard lock(m_csLock);
        BeamOn(1, 0, 8);
        // Cleared after BeamOn, so a StartVideo made during the press still finds the flag set.
        m_bAutoPlaying = false;
    };
    // On the wall clock the press waits under the lock, as the work loop expects; on
    // the simulated clock only the driver moves time, so the press is made when the
    // driver's clock reaches it.
    if (os::CurrentClockKind() == os::ClockKind::Simulated &&
        m_AutoPress.Schedule(os::MsToTicks(kAutoPressMs), press))
        return;
    // Also reached on the simulated clock when Schedule returns false, so the press is still made
    // and the flag does not stay set.
    Sleep(kAutoPressMs);
    press();
}

// ---- What the beams ask

DWORD CProgram::GetPositionMask(int nUnit, int nBeam) const {
    // The indices are used as they come, without the swap handling or checking of ResolvePosition,
    // so callers must pass a valid table position.
    return m_alBeamAssign[nUnit][nBeam];
}

LONG CProgram::GetTriggerVolume(int nUnit, int nBeam) const {
    // Reads the slot directly, unlike GetBeamVolume, which resolves the position first; with the
    // beams swapped the two may answer for different slots.
    return m_alTriggerVolume[nUnit][nBeam];
}

// CueVideo, the song's video steps, is in ProgramVideo.cpp.
