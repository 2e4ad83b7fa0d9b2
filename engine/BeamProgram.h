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
class CBeam;
class CBeamList;
class CProgram;
class CSectionList;
class CSong;

class IBeamProgram {
public:
    static constexpr int kUnits = 2;
    static constexpr int kTriggers = 9;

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
    virtual CSong& GetSong() = 0;
    // Program volume, added to every segment.
    virtual LONG GetVolume() const = 0;
    // While the host edits, swap beams are inert.
    virtual bool Editing() const = 0;
    // Voices of a beam take channel groups of their own.
    virtual bool DynamicChannels() const = 0;
    // An automatic start press is in progress: the video is not started by it.
    virtual bool AutoPlaying() const = 0;

    // Trigger positions, already resolved to unit 0..1 and trigger 0..8.
    virtual DWORD GetPositionMask(int nUnit, int nBeam) const = 0;
    virtual LONG GetTriggerVolume(int nUnit, int nBeam) const = 0;
    virtual bool AreBeamsSwapped() const = 0;
    virtual void SetSwappedBeams(bool bSwapped) = 0;

    // The companion video follows the song.
    enum class VideoCue { Run, Pause, Rewind };
    virtual void CueVideo(VideoCue cue) = 0;

protected:
    ~IBeamProgram() = default;
};
