#pragma once
// The song of a program: which section plays, since when, and the moves from
// section to section that restart the synchronised beams. Runs under the
// program lock (re-entrant): beams call in while they are broken, the work
// cycle while it advances.
#include "engine/BeamProgram.h"
#include "platform/music/DMusicTypes.h"

class CSection;

class CSong {
public:
    explicit CSong(IBeamProgram& program) : m_program(program) {}
    CSong(const CSong&) = delete;
    CSong& operator=(const CSong&) = delete;

    // A stopped song without an advance (a cleared program).
    void Reset();
    void CalcSongLength();
    MUSIC_TIME GetSongLength() const { return m_mtSongLength; }

    // From the section holding the song offset; true when a song now plays.
    bool StartSong(MUSIC_TIME mtStartTime, MUSIC_TIME mtOffset);
    // The song just started counts from a later time: its master was placed there.
    void MoveStart(MUSIC_TIME mtStartTime);
    bool StopSong(MUSIC_TIME mtStopTime);
    // Every beam plays its ending segment.
    bool EndSong(MUSIC_TIME mtEndTime);
    // Every synchronised playing beam restarts with the song.
    bool SyncSong(MUSIC_TIME mtTime);
    bool AdvanceSong(MUSIC_TIME mtTime);
    // Remembers which beams play; the running section's index in the list.
    LONG PauseSong(bool bStop);
    bool ContinueSong(LONG nPosition);
    // The work cycle's part: moves on once the horizon (the queue time and a
    // little more) reaches a requested advance or the section's end. A primary
    // segment can start no earlier than the queue time: moved on only once the
    // boundary had passed, the master would restart late at every section.
    void Work(MUSIC_TIME mtQueue, MUSIC_TIME mtHorizon);
    // How far ahead of the queue time a boundary is taken: two work cycles.
    static constexpr LONG kHorizonMs = 10;

    CSection* GetRunningSection(MUSIC_TIME mtTime) const;
    // The ordinary section holding a song time (taken modulo the song's length).
    CSection* GetSection(MUSIC_TIME mtSongTime) const;
    void SetAdvance(MUSIC_TIME mtTime) { m_mtAdvance = mtTime; }
    MUSIC_TIME GetAdvance() const { return m_mtAdvance; }

    CSection* GetCurrentSection() const { return m_pCurrentSection; }
    CSection* GetPrevSection() const { return m_pPrevSection; }
    MUSIC_TIME GetSectionStart() const { return m_mtSectionStart; }
    MUSIC_TIME GetSongStart() const { return m_mtSongStart; }
    MUSIC_TIME GetLastWork() const { return m_mtLastWork; }
    bool IsPlaying() const { return m_bSongPlaying; }

private:
    // The first ordinary section after p, searching on from the head once.
    CSection* NextOrdinary(const CSection* p) const;
    void AdvanceAll(MUSIC_TIME mtTime, bool fContinue);

    // Thread notes:
    //   m_program           fixed at construction.
    //   every other field   under the program lock: host calls, beams while they
    //                       are broken, the work cycle.
    IBeamProgram& m_program;
    CSection* m_pCurrentSection = nullptr;
    CSection* m_pPrevSection = nullptr;
    MUSIC_TIME m_mtAdvance = 0;  // 0: none requested
    MUSIC_TIME m_mtSectionStart = 0;
    MUSIC_TIME m_mtSongStart = 0;
    MUSIC_TIME m_mtLastWork = 0;
    MUSIC_TIME m_mtSongLength = 0;
    bool m_bSongPlaying = false;
};
