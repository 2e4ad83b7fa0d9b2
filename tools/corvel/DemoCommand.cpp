// corvel demo [--out DIR] [--seconds N]: renders the demo performance through the
// whole system on the simulated clock (controller, emulated units, 5 ms work
// loop, program, engine, capture filter, recording) and writes the render, the
// recording, the trace and a timeline into DIR, then says what happened.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/Program.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/DemoFiles.h"
#include "tools/corvel/PerformanceSummary.h"
#include "tools/corvel/ProgramFile.h"
#include "tools/corvel/RenderScript.h"
#include "tools/corvel/Timeline.h"

namespace fs = std::filesystem;

namespace corvel_tool {
namespace {

// A demo whose filter nobody registered still records: it registers the
// server it ships with into a registry of its own for the run, `registry`.
bool EnsureCaptureFilter(const fs::path& registry) {
    // Tests again after registering, since a successful exit code alone does not prove that the
    // filter can be made. CORVEL_REGISTRY stays set for the rest of the process, so the render
    // that follows uses the same registry.
    if (CaptureFilterAvailable()) return true;
    ::setenv("CORVEL_REGISTRY", registry.c_str(), 1);
    std::vector<std::string> words = {"corvel", "register"};
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must therefore stay alive and unchanged
    // until RunCommand returns.
    for (std::string& w : words) argv.push_back(w.data());
    std::fflush(stdout);
    return RunCommand(static_cast<int>(argv.size()), argv.data()) == 0 && CaptureFilterAvailable();
}

// A bar on the terminal while the render runs; nothing when stderr is not one.
void ShowProgress(std::int64_t nowMs, std::int64_t endMs) {
    // Kept between calls so that the bar is redrawn only when another cell fills. The final call
    // gets through in any case, to show the full bar and end the line.
    static int shown = -1;
    if (!::isatty(STDERR_FILENO) || endMs <= 0) return;
    constexpr int kWidth = 40;
    // At 5000 of 20000 ms this gives 5000 * 40 / 20000 = 10 filled cells. The cap keeps a time
    // past the end from making the width of the dotted part negative.
    const int filled = static_cast<int>(std::min<std::int64_t>(kWidth, nowMs * kWidth / endMs));
    if (filled == shown && nowMs < endMs) return;
    shown = filled;
    // The carriage return draws over the previous bar. The precisions cut both strings to length,
    // so each must hold at least kWidth characters; raising kWidth means lengthening them too.
    std::fprintf(stderr, "\r  rendering [%.*s%.*s] %5.1f s of %.1f s", filled,
                 "########################################", kWidth - filled,
                 "........................................", nowMs / 1000.0, endMs / 1000.0);
    if (nowMs >= endMs) std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool CopyDemo(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    // Clears what an earlier run left, so that no stale file mixes with the fresh copy. A folder
    // that does not exist is no error here.
    fs::remove_all(to, ec);
    fs::create_directories(to, ec);
    if (!ec)
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) *error = "cannot copy the demo program into " + to.string() + ": " + ec.message();
    return !ec;
}

int RunDemo(int argc, char** argv) {
    fs::path out = "corvel-demo";
    std::string seconds;
    // An option given last without its value matches neither branch and is refused as unknown. The
    // seconds stay text and are passed on as they are, for the render command to judge.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = argv[++i];
        } else {
            return UnknownArgument("demo", a);
        }
    }
    const std::string demo = DemoProgramPath();
    if (demo.empty()) {
        std::fprintf(stderr, "corvel demo: the demo program is not installed or built\n");
        return 1;
    }
    std::error_code ec;
    // A failure is not reported here: CopyDemo has to create a folder below this one and reports
    // it then.
    fs::create_directories(out, ec);
    out = fs::absolute(out);
    // The demo plays from a copy in the output folder: its recording is written
    // beside the program, and the installed demo may be read-only.
    const fs::path program = out / "program";
    std::string error;
    if (!CopyDemo(fs::path(demo).parent_path(), program, &error)) {
        std::fprintf(stderr, "corvel demo: %s\n", error.c_str());
        return 1;
    }
    const fs::path registry = out / "registry";
    // Only a warning, because the render, the trace and the timeline do not need the filter. The
    // exit code at the end still tells that the recording is absent.
    if (!EnsureCaptureFilter(registry))
        std::fprintf(stderr,
                     "corvel demo: warning: the capture filter cannot be created; "
                     "there will be no recording\n");

