// What the song's video calls cost the thread that makes them (the 5 ms work
// loop): a wrap (pause, cue, run) and a stop (pause, cue), with no video, with
// a video open, and, for comparison, with the caller waiting until the player
// has done them, as a direct GStreamer call would. Counters: p50 and p99 in
// microseconds over the iterations, one call every 5 ms.
// Usage: bench_video [--benchmark_min_time=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "document/Program.h"
#include "platform/os/DebugTrace.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/platform/video/TestVideo.h"

namespace {

constexpr auto kLoopPeriod = std::chrono::milliseconds(5);

struct Setup {
    fixtures::TempDir dir;
    std::unique_ptr<CProgram> program = std::make_unique<CProgram>();

    explicit Setup(bool withVideo) {
        unsetenv("DISPLAY");
        const std::string attrs = withVideo ? "VideoFile=\"clip.avi\" VideoStart=\"0.5\"" : "";
        if (withVideo) testvideo::MakeVideo(dir / "clip.avi", {320, 240, 300, true});
        fixtures::WriteTextFile(dir / "p.xml", fixtures::ProgramXml(attrs, ""));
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

}  // namespace

BENCHMARK_MAIN();
