/*
 * Moves the song through its ordinary sections and tells the beams of each move. While a song
 * plays, Work watches for a requested advance or the section's end and calls AdvanceSong, which
 * picks the next section and then passes the time to the beams. Several moves call one another
 * with the program lock already held, so they rely on its being re-entrant. PauseSong returns a
 * list index that ContinueSong takes back.
 */
#include "engine/Song.h"

#include <cstdint>
#include <mutex>

#include "audio/Audio.h"
#include "engine/Beam.h"
#include "engine/PlayTrace.h"
#include "engine/Section.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/os/DebugTrace.h"

void CSong::Reset() {
    m_pCurrentSection = nullptr;
    m_pPrevSection = nullptr;
    m_mtAdvance = 0;
    m_mtSectionStart = 0;
    m_mtSongStart = 0;
    m_mtLastWork = 0;
    m_bSongPlaying = false;
}

void CSong::CalcSongLength() {
    m_mtSongLength = m_program.GetSectionList().CalcSongLength();
}

CSection* CSong::NextOrdinary(const CSection* p) const {
    const CSectionList& list = m_program.GetSectionList();
    // Without p this loop is skipped. When p is the only ordinary section, the second loop comes
    // round to p itself.
    for (CSection* q = p ? p->GetNext() : nullptr; q; q = q->GetNext())
        if (!q->IsSpecialSection()) return q;
    for (CSection* q = list.GetHead(); q; q = q->GetNext())
        if (!q->IsSpecialSection()) return q;
    return nullptr;
}

CSection* CSong::GetRunningSection(MUSIC_TIME mtTime) const {
    std::lock_guard lock(m_program.GetLock());
    if (!m_pCurrentSection) return nullptr;
    // A requested advance already due is answered with the section it leads to, although
    // AdvanceSong has not moved there yet.
    if (m_mtAdvance != 0 && m_mtAdvance <= mtTime) return NextOrdinary(m_pCurrentSection);
    return m_pCurrentSection;
}

CSection* CSong::GetSection(MUSIC_TIME mtSongTime) const {
    std::lock_guard lock(m_program.GetLock());
    std::int64_t t = mtSongTime;
    // With a length of 36864, time 40000 becomes 3136. A negative time keeps its sign and is
    // caught by the start test below.
    if (m_mtSongLength != 0) t %= m_mtSongLength;
    for (CSection* p = m_program.GetSectionList().GetHead(); p; p = p->GetNext()) {
        if (p->IsSpecialSection()) continue;
        // The first test catches a time inside a special section: with "Default" from 0 to 12288
        // and the next section after it, time 100 gives that next section. A time inside a closing
        // "Ending" finds none.
        if (p->GetStart() > t || std::int64_t{p->GetStart()} + p->GetLength() > t) return p;
    }
    return nullptr;
}

void CSong::AdvanceAll(MUSIC_TIME mtTime, bool fContinue) {
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext())
        p->BeamAdvance(mtTime, fContinue);
}

bool CSong::StartSong(MUSIC_TIME mtStartTime, MUSIC_TIME mtOffset) {
    std::lock_guard lock(m_program.GetLock());
    m_mtSongStart = mtStartTime;
    if (m_bSongPlaying) StopSong(mtStartTime);
    m_pPrevSection = m_pCurrentSection;
    m_pCurrentSection = GetSection(mtOffset);
    if (m_pCurrentSection) {
        m_mtSectionStart = mtStartTime;
        // The offset only chooses the section, which then plays from its beginning. A section at
        // 12288 started at 20000 puts the song's zero at 7712.
        m_mtSongStart = mtStartTime - m_pCurrentSection->GetStart();
        m_bSongPlaying = true;
        m_mtAdvance = 0;
    }
    if (!m_program.AutoPlaying()) m_program.CueVideo(IBeamProgram::VideoCue::Run);
    if (m_bSongPlaying) {
        PlayEvent e;
        e.kind = PlayEvent::SongStart;
        e.pszSection = m_pCurrentSection->GetName();
        e.mtAt = mtStartTime;
        TracePlay(m_program.GetPerformance(), e);
    }
    return m_bSongPlaying;
}

void CSong::MoveStart(MUSIC_TIME mtStartTime) {
    std::lock_guard lock(m_program.GetLock());
    if (!m_bSongPlaying) return;
    const MUSIC_TIME mtShift = mtStartTime - m_mtSectionStart;
    m_mtSectionStart += mtShift;
    m_mtSongStart += mtShift;
    PlayEvent e;
    e.kind = PlayEvent::SongStart;
    e.pszSection = m_pCurrentSection->GetName();
    e.mtAt = mtStartTime;
    TracePlay(m_program.GetPerformance(), e);
}

bool CSong::StopSong(MUSIC_TIME mtStopTime) {
    std::lock_guard lock(m_program.GetLock());
    if (m_pCurrentSection) AdvanceAll(mtStopTime, false);
    bool bWasPlaying = m_bSongPlaying;
    m_bSongPlaying = false;
    m_mtSongStart = 0;
    m_pCurrentSection = nullptr;
    m_pPrevSection = nullptr;
    m_program.CueVideo(IBeamProgram::VideoCue::Pause);
    m_program.CueVideo(IBeamProgram::VideoCue::Rewind);
    if (bWasPlaying) {
        PlayEvent e;
        e.kind = PlayEvent::SongStop;
        e.mtAt = mtStopTime;
        TracePlay(m_program.GetPerformance(), e);
    }
    return true;
}

