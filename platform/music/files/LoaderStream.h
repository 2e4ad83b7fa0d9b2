#pragma once
// The stream an object loads from: any stream, plus IDirectMusicGetLoader so
// the object can load what it refers to through the loader that loads it.
#include "platform/com/ComObject.h"
#include "platform/music/DMusicLoader.h"

namespace music {

// Returns `inner` itself when it already names a loader.
ComPtr<IStream> WrapWithLoader(IStream* inner, IDirectMusicLoader* loader);

}  // namespace music
