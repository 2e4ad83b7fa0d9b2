// corvel ports: the machine's MIDI output ports, by the names programs use for them.
#include <cstdio>

#include "audio/Audio.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Text.h"
#include "tools/corvel/Command.h"

namespace corvel_tool {
namespace {

// Brings up the music engine just far enough to ask it for its ports, then closes it again.
int RunPorts(int argc, char**) {
    if (argc != 1) return UsageError("ports", "takes no arguments");
    // Nothing is played: no instruments, no sound.
    music::SoundOutputConfig quiet;
    quiet.kind = music::SoundOutputConfig::Kind::Null;
    quiet.soundFont = "none";
    // Set before Init, so that the engine starts with the null output and opens no sound device.
    music::SetSoundOutput(quiet);
    CAudio audio;
    if (FAILED(audio.Init(40, 10))) {
        std::fprintf(stderr, "corvel ports: the music engine is not available\n");
        return 1;
    }
    const DWORD count = audio.MidiOutDevCount();
    // Having no ports is a valid answer, so the exit code is still 0.
    if (count == 0) std::printf("no MIDI output ports\n");
    for (DWORD i = 0; i < count; ++i) {
        // Cleared for each port, so no name carries over from the one before. A port whose name
        // cannot be had is left out.
        WCHAR name[CAudio::kPortNameSize] = {};
        if (audio.GetDeviceName(i, name)) std::printf("%s\n", os::Utf16ToUtf8(name).c_str());
    }
    audio.Close();
    return 0;
}

CommandRegistrar reg("ports",
                     {"ports", "list the machine's MIDI output ports",
                      "Lists the ALSA sequencer's output ports by the names a program's MIDI\n"
                      "outputs and `corvel play --port NAME=SYSTEM-PORT` use.\n",
                      "ports"},
                     &RunPorts);

}  // namespace
}  // namespace corvel_tool
