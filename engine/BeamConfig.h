#pragma once
// A beam's configuration record, copied as a whole. Field names are the
// program file's attribute names.
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

enum BeamMode : LONG { ModePrimary = 0, ModeSecondary = 1, ModeControlling = 2 };

enum BeamTrigger : LONG {
    TriggerStartStop = 0,
    TriggerStartPause = 1,
    TriggerMomentaryStop = 2,
    TriggerMomentaryPause = 3,
    TriggerPulsed = 4,
    TriggerOneShot = 5,
    TriggerSongAdvance = 6,
    TriggerSwapSounds = 7,
    TriggerLooped = 8,
    TriggerStopLoops = 9,
};

enum BeamSync : LONG { SyncNone = 0, SyncMaster = 1, SyncSlave = 2 };

struct BeamConfig {
    LONG Mode = ModeSecondary;
    DWORD Poly = 1;
    bool PulseTriplet = false;
    DWORD PulseRate = 16;
    bool StartTriplet = false;
    DWORD StartRate = 0;
    DWORD StepInterval = 4;
    DWORD StepMult = 1;
    DWORD LoopInterval = 4;
    DWORD LoopMult = 1;
    DWORD LoopRepeats = 0;
    LONG Trigger = TriggerPulsed;
    DWORD PulseDelay = 44;
    DWORD TriggerDebounce = 66;
    bool Step = false;
    bool FreeWheel = false;
    bool NoCutOff = false;
    LONG Sync = SyncNone;
    LONG Volume = 0;
    LONG GroupCount = 0;
    LONG GroupID = 0;
    LONG TimeShift = 0;
    char Name[MAX_PATH] = {};
    char Description[MAX_PATH] = {};
    LONG ChannelsPending = 0;
    bool AllowEmbeddedTempo = false;

    bool IsMaster() const { return Sync == SyncMaster; }
    bool IsSlave() const { return Sync == SyncSlave; }
    bool SyncEnabled() const { return Sync != SyncNone; }
    // Start/stop, start/pause and the momentary triggers: whole segments that
    // start and stop with the song.
    bool FollowsSection() const {
        return Trigger >= TriggerStartStop && Trigger <= TriggerMomentaryPause;
    }
    // The triggers that resume where they stopped.
    bool Pauses() const { return Trigger == TriggerStartPause || Trigger == TriggerMomentaryPause; }
};

// Keyword tables of the program file; null for values outside them.
const char* ModeKeyword(LONG lMode);
const char* TriggerKeyword(LONG lTrigger);
// False when the text is not in the table.
bool ParseModeKeyword(const char* psz, LONG* plMode);
bool ParseTriggerKeyword(const char* psz, LONG* plTrigger);
