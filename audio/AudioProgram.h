#pragma once
// What segments need of the program that owns them, so that audio/ needs no
// header of document/. CProgram provides it (document/ProgramAudio.cpp).
#include "platform/os/BaseTypes.h"

class CAudio;
class CCollection;
class CProgram;

class IAudioProgram {
public:
    // Null without one; an audio system whose Init failed has no performance.
    virtual CAudio* GetAudioSystem() const = 0;
    // Loaded on first need; null when the engine has none.
    virtual CCollection* GetGMCollection() = 0;
    // The first listed collection of that display name, or null; under the program's lock.
    virtual CCollection* FindDLSCollection(const char* pszName) = 0;
    virtual bool Editing() const = 0;
    virtual bool GetAutoSendOut() const = 0;

protected:
    ~IAudioProgram() = default;
};

// Null for a null program.
IAudioProgram* AsAudioProgram(CProgram* pProgram);
