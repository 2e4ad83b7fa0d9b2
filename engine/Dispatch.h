#pragma once
// A program's trigger positions: which beams a position holds (masters are
// broken first), the position queries, the stop of all beams and the work
// cycle. Made on the spot by the program's operations, under its lock.
#include "engine/BeamProgram.h"
#include "platform/music/DMusicTypes.h"

class CBeam;
class CBeamList;

class CDispatch {
public:
    explicit CDispatch(IBeamProgram& program) : m_program(program) {}

    // The first master whose segment still sounds in the engine.
    static CBeam* GetMasterBeam(const CBeamList& beams);
    // Swap and the shared trigger 8 applied; false for a position outside the tables.
    static bool ResolvePosition(bool bSwapped, int& nUnit, int& nBeam);

    // The index-th beam at the position; it takes the position's trigger volume.
    CBeam* GetDisplayBeam(int nUnit, int nBeam, DWORD dwIndex);
    bool BeamOn(LONG lSource, int nUnit, int nBeam);
    bool BeamOff(LONG lSource, int nUnit, int nBeam);
    bool IsBeamPlaying(int nUnit, int nBeam);
    bool BeamPlaying(int nUnit, int nBeam);
    bool IsBeamBlocked(int nUnit, int nBeam);
    LONG GetBeamState(int nUnit, int nBeam);
    void StopAllBeams();
    void DoWork();

    // Identifier bits are one per beam, so 32 beams; files that repeat bits get twice that.
    static constexpr DWORD kMaxBeamsAtPosition = 64;

private:
    // The position's beams, masters first when asked, collected once: a break
    // that swaps the units must not change which beams the rest of it reaches.
    DWORD Collect(int nUnit, int nBeam, bool bMastersFirst, CBeam* (&apBeams)[kMaxBeamsAtPosition]);
    template <class F>
    bool Any(int nUnit, int nBeam, F pred);

    IBeamProgram& m_program;
};
