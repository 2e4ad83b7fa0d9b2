// corvel render PROGRAM.xml --script EVENTS --out OUT.wav [--trace TRACE.jsonl]
// [--seconds N] [options]: plays a program through the host interface on the
// simulated clock (InitAudio, Load, Install, Activate, then the controller's
// 5 ms work loop), applies the script's timed host calls and renders the sound
// into OUT.wav, faster than real time. --trace writes one JSON object per line
// for what the beam engine did.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "audio/Segment.h"
#include "engine/Beam.h"
#include "engine/PlayTrace.h"
#include "include/QV_BackEnd.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/Text.h"
#include "platform/usb/UnitSocket.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/JsonTrace.h"
#include "tools/corvel/ProgramFile.h"
#include "tools/corvel/RenderScript.h"
#include "tools/corvel/RenderUnits.h"

namespace corvel_tool {
namespace {

// The longest stretch the clock moves at once; runTo takes a shorter step when its target is
// nearer.
constexpr std::int64_t kStepMs = 5;
constexpr std::int64_t kTailMs = 2000;
// One day, or 86,400 s. The bound keeps the later conversion to milliseconds far inside 64 bits.
constexpr double kMaxSeconds = 24 * 3600;

// --midi-port NAME: a loopback MIDI output of that name, for beams that name it.
bool ApplyMidiPort(RenderContext& ctx, const std::string& value, std::string* error) {
    if (value.empty()) {
        *error = "--midi-port wants a name";
        return false;
    }
    // Only queued here: Render runs the hook once all arguments, the script and the output path
    // have been checked, so a rejected command line leaves the MIDI backend alone. The name is
    // captured by copy because the hook outlives the argument's string.
    ctx.beforeLoad.push_back([value](RenderContext&) {
        auto loop = std::make_shared<music::CLoopbackMidiBackend>();
        loop->AddPort(value);
        music::SetMidiBackend(loop);
        return true;
    });
    return true;
}

const RenderOptionRegistrar kMidiPortOption{
    "--midi-port", true, "--midi-port NAME   a MIDI output of that name (kept in memory)",
    ApplyMidiPort};

// Why `path` cannot be read as a file, empty when it can.
std::string ReadWhole(const std::string& path, std::string* text) {
    std::error_code ec;
    // Asked first because on Linux opening a folder for reading can succeed, and the failure would
    // then show up only as an empty text.
    if (std::filesystem::is_directory(path, ec)) return "a folder, not a file";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "no such file, or not readable";
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return {};
}

// Why a wave file cannot be written at `path`, empty when it can be tried.
std::string WhyNotWritable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "a folder; name the wave file to write";
    // The path is made absolute first because a bare "out.wav" has an empty parent, which would
    // count as a missing folder. This way its parent is the current directory.
    const fs::path parent = fs::absolute(path, ec).parent_path();
    if (!fs::is_directory(parent, ec)) return "the folder " + parent.string() + " does not exist";
    return {};
}

// A scratch folder of the render's own, for what options need (unit sockets...).
class CScratch {
public:
    CScratch() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "corvel-render-XXXXXX").string();
        // mkdtemp replaces the X's in place and creates the folder. The member is set only on
        // success, so an empty path means that there is no folder and the destructor has nothing
        // to remove.
        if (mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~CScratch() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Checks run from cheap to costly: arguments, script, output path and program file first, and only
// then the process-wide clock, sound output and unit folder are changed. The exit code is 2 for a
// bad option value, a bad script or a failed script event, and 1 when a file, the clock, a hook or
// the program lets the render down.
int Render(int argc, char** argv) {
    std::string program, script, out, tracePath;
    // Negative means that --seconds was not given; the length then follows from the script.
    double seconds = -1;
    RenderContext ctx;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool takesValue = false;
        if (a == "--help" || a == "-h") {
            std::fputs(CommandHelpText("render").c_str(), stdout);
            return 0;
        } else if (a == "--script" && i + 1 < argc) {
            // When the option is the last argument it has no value, so this test fails and the
            // argument falls through to the branches below. The same holds for --out, --trace and
            // --seconds.
            script = argv[++i];
        } else if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--trace" && i + 1 < argc) {
            tracePath = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            // Written as !(seconds > 0) rather than seconds <= 0 so that a NaN is refused as well.
            if (!ParseFloat(argv[++i], &seconds) || !(seconds > 0) || seconds > kMaxSeconds) {
                std::fprintf(stderr, "corvel render: --seconds wants a positive number\n");
                return 2;
            }
        } else if (FindRenderOption(a, &takesValue)) {
            if (takesValue && i + 1 >= argc) return UsageError("render", a + " wants a value");
            const std::string value = takesValue ? argv[++i] : "";
            if (!ApplyRenderOption(ctx, a, value, &error)) {
                std::fprintf(stderr, "corvel render: %s\n", error.c_str());
                return 2;
            }
        } else if (!a.empty() && a[0] != '-' && program.empty()) {
            // Only the first plain argument is taken as the program; a second one ends up as an
            // unknown argument.
            program = a;
        } else {
            return UnknownArgument("render", a);
        }
    }
    if (program.empty()) return UsageError("render", "wants a program file");
    if (script.empty()) return UsageError("render", "wants --script EVENTS");
    if (out.empty()) return UsageError("render", "wants --out OUT.wav");

