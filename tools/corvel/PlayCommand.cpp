// corvel play [PROGRAM.xml]: live play on the wall clock through the sound
// device. The keyboard is the beams, buttons and volume control of two
// emulated units, served on sockets of a private unit folder, so a key takes
// the same road as a real break: unit, socket, 5 ms work loop, program.
// With --units the beams come from the units in the unit folder instead.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "audio/Audio.h"
#include "include/QV_BackEnd.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Text.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/DemoFiles.h"
#include "tools/corvel/JsonTrace.h"
#include "tools/corvel/KeyboardUnits.h"
#include "tools/corvel/LivePlay.h"
#include "tools/corvel/PlayOptions.h"
#include "tools/corvel/PlayRecording.h"
#include "tools/corvel/ProgramFile.h"
#include "tools/corvel/SoundFontCheck.h"

namespace corvel_tool {
namespace {

// The controller's MIDI input and the shared tempo, as asked.
bool StartStudio(const PlayOptions& o, QV_BackEnd::MGlobal& global) {
    // Receives the reason from whichever call fails.
    std::u16string why;
    if (o.midiIn &&
        !global.OpenMidiInput(os::Utf8ToUtf16(o.midiFrom), os::Utf8ToUtf16(o.midiMap), &why)) {
        std::fprintf(stderr, "corvel play: no MIDI input: %s\n", os::Utf16ToUtf8(why).c_str());
        return false;
    }
    // Either a transport role or a clock name is enough to share the tempo; with transport 0 and
    // no clock name the call is skipped.
    if ((o.transport != 0 || !o.midiClock.empty()) &&
        !global.ShareTempo(o.transport, os::Utf8ToUtf16(o.midiClock), &why)) {
        std::fprintf(stderr, "corvel play: the tempo cannot be shared: %s\n",
                     os::Utf16ToUtf8(why).c_str());
        return false;
    }
    return true;
}

// Works in two stages: the argument, file and device checks come first, then a block that holds
// the engine objects. From there on the exit code is 1 for a failed start, else whatever the live
// session returns.
int RunPlay(int argc, char** argv) {
    PlayOptions o;
    // A negative result means help was asked for: usage goes to stdout and the exit code is 0. For
    // an error the same text goes to stderr and the code is passed on.
    if (const int rc = ParsePlayArgs(argc, argv, &o); rc != 0) {
        PrintPlayUsage(rc < 0 ? stdout : stderr);
        return rc < 0 ? 0 : rc;
    }
    if (o.listDevices) {
        const auto devices = music::OutputDevices(o.api);
        if (devices.empty()) std::printf("no output devices\n");
        for (const auto& d : devices)
            std::printf("%d  %s  (%u channels)%s\n", d.id, d.name.c_str(), d.channels,
                        d.isDefault ? "  default" : "");
        return 0;
    }
    if (!o.soundFont.empty() && !CheckSoundFont(o.soundFont, "play")) return 1;
    if (o.program.empty()) o.program = DemoProgramPath();
    if (o.program.empty()) {
        std::fprintf(stderr, "corvel play: no program named and no demo program found\n");
        return 2;
    }
    // Checked before any sound or engine setup, so a mistyped path is reported as a missing file
    // and not as a program that fails to load.
    if (!std::filesystem::is_regular_file(o.program)) {
        std::fprintf(stderr, "corvel play: no program file %s\n", o.program.c_str());
        return 1;
    }

    music::SoundOutputConfig cfg;
    cfg.kind = music::SoundOutputConfig::Kind::Auto;
    cfg.device.api = o.api;
    cfg.device.device = o.device;
    cfg.soundFont = o.soundFont;
    const bool haveDevice = music::CDeviceSink::DeviceAvailable(o.api);
    // A sound system asked for by name must exist. When none was named, play goes on with the null
    // sink below.
    if (!haveDevice && !o.api.empty()) {
        std::fprintf(stderr, "corvel play: cannot play through %s: %s\n", o.api.c_str(),
                     o.api == "jack" ? "no JACK server runs (JACK_DEFAULT_SERVER names one)"
                                     : "no device of that sound system");
        return 1;
    }
    if (!haveDevice) {
        std::fprintf(stderr, "corvel play: warning: no sound device; playing into the null sink\n");
        cfg.kind = music::SoundOutputConfig::Kind::Null;
    }
    music::SetSoundOutput(cfg);

    // Declared outside the block below so that the emulated units outlive the global and program
    // objects. It stays null with --units, and LivePlay is handed that null.
    std::unique_ptr<KeyboardUnits> keyboard;
    if (!o.units) {
        // The units are started and their folder put in the environment before the MGlobal below
        // is created, so that it can find them.
        keyboard = std::make_unique<KeyboardUnits>();
        std::string error;
        if (!keyboard->Start(&error)) {
            std::fprintf(stderr, "corvel play: %s\n", error.c_str());
            return 1;
        }
        ::setenv("CORVEL_UNIT_DIR", keyboard->Dir().c_str(), 1);
    }

    // Set before the program is loaded; each pair holds the program's port name and then the
    // system's.
    for (const auto& [name, system] : o.portAliases)
        CAudio::SetPortAlias(os::Utf8ToUtf16(name), os::Utf8ToUtf16(system));

    int rc = 0;
    {
        // Locals are destroyed in reverse order, so the program goes before the global object, on
        // the early returns as well.
        QV_BackEnd::MGlobal global;
        QV_BackEnd::MProgram program;
        program.InitAudio(o.latencyMs, o.periodMs);
        const std::filesystem::path full = std::filesystem::absolute(o.program);
        if (!program.Load(os::Utf8ToUtf16(full.string()),
                          os::Utf8ToUtf16(full.filename().string()))) {
            // Load says no more than false, so the wording of the reason comes from
            // ProgramLoadError, which is given the same file.
            std::fprintf(stderr, "corvel play: %s holds no program: %s\n", o.program.c_str(),
                         ProgramLoadError(full.c_str()).c_str());
            return 1;
        }
        if (!program.Install()) {
            std::fprintf(stderr, "corvel play: the music engine is not available\n");
            return 1;
        }
        if (!StartStudio(o, global)) return 1;
        // Log times count from activation, as corvel render's script times do.
        const auto activated = std::chrono::steady_clock::now();
        // The stream is declared before the trace that writes to it, so the trace is destroyed
        // first.
        std::ofstream traceOut;
        std::unique_ptr<CJsonTrace> trace;
        if (!o.tracePath.empty()) {
            traceOut.open(o.tracePath, std::ios::binary | std::ios::trunc);
            if (!traceOut) {
                std::fprintf(stderr, "corvel play: cannot write %s\n", o.tracePath.c_str());
                return 1;
            }
            traceOut << std::unitbuf;  // a live trace is read while it grows
            trace = std::make_unique<CJsonTrace>(traceOut);
            SetPlayTrace(trace.get());
        }
        program.Activate(true);
        global.SetActiveProgram(&program, 1);
        global.SetProgramNumber(1);
        global.SetLEDDisplay(1);
        // Keystrokes go to other programs only while the host is not the active one.
        global.SetActivated(!o.keystrokes);
        global.Activate(true);

        // Runs the whole session; what follows takes down in roughly the reverse order what was
        // set up above.
        rc = LivePlay(o, global, program, keyboard.get(), haveDevice, activated).Run();

        global.Activate(false);
        global.SetActiveProgram(nullptr, 0);
        // State 2 is a running recording. It has to be stopped before KeepRecording copies its
        // file, and the copy has to be made before Dispose, while the program still holds the
        // recording.
        if (program.GetRecordState() == 2) program.StopRecording();
        KeepRecording(program);
        program.Deactivate(true);
        program.Uninstall();
        // Withdrawn after Uninstall, so the shutdown can still be traced, and before the trace
        // object is destroyed, so no dangling pointer is left behind.
        SetPlayTrace(nullptr);
        program.Dispose();
        global.Close();
    }
    return rc;
}

CommandRegistrar reg("play",
                     {"play [PROGRAM.xml] [--units] [--device N] [--log FILE] ...",
                      "play live from the keyboard (the demo by default)", "", "play --latency 20"},
                     &RunPlay, true);

}  // namespace
}  // namespace corvel_tool
