#pragma once
// What a segment and its tool need of the beam that plays them, so that audio/
// needs no header of engine/. CBeam implements IBeamMidiOut; the functions
// below are defined beside CBeam (engine/BeamInstall.cpp).
#include "platform/music/DMusicTypes.h"
#include "platform/os/BaseTypes.h"

struct IDirectMusicPort;
class CBeam;

class IBeamMidiOut {
public:
    // The beam's external MIDI output; null when it has none.
    virtual IDirectMusicPort* GetMidiPort() const = 0;
    // Queues a copy of a segment message for that output, sent when due; for a
    // note-on rtTimeOff is the time of its note-off. Called on the engine's
    // message thread: takes the beam's own lock and nothing else.
    virtual void QueueMidiMsg(REFERENCE_TIME rtTime, REFERENCE_TIME rtTimeOff, MUSIC_TIME mtTime,
                              DWORD dwMidiMsg, DWORD dwVirtualTrackID) = 0;

protected:
    ~IBeamMidiOut() = default;
};

IBeamMidiOut* AsBeamMidiOut(CBeam* pBeam);
IDirectMusicPort* BeamMidiPort(const CBeam* pBeam);
// The beam's first channel group.
DWORD BeamChannelOffset(const CBeam* pBeam);
