#pragma once
// What an audio path asks of the buffers placed in its stages. The buffers
// live in sound/; the path sees them only through this, so core/ does not
// depend on the mixer.
#include "platform/music/DMusicTypes.h"

namespace music {

class IPathBuffer {
public:
    // The audio path's level, on top of the buffer's own, reached over `rampMs`.
    virtual void SetPathVolume(LONG volume, DWORD rampMs) = 0;
    // An inactive path's buffers are not heard.
    virtual void SetActive(bool active) = 0;

protected:
    ~IPathBuffer() = default;
};

}  // namespace music
