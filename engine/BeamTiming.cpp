// When a beam's breaks and releases sound and stop: trigger times, the start
// grid, pulses, the retrigger limit and the alignment of a slave with its master.
#include <cstdint>

#include "engine/Beam.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/ClockDomain.h"

namespace {

constexpr DWORD kAllGroups = 0xFFFFFFFFu;
constexpr DWORD kDefaultDebounceMs = 20;

}  // namespace

IDirectMusicPerformance8* CBeam::Performance() const {
    return m_pProgram ? m_pProgram->GetPerformance() : nullptr;
}

MUSIC_TIME CBeam::LatencyMusicTime() const {
    IDirectMusicPerformance8* pPerf = Performance();
    if (!pPerf) return 0;
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    pPerf->GetLatencyTime(&rt);
    pPerf->ReferenceToMusicTime(rt, &mt);
    return mt;
}

MUSIC_TIME CBeam::QueueMusicTime() const {
    IDirectMusicPerformance8* pPerf = Performance();
    if (!pPerf) return 0;
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    pPerf->GetQueueTime(&rt);
    pPerf->ReferenceToMusicTime(rt, &mt);
    return mt;
}

MUSIC_TIME CBeam::GridOffset(MUSIC_TIME mtTime, MUSIC_TIME mtQuantum) const {
    if (mtQuantum <= 1) return 0;
    // Without a time signature the grid counts from music time 0: a start is
    // never left unquantised for want of one.
    std::int64_t d = -std::int64_t{mtTime};
    DMUS_TIMESIGNATURE sig{};
    IDirectMusicPerformance8* pPerf = Performance();
    if (pPerf &&
        SUCCEEDED(pPerf->GetParam(GUID_TimeSignature, kAllGroups, 0, mtTime, nullptr, &sig)))
        d = sig.mtTime;
    const std::int64_t q = mtQuantum;
    return static_cast<MUSIC_TIME>(d - q * (d / q));
}

void CBeam::CalcStartTrigger() {
    m_mtStartTrigger =
        (m_dwPlayFlags & DMUS_SEGF_SECONDARY) ? LatencyMusicTime() : QueueMusicTime();
}

void CBeam::CalcStopTrigger() {
    m_mtStopTrigger = LatencyMusicTime();
}

void CBeam::CalcStartTime() {
    const MUSIC_TIME q = m_mtStartGrid;
    if (q <= 1) {
        m_mtStart = m_mtStartTrigger;
    } else {
        const MUSIC_TIME r = GridOffset(m_mtStartTrigger, q);
        m_mtStart = m_mtStartTrigger + r;
        if (m_Config.Trigger == TriggerLooped) {
            if (r < q / -2) m_mtStart += q;  // the nearest grid point, also a past one
        } else if (r != 0) {
            m_mtStart += q;
        }
    }
    m_mtSectionTime = m_mtStart;
}

void CBeam::CalcStopTime() {
    const MUSIC_TIME q = m_mtStartGrid;
    if (m_Config.Trigger == TriggerMomentaryPause && q > 1)
        m_mtStop = m_mtStopTrigger + q + GridOffset(m_mtStopTrigger, q);
    else
        m_mtStop = m_mtStopTrigger;
}

void CBeam::CalcSecondPulseStartTime() {
    const MUSIC_TIME p = m_mtPulse > 0 ? m_mtPulse : 1;
    MUSIC_TIME t = m_mtStart;
    if (IDirectMusicPerformance8* pPerf = Performance()) {
        REFERENCE_TIME rt = 0;
        pPerf->MusicToReferenceTime(m_mtStart, &rt);
        pPerf->ReferenceToMusicTime(rt + os::MsToTicks(m_Config.PulseDelay), &t);
    }
    if (m_Config.FreeWheel)
        m_mtStart += ((t - m_mtStart) / p + 1) * p;
    else
        m_mtStart = t + p + GridOffset(t, p);
    m_mtSectionTime = m_mtStart;
}

void CBeam::DebounceButton(DWORD dwDelayMs) {
    if (dwDelayMs == 0) dwDelayMs = kDefaultDebounceMs;
    IDirectMusicPerformance8* pPerf = Performance();
    if (!pPerf) return;
    REFERENCE_TIME rt = 0;
    pPerf->MusicToReferenceTime(m_mtStartTrigger, &rt);
    pPerf->ReferenceToMusicTime(rt + os::MsToTicks(dwDelayMs), &m_mtDebounce);
}

void CBeam::AlignWithMaster(IDirectMusicSegment8* pSegment, MUSIC_TIME mtPosition) {
    if (!pSegment) return;
    MUSIC_TIME mtLoopStart = 0, mtLoopEnd = 0;
    DWORD dwRepeats = 0;
    pSegment->GetLoopPoints(&mtLoopStart, &mtLoopEnd);
    pSegment->GetRepeats(&dwRepeats);
    if (mtLoopStart == 0 && mtLoopEnd == 0) pSegment->GetLength(&mtLoopEnd);  // the whole segment
    std::int64_t pos = mtPosition;
    const std::int64_t loop = std::int64_t{mtLoopEnd} - mtLoopStart;
    // Each pass of the loop takes the position back by one loop, as many passes
    // as repeats allow: counted at once, not walked (a file may ask for 2^32 - 1).
    if (dwRepeats != 0 && loop > 0 && pos > mtLoopEnd) {
        std::int64_t passes = (pos - mtLoopEnd + loop - 1) / loop;
        if (passes > dwRepeats) passes = dwRepeats;
        pos -= passes * loop;
        dwRepeats -= static_cast<DWORD>(passes);
    }
    pSegment->SetStartPoint(static_cast<MUSIC_TIME>(pos));
    pSegment->SetRepeats(dwRepeats);
}
