// What the song's video calls cost the thread that makes them (the 5 ms work
// loop): a wrap (pause, cue, run) and a stop (pause, cue), with no video, with
// a video open, and, for comparison, with the caller waiting until the player
// has done them, as a direct GStreamer call would. Counters: p50 and p99 in
// microseconds over the iterations, one call every 5 ms.
// WorkCycle: a 5 ms periodic timer runs the program's work cycle, with a song
// advance every 100 ms (every other one wraps the song, pausing, cueing and
// running the video), and measures each cycle's time: with and without a video.
// ControllerCycle: the controller's cycle (CGlobal::DoWork, the work loop's
// body) on the simulated clock, 5 ms apart, with the song running through two
// one-beat sections so that it wraps every second: with and without a video.
// Usage: bench_video [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "document/Program.h"
#include "hardware/Global.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/DebugTrace.h"
#include "platform/os/MmTime.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/platform/video/TestVideo.h"

namespace {

constexpr auto kLoopPeriod = std::chrono::milliseconds(5);

struct Setup {
    fixtures::TempDir dir;
    std::unique_ptr<CProgram> program = std::make_unique<CProgram>();

    explicit Setup(bool withVideo, bool withAudio = false) {
        unsetenv("DISPLAY");
        const std::string attrs = withVideo ? "VideoFile=\"clip.avi\" VideoStart=\"0.5\"" : "";
        if (withVideo) testvideo::MakeVideo(dir / "clip.avi", {320, 240, 300, true});
        fixtures::WriteTextFile(
            dir / "p.xml",
            fixtures::ProgramXml(
                attrs,
                "<Sections><Section Name=\"A\" Start=\"0\" Length=\"3072\" Volume=\"0\" />"
                "<Section Name=\"B\" Start=\"3072\" Length=\"3072\" Volume=\"0\" />"
                "</Sections>"));
        if (withAudio) {
            music::SoundOutputConfig output;
            output.kind = music::SoundOutputConfig::Kind::Null;
            music::SetSoundOutput(output);
            program->InitAudio(10, 3);
        }
        program->Load((dir / "p.xml").c_str(), "p.xml");
        if (withVideo && !program->ActivateVideo()) std::abort();
        program->StartVideo();
    }
};

void Report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

// The calls of one song wrap, or of a song stop when `wrap` is false.
void SongCalls(CProgram& p, bool wrap) {
    p.StopVideo();
    if (wrap) p.StartVideo();
}

template <bool kWithVideo, bool kWrap, bool kWaitForPlayer>
void BM_SongVideoCalls(benchmark::State& state) {
    Setup s(kWithVideo);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        SongCalls(*s.program, kWrap);
        if (kWaitForPlayer) {
            OAFilterState fs;
            s.program->GetMediaControl()->GetState(10'000, &fs);
        }
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        state.PauseTiming();
        std::this_thread::sleep_for(kLoopPeriod);
        if (!kWrap) s.program->StartVideo();
        state.ResumeTiming();
    }
    Report(state, us);
}

BENCHMARK(BM_SongVideoCalls<false, true, false>)->Name("Wrap/NoVideo")->Iterations(400);
BENCHMARK(BM_SongVideoCalls<true, true, false>)->Name("Wrap/VideoOpen")->Iterations(400);
BENCHMARK(BM_SongVideoCalls<true, true, true>)
    ->Name("Wrap/VideoOpenWaitingForPlayer")
    ->Iterations(400);
BENCHMARK(BM_SongVideoCalls<false, false, false>)->Name("Stop/NoVideo")->Iterations(400);
BENCHMARK(BM_SongVideoCalls<true, false, false>)->Name("Stop/VideoOpen")->Iterations(400);
BENCHMARK(BM_SongVideoCalls<true, false, true>)
    ->Name("Stop/VideoOpenWaitingForPlayer")
    ->Iterations(400);

// Written by the timer thread only, read once it has stopped.
struct Cycles {
    CProgram* program = nullptr;
    std::vector<double> us;
    std::size_t wanted = 0;
    MUSIC_TIME mt = 0;
    bool waitForPlayer = false;  // as if the calls went to GStreamer directly
    std::atomic<int> wraps{0};
    std::atomic<bool> done{false};
};

void Cycle(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    constexpr std::size_t kAdvanceEvery = 20;  // 100 ms
    auto& c = *reinterpret_cast<Cycles*>(user);
    if (c.done.load(std::memory_order_relaxed)) return;
    const auto t0 = std::chrono::steady_clock::now();
    c.program->DoWork();
    if (c.us.size() % kAdvanceEvery == 0) {
        c.mt += 3072;
        c.program->AdvanceSong(c.mt);
        OAFilterState fs;
        if (c.waitForPlayer) c.program->GetMediaControl()->GetState(10'000, &fs);
    }
    const auto t1 = std::chrono::steady_clock::now();
    c.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    if (c.us.size() >= c.wanted) c.done.store(true, std::memory_order_release);
}

template <bool kWithVideo, bool kWaitForPlayer = false>
void BM_WorkCycle(benchmark::State& state) {
    Setup s(kWithVideo, true);
    s.program->StartSong(0, 0);
    for (auto _ : state) {
        Cycles c;
        c.program = s.program.get();
        c.waitForPlayer = kWaitForPlayer;
        c.wanted = static_cast<std::size_t>(state.range(0));
        c.us.reserve(c.wanted);
        // A wrap writes its trace line.
        auto old = os::SetDebugTraceSink([&c](std::string_view t) {
            if (t.find("restart --> preroll") != std::string_view::npos) ++c.wraps;
        });
        const UINT id = timeSetEvent(5, 1, &Cycle, reinterpret_cast<DWORD_PTR>(&c), TIME_PERIODIC);
        while (!c.done.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        timeKillEvent(id);
        os::SetDebugTraceSink(old);
        state.counters["wraps"] = c.wraps.load();
        Report(state, c.us);
    }
}

BENCHMARK(BM_WorkCycle<false>)->Name("WorkCycle/NoVideo")->Arg(1000)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WorkCycle<true>)->Name("WorkCycle/VideoOpen")->Arg(1000)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WorkCycle<true, true>)
    ->Name("WorkCycle/VideoOpenWaitingForPlayer")
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime();

template <bool kWithVideo>
void BM_ControllerCycle(benchmark::State& state) {
    os::UseSimulatedClock(0);
    {
        fixtures::TempDir dir;
        if (kWithVideo) testvideo::MakeVideo(dir / "clip.avi", {320, 240, 300, true});
        const std::string attrs = kWithVideo ? "VideoFile=\"clip.avi\" VideoStart=\"0.5\"" : "";
        fixtures::WriteTextFile(
            dir / "p.xml",
            fixtures::ProgramXml(
                attrs,
                "<Sections><Section Name=\"A\" Start=\"0\" Length=\"768\" Volume=\"0\" />"
                "<Section Name=\"B\" Start=\"768\" Length=\"768\" Volume=\"0\" />"
                "</Sections>"));
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
        CProgram program;
        program.InitAudio(10, 3);
        program.Load((dir / "p.xml").c_str(), "p.xml");
        program.Install();
        program.Activate(kWithVideo);
        if (kWithVideo && !program.GetMediaControl()) std::abort();
        program.StartSong(0, 0);
        std::atomic<int> wraps{0};
        auto old = os::SetDebugTraceSink([&wraps](std::string_view t) {
            if (t.find("restart --> preroll") != std::string_view::npos) ++wraps;
        });
        CGlobal global{CGlobal::ManualCycles{}};
        global.SetActiveProgram(&program, 1);
        global.SetFlameOnState(true);
        std::vector<double> us;
        for (auto _ : state) {
            state.PauseTiming();
            os::AdvanceBy(os::MsToTicks(5));
            state.ResumeTiming();
            const auto t0 = std::chrono::steady_clock::now();
            global.DoWork();
            const auto t1 = std::chrono::steady_clock::now();
            us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        global.SetActiveProgram(nullptr, 0);
        os::SetDebugTraceSink(old);
        state.counters["wraps"] = wraps.load();
        Report(state, us);
        program.Deactivate(true);
    }
    os::UseWallClock();
}

BENCHMARK(BM_ControllerCycle<false>)->Name("ControllerCycle/NoVideo")->Iterations(4000);
BENCHMARK(BM_ControllerCycle<true>)->Name("ControllerCycle/VideoOpen")->Iterations(4000);

}  // namespace

BENCHMARK_MAIN();