    const fs::path wav = out / "performance.wav", trace = out / "performance.jsonl",
                   record = out / "record.wav", png = out / "timeline.png";
    // An old recording has to go first: the last line of this function takes the existence of the
    // file as proof that this run recorded.
    fs::remove(record, ec);
    // The demo drives the ordinary render command through the same argument list a user would
    // type, so options are checked and handled in one place.
    std::vector<std::string> words = {"corvel", "render", (program / "Demo.xml").string(),
                                      "--script", (program / "Demo.script").string(), "--out",
                                      wav.string(), "--trace", trace.string(), "--record",
                                      record.string(),
                                      // The Lead beam's MIDI output, kept in memory.
                                      "--midi-port", "Corvel Demo Out"};
    // Must come before the pointers are taken: inserting can move the strings and would leave args
    // pointing at freed memory.
    if (!seconds.empty()) words.insert(words.end(), {"--seconds", seconds});
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());

    std::printf("corvel demo: rendering the demo program into %s\n", out.c_str());
    SetRenderProgress(&ShowProgress);
    const auto started = std::chrono::steady_clock::now();
    const int rc = RunCommand(static_cast<int>(args.size()), args.data());
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Cleared before the result is looked at, so the callback is gone on the failure path too.
    SetRenderProgress(nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "corvel demo: the render failed\n");
        return rc;
    }

    // From here on the demo works from the files the render wrote: the trace supplies the events
    // and the WAV file the sound, for both the summary and the timeline.
    TimelineInput in;
    int bad = 0;
    if (!ReadTraceFile(trace.string(), &in.events, &bad)) {
        std::fprintf(stderr, "corvel demo: cannot read %s\n", trace.c_str());
        return 1;
    }
    PerformanceSummary summary;
    if (!Summarize(in.events, wav.string(), &summary, &error)) {
        std::fprintf(stderr, "corvel demo: %s\n", error.c_str());
        return 1;
    }
    {
        // Loaded again only for the lanes and the title; if that fails the timeline is drawn
        // without them. The inner scope ends the document's life before its folder is deleted
        // below.
        CProgram doc;
        if (LoadProgramQuietly(doc, (program / "Demo.xml").c_str(), "demo")) {
            in.lanes = ProgramLanes(doc);
            in.title = std::string(doc.GetName()) + ": the demo performance";
        }
    }
    in.wavePath = wav.string();
    if (!DrawTimeline(in, png.string(), &error))
        std::fprintf(stderr, "corvel demo: no timeline: %s\n", error.c_str());
    // The program copy and the private registry served only this run; the results lie beside them
    // in the output folder and stay.
    fs::remove_all(program, ec);
    fs::remove_all(registry, ec);

    std::printf("\n%s", FormatSummary(summary).c_str());
    // Guards the division. Sixty seconds of music rendered in 2 s print as 30.0 x real time.
    if (wallSeconds > 0)
        std::printf("  render speed    %.1f x real time (%.2f s for %.1f s of music)\n",
                    summary.seconds / wallSeconds, wallSeconds, summary.seconds);
    std::printf("\nfiles in %s:\n", out.c_str());
    for (const fs::path& f : {wav, record, trace, png})
        std::printf("  %-18s %s\n", f.filename().c_str(), fs::exists(f, ec) ? "" : "(missing)");
    std::printf("\nlisten:  aplay %s   (or any player)\n", wav.c_str());
    // By its full path: the build's corvel is on nobody's PATH.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) self = "corvel";
    std::printf("play it yourself:  %s play   (the demo, from the keyboard)\n", self.c_str());
    // A run without a recording counts as failed even though the other files were written.
    return fs::exists(record, ec) ? 0 : 1;
}

CommandRegistrar reg(
    "demo",
    {"demo [--out DIR] [--seconds N]",
     "render the demo performance, its recording, trace and timeline",
     "Plays the demo program through the whole system on the simulated clock (controller,\n"
     "emulated units, work loop, program, engine, capture filter, recording) and writes\n"
     "performance.wav, record.wav, performance.jsonl and timeline.png into DIR, then says\n"
     "what happened.\n"
     "options:\n"
     "  --out DIR     where to write (default: ./corvel-demo)\n"
     "  --seconds N   render N seconds (default: the whole script)\n",
     "demo --out /tmp/corvel-demo"},
    &RunDemo);

}  // namespace
}  // namespace corvel_tool