    std::string scriptText;
    if (const std::string why = ReadWhole(script, &scriptText); !why.empty()) {
        std::fprintf(stderr, "corvel render: cannot read the script %s: %s\n", script.c_str(),
                     why.c_str());
        return 1;
    }
    if (const std::string why = WhyNotWritable(out); !why.empty()) {
        std::fprintf(stderr, "corvel render: cannot write %s: %s\n", out.c_str(), why.c_str());
        return 1;
    }
    std::vector<ScriptEvent> events;
    if (!ReadRenderScript(scriptText, &events, &error)) {
        std::fprintf(stderr, "corvel render: %s: %s\n", script.c_str(), error.c_str());
        return 2;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) {
        std::fprintf(stderr, "corvel render: no program file %s\n", program.c_str());
        return 1;
    }
    // Declared before the trace built on it, so that it is destroyed after it.
    std::ofstream traceOut;
    std::unique_ptr<CJsonTrace> trace;
    if (!tracePath.empty()) {
        traceOut.open(tracePath, std::ios::binary | std::ios::trunc);
        if (!traceOut) {
            std::fprintf(stderr, "corvel render: cannot write %s\n", tracePath.c_str());
            return 1;
        }
        trace = std::make_unique<CJsonTrace>(traceOut);
    }
    // Has to come before the program is created, since everything from here on is timed by this
    // clock. Script times are compared with it directly, without an offset.
    if (!os::UseSimulatedClock(0)) {
        std::fprintf(stderr, "corvel render: the simulated clock is not available\n");
        return 1;
    }
    // Lives outside the block below, so the folder is removed only after the program and the host
    // object are gone.
    CScratch scratch;
    ctx.programPath = std::filesystem::absolute(program).string();
    ctx.scratchDir = scratch.path();
    // The controller looks for units here: the render's own folder, not the user's.
    usb::SetUnitDirectory(scratch.path() + "/units");
    PrepareRenderUnits(ctx, events);

    music::SoundOutputConfig sound;
    sound.kind = music::SoundOutputConfig::Kind::File;
    sound.path = out;
    music::SetSoundOutput(sound);

