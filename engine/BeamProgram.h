#pragma once
// What a beam asks of the program that owns it. The program document implements
// it, so that the beam engine never reaches into the document.
#include "platform/os/BaseTypes.h"

namespace os {
class CriticalSection;
}

struct IDirectMusicPerformance8;
struct IDirectMusicAudioPath;
class CAudio;
class CBeamList;
class CProgram;
class CSectionList;

class IBeamProgram {
public:
    // The program lock (re-entrant). Every path into a beam's play holds it already;
    // a beam takes it itself only where it reads program state on its own.
    virtual os::CriticalSection& GetLock() const = 0;
    // Null until the program has its audio system; a beam then plays nothing.
    virtual CAudio* GetAudio() const = 0;
    virtual IDirectMusicPerformance8* GetPerformance() const = 0;
    virtual IDirectMusicAudioPath* GetPath() const = 0;
    // The document object a beam's segments belong to.
    virtual CProgram* GetDocument() = 0;
    virtual CBeamList& GetBeamList() = 0;
    virtual CSectionList& GetSectionList() = 0;
    // Program volume, added to every segment.
    virtual LONG GetVolume() const = 0;
    // While the host edits, swap beams are inert.
    virtual bool Editing() const = 0;

protected:
    ~IBeamProgram() = default;
};
