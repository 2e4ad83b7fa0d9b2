#pragma once
// What the beam engine did, for a listener that records a performance (the
// command-line renderer's trace). One listener for the process; with none set,
// an event costs one atomic load.
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

struct IDirectMusicPerformance8;
class CBeam;
class CSegment;

struct PlayEvent {
    enum Kind {
        Break,         // source, unit, trigger
        Release,       // source, unit, trigger
        Start,         // beam, segment, slot, start, point, flags, triggerTime
        Stop,          // beam, at, triggerTime
        SongStart,     // section
        SongStop,      //
        Advance,       // section (null: the song found none)
        Ending,        // beam, segment
        Tempo,         // factor, bpm
        MasterVolume,  // value
        Midi,          // beam, message, at (when it is due)
        Cancel,        // beam, slot, start: a start stopped before it sounded
    };
    Kind kind = Break;
    REFERENCE_TIME rtNow = 0;  // the performance's clock when it happened
    REFERENCE_TIME rtAt = 0;
    MUSIC_TIME mtNow = 0;
    const CBeam* pBeam = nullptr;
    const CSegment* pSegment = nullptr;
    const char* pszSection = nullptr;
    LONG lSource = 0, lUnit = 0, lTrigger = 0;
    DWORD dwSlot = 0, dwFlags = 0, dwMessage = 0;
    MUSIC_TIME mtStart = 0, mtPoint = 0, mtTrigger = 0, mtAt = 0;
    float fFactor = 1.0f, fBpm = 0.0f;
    LONG lValue = 0;
};

class IPlayTrace {
public:
    // Called under the program lock, on the thread that made the event.
    virtual void OnPlayEvent(const PlayEvent& e) = 0;

protected:
    ~IPlayTrace() = default;
};

// Null removes the listener; the caller keeps it alive while set.
void SetPlayTrace(IPlayTrace* pTrace);
bool PlayTraceEnabled();
// Stamps the event with the performance's clock and hands it on; nothing without a listener.
void TracePlay(IDirectMusicPerformance8* pPerf, PlayEvent e);