bool CSong::EndSong(MUSIC_TIME mtEndTime) {
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext())
        p->PlayEnding(mtEndTime);
    return true;
}

bool CSong::SyncSong(MUSIC_TIME mtTime) {
    std::lock_guard lock(m_program.GetLock());
    AdvanceAll(mtTime, true);
    return true;
}

bool CSong::AdvanceSong(MUSIC_TIME mtTime) {
    std::lock_guard lock(m_program.GetLock());
    const CSectionList& list = m_program.GetSectionList();
    m_mtAdvance = 0;
    m_pPrevSection = m_pCurrentSection;
    CSection* p = m_pCurrentSection ? m_pCurrentSection->GetNext() : nullptr;
    bool bWrapped = false;
    if (m_pCurrentSection) {
        // Searches to the end and then once more from the head, so a list of special sections
        // alone ends with null and stops the song. From B in Default, A, B, Ending it passes
        // Ending, wraps, skips Default and takes A.
        for (;;) {
            if (!p) {
                if (bWrapped) break;
                bWrapped = true;
                p = list.GetHead();
                continue;
            }
            if (!p->IsSpecialSection()) break;
            p = p->GetNext();
        }
    }
    m_pCurrentSection = p;
    if (bWrapped) {
        m_program.CueVideo(IBeamProgram::VideoCue::Pause);
        m_program.CueVideo(IBeamProgram::VideoCue::Rewind);
        OutputDebugStringA("AdvanceSong, restart --> preroll\n");
        if (!m_program.AutoPlaying()) m_program.CueVideo(IBeamProgram::VideoCue::Run);
    }
    if (m_pCurrentSection) m_mtSectionStart = mtTime;
    m_bSongPlaying = m_pCurrentSection != nullptr;
    PlayEvent e;
    e.kind = PlayEvent::Advance;
    e.pszSection = m_pCurrentSection ? m_pCurrentSection->GetName() : nullptr;
    e.mtAt = mtTime;
    TracePlay(m_program.GetPerformance(), e);
    // Comes last so that the beams find the new section and its start in place.
    AdvanceAll(mtTime, true);
    return m_bSongPlaying;
}

LONG CSong::PauseSong(bool bStop) {
    std::lock_guard lock(m_program.GetLock());
    IDirectMusicPerformance8* pPerf = m_program.GetPerformance();
    if (!pPerf) return 0;
    REFERENCE_TIME rt = 0;
    MUSIC_TIME now = 0;
    pPerf->GetTime(&rt, &now);
    const CSection* s = GetRunningSection(now);
    LONG lPosition = 0;
    // Special sections count too, since ContinueSong indexes the whole list. With no running
    // section the count reaches the list's length, which ContinueSong wraps to 0.
    for (const CSection* p = m_program.GetSectionList().GetHead(); p && p != s; p = p->GetNext())
        ++lPosition;
    // Stored before StopSong reaches the beams with fContinue false.
    for (CBeam* p = m_program.GetBeamList().GetHead(); p; p = p->GetNext()) p->StorePlaying();
    if (bStop) StopSong(now);
    return lPosition;
}

bool CSong::ContinueSong(LONG nPosition) {
    std::lock_guard lock(m_program.GetLock());
    IDirectMusicPerformance8* pPerf = m_program.GetPerformance();
    if (!pPerf) return m_bSongPlaying;
    REFERENCE_TIME rtQueue = 0;
    MUSIC_TIME mtQueue = 0;
    pPerf->GetQueueTime(&rtQueue);
    pPerf->ReferenceToMusicTime(rtQueue, &mtQueue);
    const CSectionList& list = m_program.GetSectionList();
    const std::int64_t n = list.GetLength();
    if (n > 0) {
        // With 4 sections, -1 gives 3, the last, and 4 gives 0. A position of -5 leaves -1, which
        // picks no section and returns before any beam starts.
        const std::int64_t i = (n + nPosition) % n;
        CSection* pSection = i >= 0 ? list.GetAtIndex(static_cast<DWORD>(i)) : nullptr;
        m_pCurrentSection = pSection;
        if (!pSection) return m_bSongPlaying;
        StartSong(mtQueue, pSection->GetStart());
    }
    CBeamList& beams = m_program.GetBeamList();
    // Masters start in a pass of their own, before the beams that are not masters.
    for (CBeam* p = beams.GetHead(); p; p = p->GetNext())
        if (p->WasPlaying() && p->IsMaster()) p->DoStart();
    for (CBeam* p = beams.GetHead(); p; p = p->GetNext())
        if (p->RecallPlaying() && !p->IsMaster()) p->DoStart();
    return m_bSongPlaying;
}

void CSong::Work(MUSIC_TIME mtQueue, MUSIC_TIME mtHorizon) {
    if (!m_bSongPlaying || !m_pCurrentSection) {
        m_mtLastWork = 0;
        return;
    }
    if (m_mtAdvance != 0 && mtHorizon >= m_mtAdvance) {
        AdvanceSong(m_mtAdvance);
    } else {
        // Summed in 64 bits because lengths come from files. AdvanceSong gets the boundary, not
        // the horizon, so sections do not drift: start 7000 and length 12288 advance at 19288 even
        // when the horizon is already 19300.
        std::int64_t end = std::int64_t{m_pCurrentSection->GetLength()} + m_mtSectionStart;
        if (mtHorizon >= end) AdvanceSong(static_cast<MUSIC_TIME>(end));
    }
    m_mtLastWork = mtQueue;
}
