// Loading a large program against a bare XML parse of the same file.
// The program has 32 beams x 8 regions x 4 segments naming 128 MIDI files;
// media are loaded once before timing, so the loader's cache serves them and
// the figure is the document's own cost. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include <cstdio>
#include <map>
#include <string>

#include "document/Program.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/SynthPort.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

struct Files {
    Files() {
        for (int i = 0; i < shape.mediaFiles; ++i) {
            music::MidiFileWriter w(0);
            for (int n = 0; n < 16; ++n) w.Note(0, n * 192, 180, i % 16, 48 + (n + i) % 24, 100);
            w.WriteFile(dir / fixtures::MediaFileName(shape, i));
        }
        path = dir / "big.xml";
        fixtures::WriteTextFile(path, fixtures::ShapedProgramXml(shape));
    }
    fixtures::ProgramShape shape;
    fixtures::TempDir dir;
    std::string path;
};

Files& TheFiles() {
    static Files f;
    return f;
}

int g_segmentsLoaded = -1;

void BM_BareParse(benchmark::State& state) {
    const std::string& path = TheFiles().path;
    for (auto _ : state) {
        tinyxml2::XMLDocument doc;
        doc.LoadFile(path.c_str());
        benchmark::DoNotOptimize(doc.FirstChildElement("Program"));
    }
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_ProgramLoad(benchmark::State& state) {
    const std::string& path = TheFiles().path;
    CProgram program;
    program.InitAudio(10, 3);
    program.Load(path.c_str(), "big.xml");  // first media loads, outside the timing
    g_segmentsLoaded = static_cast<int>(program.GetSegmentCount());
    for (auto _ : state) {
        state.PauseTiming();
        program.GetBeamList().Clear();
        program.GetSectionList().Clear();
        program.GetCollectionList().Clear();
        state.ResumeTiming();
        program.Load(path.c_str(), "big.xml");
    }
}
BENCHMARK(BM_ProgramLoad)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Keeps the best per-iteration time of each benchmark's repetitions, so the
// ratio comes from one run and a busy machine disturbs it least.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.iterations <= 0 || r.run_type != Run::RT_Iteration) continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find('/'));
            double t = r.GetAdjustedRealTime();
            auto it = times.find(name);
            if (it == times.end() || t < it->second) times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    output.soundFont = "none";
    music::SetSoundOutput(output);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto parse = reporter.times.find("BM_BareParse");
    auto load = reporter.times.find("BM_ProgramLoad");
    if (parse != reporter.times.end() && load != reporter.times.end() && parse->second > 0) {
        std::printf("segments loaded: %d of %d\n", g_segmentsLoaded,
                    TheFiles().shape.beams * TheFiles().shape.regionsPerBeam *
                        TheFiles().shape.segmentsPerRegion);
        std::printf("best of 5: bare parse %.3f ms, load %.3f ms\n", parse->second, load->second);
        std::printf("load / bare parse: %.2f (goal <= 2)\n", load->second / parse->second);
    }
    benchmark::Shutdown();
    return 0;
}
