#pragma once
// Music buffers (timestamped MIDI events in the standard event format) and
// the latency clock ports hand out.
#include "platform/music/DMusicPort.h"

namespace music {

HRESULT CreateMusicBuffer(const DMUS_BUFFERDESC* desc, IDirectMusicBuffer** ppBuffer);

// A clock that reads the clock domain's now plus a fixed latency.
HRESULT CreateLatencyClock(REFERENCE_TIME latency, IReferenceClock** ppClock);

}  // namespace music
