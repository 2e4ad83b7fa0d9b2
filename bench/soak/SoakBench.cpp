// bench_soak [MINUTES] [SEED]: the demo program played as `corvel render` plays it
// (the host interface, the controller's 5 ms loop, the simulated clock) for an
// hour of music (or MINUTES), with random breaks and releases on every position
// (host calls and emulated units), tempo, volumes, pause and continue, swaps,
// stop-all, and recordings started and stopped. Prints the resident memory every
// simulated minute and checks every recording: its RIFF and data sizes against
// the file, its length against the simulated time it ran (within one period of
// the output). Exit 1 when a
// recording is wrong or memory after the warm-up grows by more than 8 MB.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "include/QV_BackEnd.h"
#include "media/WaveAnal.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/Text.h"
#include "platform/usb/UnitSocket.h"
#include "tools/corvel/RenderScript.h"
#include "tools/corvel/RenderUnits.h"

namespace {

namespace fs = std::filesystem;
using corvel_tool::ScriptEvent;

constexpr std::int64_t kStepMs = 5;
constexpr std::int64_t kMinuteMs = 60'000;
// Minutes of samples before growth is judged: the sample taken at the end of minute 5 becomes the
// base, so a run of 5 minutes or fewer gets no memory verdict.
constexpr int kWarmUpMinutes = 5;
constexpr long kFlatKb = 8 * 1024;
// The output renders a period at a time (InitAudio's 3 ms): a recording starts and
// ends on a period's edge.
constexpr std::uint32_t kLatencyMs = 10, kPeriodMs = 3;
// Rounded up to whole frames: 3 ms at 44100 Hz is 132.3 frames, which gives 133. Rounding down
// would fail a recording that is off by exactly one period.
constexpr long kPeriodFrames = (44100 * kPeriodMs + 999) / 1000;

// The second field of statm counts resident pages, so it is scaled by the page size: with
// 4096-byte pages each page adds 4 kB. Returns 0 when the file can't be opened or parsed.
long ResidentKb() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Random host calls and breaks over the whole performance, in time order.
std::vector<ScriptEvent> MakeScript(std::int64_t endMs, unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<ScriptEvent> events;
    auto add = [&](std::int64_t ms, std::string verb, std::vector<std::string> args) {
        events.push_back({ms, 0, std::move(verb), std::move(args)});
    };
    // Stopping 2000 ms short lets the longest "continue" delay still land before the end. A
    // release can be held for 3000 ms, so one drawn late may fall after endMs, and main then never
    // runs it.
    for (std::int64_t ms = 500; ms < endMs - 2000; ms += pick(20, 400)) {
        const std::string unit = std::to_string(pick(0, 1)), beam = std::to_string(pick(0, 8));
        const int held = pick(30, 3000);
        // Twenty equal chances: 0 to 7 are one control call each, 8 to 11 go through an emulated
        // unit, and 12 to 19 are plain host breaks. Case 6 draws again, so stop-all comes about
        // once in 200 steps.
        switch (pick(0, 19)) {
            case 0:
                add(ms, "tempo", {std::to_string(pick(-10, 10) / 10.0)});
                break;
            case 1:
                add(ms, "volume", {std::to_string(-pick(0, 2000))});
                break;
            case 2:
                add(ms, "master", {std::to_string(-pick(0, 2000))});
                break;
            case 3:
                add(ms, "beam-volume", {unit, beam, std::to_string(-pick(0, 1500))});
                break;
            case 4:
                add(ms, "pause", {std::to_string(pick(0, 1))});
                add(ms + pick(100, 2000), "continue", {std::to_string(pick(0, 3))});
                break;
            case 5:
                add(ms, "swap", {std::to_string(pick(0, 1))});
                break;
            case 6:
                if (pick(0, 9) == 0) add(ms, "stop-all", {});
                break;
            case 7:
                add(ms, "bpm", {std::to_string(pick(60, 180))});
                break;
            case 8:
            case 9:
            case 10:
            case 11:
                // A unit's own beams 0..7, through the emulated unit and the work loop.
                if (beam != "8") {
                    add(ms, "unit", {unit, "break", beam});
                    add(ms + held, "unit", {unit, "release", beam});
                    break;
                }
                // Beam 8 is outside the unit's own range, so it is played as a host call instead.
                [[fallthrough]];
            default:
                add(ms, "on", {"0", unit, beam});
                add(ms + held, "off", {"0", unit, beam});
                break;
        }
    }
    // Releases are added ahead of later breaks: one at 500 ms held for 3000 puts 3500 in the list
    // before the next event. Main walks the list with a single index and stops at the first event
    // not yet due, so order matters; the stable sort keeps events of the same millisecond as they
    // were added.
    std::stable_sort(events.begin(), events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.ms < b.ms; });
    return events;
}

