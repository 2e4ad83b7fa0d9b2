// CPU time of the beam engine's two hot paths, on the simulated clock: one
// break of a master that starts the song together with 8 slaves at the same
// trigger, and one work cycle of a program of 32 beams (pulsed beams held,
// the others playing) with the song running. Microseconds per operation.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "document/Program.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

std::string Beam(int id, const std::string& attributes) {
    return "<Beam ID=\"" + std::to_string(1u << id) + "\" Name=\"B" + std::to_string(id) + "\" " +
           attributes +
           "><Regions><Region Name=\"A\"><Segments><Segment File=\"a.mid\" /></Segments></Region>"
           "<Region Name=\"B\"><Segments><Segment File=\"a.mid\" /></Segments></Region>"
           "<Region Name=\"Default\"><Segments><Segment File=\"a.mid\" /></Segments></Region>"
           "</Regions></Beam>";
}

class CBench {
public:
    // beams[0] is the master; `slaves` synchronised start/stop beams and `pulsed`
    // pulsed slaves follow it; every beam sits on trigger 0.
    CBench(int slaves, int pulsed) {
        os::UseSimulatedClock(0);
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        output.soundFont = "none";
        music::SetSoundOutput(output);
        music::MidiFileWriter w(0);
        for (int b = 0; b < 8; ++b)
            for (int n = 0; n < 4; ++n) w.Note(0, b * 3072 + n * 768, 600, 0, 60 + n, 100);
        w.EndOfTrack(0, 8 * 3072);
        w.WriteFile(m_dir / "a.mid");
        std::string beams = Beam(0, "Trigger=\"StartStop\" Master=\"1\" StartRate=\"4\"");
        int id = 1;
        for (int i = 0; i < slaves; ++i, ++id)
            beams += Beam(id, "Trigger=\"StartStop\" Slave=\"1\" StartRate=\"4\"");
        for (int i = 0; i < pulsed; ++i, ++id)
            beams += Beam(id, "Trigger=\"Pulsed\" Slave=\"1\" PulseRate=\"16\" Poly=\"2\"");
        m_mask = id >= 32 ? 0xFFFFFFFFu : (1u << id) - 1;
        const std::string xml = fixtures::ProgramXml(
            "", "<Beams>" + beams + "</Beams><BeamAssignments><Assign Unit=\"0\" Beam=\"0\" To=\"" +
                    std::to_string(m_mask) +
                    "\" /></BeamAssignments><Sections><Section Name=\"A\" Length=\"6144\" />"
                    "<Section Name=\"B\" Length=\"6144\" /></Sections>");
        fixtures::WriteTextFile(m_dir / "p.xml", xml);
        program = std::make_unique<CProgram>();
        program->InitAudio(10, 3);
        program->Load((m_dir / "p.xml").c_str(), "p.xml");
        program->Install();
        program->Activate(false);
        Run(100);
    }
    ~CBench() {
        program->Deactivate(false);
        program->Uninstall();
        program.reset();
        music::SetSoundOutput({});
    }
    void Run(int ms) {
        for (int t = 0; t < ms; t += 5) {
            os::Advance(5);
            program->DoWork();
        }
    }
    fixtures::TempDir m_dir;
    std::unique_ptr<CProgram> program;
    DWORD m_mask = 0;
};

using Clock = std::chrono::steady_clock;

void BM_BreakMasterWithEightSlaves(benchmark::State& state) {
    CBench b(8, 0);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        b.program->BeamOn(8, 0, 0);  // the song starts, nine segments start
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        b.program->BeamOff(8, 0, 0);
        b.Run(200);
        b.program->BeamOn(8, 0, 0);  // and stop again, with the endings
        b.program->BeamOff(8, 0, 0);
        b.Run(200);
    }
}
BENCHMARK(BM_BreakMasterWithEightSlaves)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WorkCycleOf32Beams(benchmark::State& state) {
    CBench b(15, 16);
    b.program->BeamOn(8, 0, 0);  // master, slaves and pulsed beams all held
    b.Run(500);
    for (auto _ : state) {
        os::Advance(5);
        const auto t0 = Clock::now();
        b.program->DoWork();
        const auto t1 = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_WorkCycleOf32Beams)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
