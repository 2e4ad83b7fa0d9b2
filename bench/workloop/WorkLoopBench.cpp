// The 5 ms work loop: what one cycle costs with two units and a program of 32
// beams (the budget is 5 ms; the goal is 50 us), and how evenly the wall timer
// runs the cycle (goal: p99 of the period within 0.5 ms of 5 ms).
//   bench_workloop [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "document/Program.h"
#include "hardware/Global.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/MessageBox.h"
#include "platform/os/MmTime.h"
#include "platform/usb/UnitSocket.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace {

using unit_emu::UnitEmulator;

// Two emulated units in a scratch unit directory.
struct Units {
    explicit Units(unit_emu::Serving serving)
        : a(dir / "unit-0", serving), b(dir / "unit-1", serving) {
        usb::SetUnitDirectory(dir.dir());
        if (a.Start() != 0 || b.Start() != 0) throw std::runtime_error("units cannot listen");
    }
    ~Units() { usb::SetUnitDirectory(""); }
    fixtures::TempDir dir;
    UnitEmulator a;
    UnitEmulator b;
};

// A program of 32 beams on small MIDI files, loaded, installed and active.
std::unique_ptr<CProgram> LoadProgram(const fixtures::TempDir& dir) {
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    music::SetSoundOutput(output);
    fixtures::ProgramShape shape;
    shape.beams = 32;
    shape.regionsPerBeam = 2;
    shape.mediaFiles = 8;
    for (int i = 0; i < shape.mediaFiles; ++i) {
        music::MidiFileWriter w(0);
        w.Note(0, 0, 700, 0, 60 + i, 100);
        w.EndOfTrack(0, 3072);
        w.WriteFile(dir / fixtures::MediaFileName(shape, i));
    }
    fixtures::WriteTextFile(dir / "p.xml", fixtures::ShapedProgramXml(shape));
    auto p = std::make_unique<CProgram>();
    if (!p->InitAudio(10, 3) || !p->Load((dir / "p.xml").c_str(), "p.xml") || !p->Install()) {
        throw std::runtime_error("the program does not load");
    }
    p->Activate(false);
    return p;
}

// One cycle, timed alone: the clock moves 5 ms (running the engine's own work)
// outside the measurement. `changes` beams change state before each cycle. The
// units answer from inside the exchange (pump: their side is counted too) or
// from threads of their own (thread: CPU time is the controller's side alone).
// With program 0 the cycle has no active program: the exchanges, the reports'
// decoding and the displays alone.
void BM_WorkCycle(benchmark::State& state) {
    const int changes = static_cast<int>(state.range(0));
    const auto serving = state.range(1) ? unit_emu::Serving::Thread : unit_emu::Serving::Pump;
    os::UseSimulatedClock(0);
    {
        fixtures::TempDir media;
        Units units(serving);
        auto program = LoadProgram(media);
        CGlobal global{CGlobal::ManualCycles{}};
        global.SetActiveProgram(state.range(2) ? program.get() : nullptr, 1);
        global.SetFlameOnState(true);
        int next = 0;
        for (auto _ : state) {
            state.PauseTiming();
            for (int c = 0; c < changes; ++c, ++next) {
                (next % 2 ? units.b : units.a).ToggleBeam((next / 2) % 8);
            }
            os::Advance(5);
            state.ResumeTiming();
            global.DoWork();
        }
        global.SetActiveProgram(nullptr, 0);
    }
    os::UseWallClock();
}
BENCHMARK(BM_WorkCycle)
    ->ArgNames({"changes", "threaded", "program"})
    ->ArgsProduct({{0, 2, 16}, {0, 1}, {1}})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Unit(benchmark::kMicrosecond);

// The wall timer's period with the cycle running against two units served by
// threads, beams changing all the while. The cycle runs on the multimedia
// timer as the controller's own does; each run notes when it started and how
// long the cycle took.
struct WallRuns {
    CGlobal* global = nullptr;
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> starts;
    std::vector<double> cycleUs;
};

void WallTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto& runs = *reinterpret_cast<WallRuns*>(user);
    const auto t0 = std::chrono::steady_clock::now();
    runs.global->DoWork();
    const auto t1 = std::chrono::steady_clock::now();
    std::lock_guard g(runs.lock);
    runs.starts.push_back(t0);
    runs.cycleUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
}

void Percentiles(benchmark::State& state, const char* name, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1) + 0.5)]; };
    state.counters[std::string(name) + "_p50_us"] = at(0.50);
    state.counters[std::string(name) + "_p99_us"] = at(0.99);
    state.counters[std::string(name) + "_max_us"] = v.back();
}

void BM_WallPeriod(benchmark::State& state) {
    os::UseWallClock();
    os::SetMessageBoxHandler([](const os::MessageBoxRequest&) { return IDOK; });
    for (auto _ : state) {
        Units units(unit_emu::Serving::Thread);
        CProgram program;
        CGlobal global{CGlobal::ManualCycles{}};
        global.SetActiveProgram(&program, 1);
        global.SetFlameOnState(true);
        WallRuns runs;
        runs.global = &global;
        const UINT id =
            timeSetEvent(CGlobal::kPeriodMs, 0, &WallTick, reinterpret_cast<DWORD_PTR>(&runs),
                         TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(state.range(0));
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            units.a.ToggleBeam(i % 8);
            units.b.ToggleBeam((i * 3) % 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
        timeKillEvent(id);
        std::vector<double> periods;
        for (std::size_t i = 1; i < runs.starts.size(); ++i) {
            periods.push_back(
                std::chrono::duration<double, std::micro>(runs.starts[i] - runs.starts[i - 1])
                    .count());
        }
        state.counters["periods"] = static_cast<double>(periods.size());
        Percentiles(state, "period", periods);
        Percentiles(state, "cycle", runs.cycleUs);
        state.counters["exchanges"] =
            static_cast<double>(units.a.Exchanges() + units.b.Exchanges());
        global.SetActiveProgram(nullptr, 0);
    }
    os::SetMessageBoxHandler({});
}
BENCHMARK(BM_WallPeriod)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
