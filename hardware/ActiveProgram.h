#pragma once
// What the controller's work loop asks of the active program. The program
// document implements it, so that hardware/ never reaches into the document.
// Every call comes under the controller lock: from the work loop, and the
// releases of held beams also from the host's re-enumeration and unit swap.
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

class IActiveProgram {
public:
    // A break or release of a logical position (unit 0..1, trigger 0..8).
    virtual bool BeamOn(LONG lSource, int nUnit, int nBeam) = 0;
    virtual bool BeamOff(LONG lSource, int nUnit, int nBeam) = 0;
    // The volume control turned by lDelta steps.
    virtual void ChangeMasterVolume(LONG lDelta) = 0;
    // One work cycle: pulses, section advances, due MIDI.
    virtual void DoWork() = 0;
    // Whether the program's beams are swapped between the units, and whether that
    // changed since the last ask (which clears the change).
    virtual bool AreBeamsSwapped() const = 0;
    virtual bool ChangedSwapState() = 0;

    // Where the song stands, for a studio's shared transport.
    struct SongClock {
        bool bPlaying = false;
        REFERENCE_TIME rtNow = 0;     // the performance's clock
        MUSIC_TIME mtSinceStart = 0;  // music time since the song started
        double dQuarterBpm = 120.0;   // quarter notes a minute, as heard
        DWORD dwBeatsPerMeasure = 4;
        DWORD dwBeatUnit = 4;
    };
    virtual void GetSongClock(SongClock* pClock) = 0;
    // The tempo control moves so that the song plays at this tempo.
    virtual void FollowTempoBPM(float fQuarterBpm) = 0;

protected:
    ~IActiveProgram() = default;
};