// Runs one recording at a time and checks its file once it is stopped. startMs is also the state:
// negative means idle. program must be set before Start.
struct Recorder {
    QV_BackEnd::MProgram* program = nullptr;
    os::TimerId timer = 0;
    std::int64_t startMs = -1;
    int checked = 0, wrong = 0;
    long worstFrames = 0;  // the largest difference between its length and its time

    // Does nothing while a recording runs. If the program refuses, startMs stays negative, so the
    // recorder remains idle and main simply tries again at its next drawn time.
    void Start() {
        if (startMs >= 0 || !program->StartRecording()) return;
        startMs = os::TicksToMs(os::ClockNow());
        QV_BackEnd::MProgram* p = program;
        timer = os::StartTimer(os::MsToTicks(20), os::MsToTicks(20),
                               [p](os::TimerId) { p->DoRecord(); });
    }
    // The timer goes first so that the final DoRecord is the last one. That call covers the time
    // since the last 20 ms tick, which can be up to 882 frames, far more than the 133 Check
    // tolerates. The file is read only after StopRecording.
    void Stop() {
        if (startMs < 0) return;
        os::StopTimer(timer);
        program->DoRecord();
        program->StopRecording();
        const double seconds = double(os::TicksToMs(os::ClockNow()) - startMs) / 1000.0;
        startMs = -1;
        Check(os::Utf16ToUtf8(program->GetRecordFileName()), seconds);
    }
    void Check(const std::string& path, double seconds) {
        ++checked;
        struct stat st {};
        WaveAnal wave;
        // Chunks begin at byte 12, after the RIFF tag, the size and the WAVE tag. The position is
        // set again below so that the data search doesn't depend on where the format search left
        // it.
        std::uint64_t at = 12;
        bool ok = ::stat(path.c_str(), &st) == 0 && wave.OpenRIFFWave(path.c_str()) &&
                  wave.FindFormatChunk(at);
        at = 12;
        ok = ok && wave.FindDataChunk(at);
        std::uint32_t riff = 0;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            unsigned char head[8] = {};
            // The size is little-endian in bytes 4 to 7: 24 10 00 00 in hex reads as 4132. The top
            // byte is widened to unsigned before the shift, since a value of 128 or more would not
            // fit a signed int.
            if (std::fread(head, 1, 8, f) == 8)
                riff = head[4] | head[5] << 8 | head[6] << 16 | std::uint32_t{head[7]} << 24;
            std::fclose(f);
        }
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The RIFF size leaves out its own first 8 bytes, and the data must run exactly to the end
        // of the file. With data at offset 44 and 1000 bytes of it, the file is 1044 bytes and
        // RIFF says 1036. The block size test guards the division below.
        ok = ok && riff + 8ull == size && wave.DataOffset() + wave.DataSize() == size &&
             wave.Format().nBlockAlign > 0;
        const long frames = ok ? long(wave.DataSize() / wave.Format().nBlockAlign) : 0;
        const long expected = std::lround(seconds * 44100);
        const long off = std::labs(frames - expected);
        // A file with wrong sizes counts as 0 frames, so its whole expected length enters this
        // maximum.
        worstFrames = std::max(worstFrames, off);
        if (!ok || off > kPeriodFrames) {
            ++wrong;
            std::printf(
                "recording %d: %s: RIFF %u, file %llu, data %u at %llu, %ld frames for "
                "%.3f s (%ld expected)\n",
                checked, ok ? "wrong length" : "wrong sizes", riff,
                static_cast<unsigned long long>(size), wave.DataSize(),
                static_cast<unsigned long long>(wave.DataOffset()), frames, seconds, expected);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 22;
    // Text that isn't a number becomes 0 through atoi and ends here too, with exit code 2.
    if (minutes < 1 || minutes > 24 * 60) {
        std::fprintf(stderr, "usage: bench_soak [MINUTES] [SEED]\n");
        return 2;
    }
    // The build's capture filter, unless the caller chose a registry.
    setenv("CORVEL_REGISTRY", CORVEL_BUILD_REGISTRY, 0);
    // The program records into its own folder: a copy of the demo.
    char tmpl[] = "/tmp/corvel-soak-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    std::error_code ec;
    fs::copy(CORVEL_DEMO_DIR, dir, fs::copy_options::recursive, ec);
    fs::create_directories(dir / "units", ec);

    const std::int64_t endMs = minutes * kMinuteMs;
    std::vector<ScriptEvent> events = MakeScript(endMs, seed);
    // Simulated time starts at 0, as the script's times and the loop's `now` do, and is chosen
    // before the program and its audio exist.
    if (!os::UseSimulatedClock(0)) return 1;
    usb::SetUnitDirectory((dir / "units").string());
    corvel_tool::RenderContext ctx;
    ctx.programPath = (dir / "Demo.xml").string();
    ctx.scratchDir = dir.string();
    // The hook lists in ctx are run at three points below: before loading, after activation and at
    // the end. This call is given the script as well, and must come before the first of them.
    corvel_tool::PrepareRenderUnits(ctx, events);
    music::SoundOutputConfig sound;
    sound.kind = music::SoundOutputConfig::Kind::Null;
    music::SetSoundOutput(sound);
    for (auto& f : ctx.beforeLoad) f(ctx);

    int rc = 0;
    std::vector<long> rss;
    Recorder recorder;
    std::size_t calls = 0, refused = 0;
    {
        // The inner scope destroys the program and then the global before the sound output is
        // reset and the folder removed.
        QV_BackEnd::MGlobal global;
        QV_BackEnd::MProgram prog;
        ctx.global = &global;
        prog.InitAudio(kLatencyMs, kPeriodMs);
        if (!prog.Load(os::Utf8ToUtf16(ctx.programPath), u"Demo.xml") || !prog.Install()) {
            std::fprintf(stderr, "bench_soak: the demo does not load from %s\n", tmpl);
            return 1;
        }
        ctx.program = &prog;
        recorder.program = &prog;
        prog.Activate(false);
        global.SetActiveProgram(&prog, 1);
        global.Activate(true);
        for (auto& f : ctx.afterActivate) f(ctx);
        if (prog.GetRecordState() == 0)
            std::printf("no capture filter in the demo's path: recordings are not checked\n");

        // A generator of its own, so that drawing recording times leaves the script for a given
        // seed unchanged.
        std::mt19937 rng(seed + 1);
        std::int64_t nextMinute = kMinuteMs, nextRecord = 3000;
        std::size_t next = 0;
        std::string error;
        for (std::int64_t now = 0; now < endMs;) {
            // Clamped so that the last pass runs at exactly endMs, which still takes the final
            // minute's sample. The clock moves before the calls are made, so an event at 503 ms
            // runs at 505.
            now = std::min(endMs, now + kStepMs);
            os::AdvanceTo(os::MsToTicks(now));
            for (; next < events.size() && events[next].ms <= now; ++next, ++calls)
                if (!corvel_tool::RunScriptEvent(ctx, events[next], &error)) ++refused;
            if (now >= nextRecord && prog.GetRecordState() != 0) {
                // Recordings of a few seconds to a few minutes, with gaps between.
                if (recorder.startMs < 0)
                    recorder.Start();
                else
                    recorder.Stop();
                // The same draw sets both the length of a recording and the gap after it: 2 to 150
                // seconds.
                nextRecord = now + std::uniform_int_distribution<int>(2000, 150000)(rng);
            }
            if (now >= nextMinute) {
                rss.push_back(ResidentKb());
                std::printf("minute %3zu: resident %ld kB, %zu host calls, %d recordings\n",
                            rss.size(), rss.back(), calls, recorder.checked);
                std::fflush(stdout);
                nextMinute += kMinuteMs;
            }
        }
        // Ends and checks a recording still running at the end; it needs the program and its audio
        // still active.
        recorder.Stop();
        for (auto& f : ctx.atEnd) f(ctx);
        global.Activate(false);
        global.SetActiveProgram(nullptr, 0);
        prog.Deactivate(false);
        prog.Uninstall();
        ctx.program = nullptr;
        ctx.global = nullptr;
        prog.Dispose();
    }
    music::SetSoundOutput({});
    fs::remove_all(dir, ec);

    std::printf(
        "%d minutes: %zu host calls (%zu refused), %d recordings checked, %d wrong, "
        "largest length difference %ld frames\n",
        minutes, calls, refused, recorder.checked, recorder.wrong, recorder.worstFrames);
    if (recorder.wrong) rc = 1;
    if (static_cast<int>(rss.size()) > kWarmUpMinutes) {
        const long base = rss[kWarmUpMinutes - 1];
        long peak = base;
        // The highest later sample is compared, not the last, so a rise that falls back still
        // counts. Starting from the base means shrinking memory shows as +0.
        for (std::size_t i = kWarmUpMinutes; i < rss.size(); ++i) peak = std::max(peak, rss[i]);
        std::printf("resident after minute %d: %ld kB; largest after it: %ld kB (%+ld kB)\n",
                    kWarmUpMinutes, base, peak, peak - base);
        if (peak - base > kFlatKb) rc = 1;
    }
    return rc;
}