    // From here on a failure is noted in rc instead of returning, so that the teardown and the
    // resets at the end always run. A failing hook does not keep the hooks after it from running.
    int rc = 0;
    for (auto& f : ctx.beforeLoad)
        if (!f(ctx)) rc = 1;
    {
        // The block ends the life of both objects before the sound output is reset and the wave
        // file is looked for. The program, declared second, is destroyed first.
        QV_BackEnd::MGlobal global;
        QV_BackEnd::MProgram prog;
        ctx.global = &global;
        prog.InitAudio(10, 3);
        const std::u16string path = os::Utf8ToUtf16(ctx.programPath);
        if (rc == 0 &&
            !prog.Load(path, os::Utf8ToUtf16(std::filesystem::path(program).filename().string()))) {
            std::fprintf(stderr, "corvel render: %s holds no program: %s\n", program.c_str(),
                         ProgramLoadError(program.c_str()).c_str());
            rc = 1;
        }
        if (rc == 0 && !prog.Install()) {
            std::fprintf(stderr,
                         "corvel render: the program cannot be installed: no music engine, or "
                         "%s cannot be written\n",
                         out.c_str());
            rc = 1;
        }
        // Set before activation, so that what the program starts right then is traced too.
        if (trace) SetPlayTrace(trace.get());
        if (rc == 0) {
            // Set only once the program is loaded and installed, and before the afterActivate
            // hooks, which get it through the context.
            ctx.program = &prog;
            prog.Activate(false);
            global.SetActiveProgram(&prog, 1);
            global.Activate(true);
            for (auto& f : ctx.afterActivate)
                if (!f(ctx)) rc = 1;
        }
        // Takes the last event as the latest, so the events must be in time order. With the last
        // one at 4500 ms the render ends at 6500 ms; --seconds 2.5 ends it at 2500 ms whatever the
        // script holds.
        const std::int64_t lastMs = events.empty() ? 0 : events.back().ms;
        const std::int64_t endMs =
            seconds > 0 ? static_cast<std::int64_t>(seconds * 1000) : lastMs + kTailMs;
        const RenderProgressFn progress = GetRenderProgress();
        // Moves the clock to ms in steps of at most 5 ms: from 0 to 12 it stops at 5, 10 and 12. A
        // time already reached does nothing, so events with the same time run one after another
        // without the clock moving.
        auto runTo = [progress, endMs](std::int64_t ms) {
            while (os::ClockNow() < os::MsToTicks(ms)) {
                os::AdvanceTo(std::min(os::MsToTicks(ms), os::ClockNow() + os::MsToTicks(kStepMs)));
                if (progress) progress(os::TicksToMs(os::ClockNow()), endMs);
            }
        };
        for (const ScriptEvent& e : events) {
            // An event exactly at the end still runs and later ones are dropped: with --seconds 2,
            // one at 2000 ms is applied and one at 2001 ms is not.
            if (rc != 0 || e.ms > endMs) break;
            runTo(e.ms);
            // A failed event ends the loop on its next turn and skips the remaining time, but the
            // teardown below still follows.
            if (!RunScriptEvent(ctx, e, &error)) {
                std::fprintf(stderr, "corvel render: %s\n", error.c_str());
                rc = 2;
            }
        }
        if (rc == 0) runTo(endMs);
        // Runs after failures too, so a hook here must cope with a program that was never loaded
        // or activated. It comes before the teardown, while the context's pointers are still set.
        for (auto& f : ctx.atEnd) f(ctx);
        global.Activate(false);
        global.SetActiveProgram(nullptr, 0);
        prog.Deactivate(false);
        prog.Uninstall();
        // Cleared after Deactivate and Uninstall, so that what they stop can still be traced, and
        // before the trace object is destroyed on return.
        SetPlayTrace(nullptr);
        ctx.program = nullptr;
        ctx.global = nullptr;
        prog.Dispose();
    }
    music::SetSoundOutput({});
    music::SetMidiBackend(nullptr);
    // Asked only when nothing else failed, so that an earlier error is not followed by a second
    // message about the missing file.
    if (rc == 0 && !std::filesystem::is_regular_file(out, ec)) {
        std::fprintf(stderr, "corvel render: no sound was written to %s\n", out.c_str());
        rc = 1;
    }
    return rc;
}

// The options and verbs other files register, under the ones listed here.
std::string RenderMoreHelp() {
    std::string s = RenderUsage();
    // The command's own help already has this heading above its options, so the nine characters
    // are cut and the registered options continue that list. A text that starts otherwise is kept
    // whole.
    constexpr std::string_view kHeading = "options:\n";
    if (s.starts_with(kHeading)) s.erase(0, kHeading.size());
    return s;
}

// The extra help is passed as a function, not as text: options are registered by static objects,
// whose order across files is not fixed, so a text built here could miss some of them.
const CommandRegistrar kRender{
    "render",
    {"render PROGRAM.xml --script EVENTS --out OUT.wav [--trace T.jsonl] [--seconds N] [options]",
     "play a scripted performance offline",
     "Plays the program through the host interface on the simulated clock (InitAudio, Load,\n"
     "Install, Activate, the controller's 5 ms work loop), applies the script's timed host\n"
     "calls and renders the sound into OUT.wav, faster than real time.\n"
     "options:\n"
     "  --script EVENTS    the timed calls, one a line (below)\n"
     "  --out OUT.wav      the wave file to write\n"
     "  --trace T.jsonl    a JSON object a line for each break, start, stop and song step\n"
     "  --seconds N        render N seconds (default: the last event plus two seconds)\n",
     "render Song.xml --script Song.script --out Song.wav --trace Song.jsonl", &RenderMoreHelp},
    Render,
    true};

}  // namespace
}  // namespace corvel_tool
