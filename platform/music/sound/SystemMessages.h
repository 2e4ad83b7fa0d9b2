#pragma once
// The sound libraries below us (ALSA, JACK through RtAudio, RtAudio itself)
// print their complaints on the process's stderr, which is the host's. They go
// to the debug trace instead (platform/os/DebugTrace.h), whose sink the host sets.
#include <memory>
#include <string>
#include <string_view>

class RtAudio;

namespace music {

// Installs the libraries' message handlers, once per process; every path into
// ALSA or RtAudio calls it first. Any thread.
void RouteSystemAudioMessages();

// An RtAudio message (an error caught, or one its stream reports).
void TraceRtAudioMessage(std::string_view text);

// A new RtAudio with its warnings off. It warns on std::cerr while it probes
// its back ends in the constructor, before they can be switched off: what
// std::cerr receives meanwhile goes to the trace. `api` names RtAudio's sound
// system ("jack", "pulse", "alsa"); empty lets it choose. Throws what RtAudio throws.
std::unique_ptr<RtAudio> MakeQuietRtAudio(const std::string& api = {});

}  // namespace music
