// Unit events in `corvel render`: an emulated unit, the socket transport and
// the controller's work loop on the simulated clock; the same script gives the
// same samples however loaded the machine is.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"

#ifndef CORVEL_TOOL
#error "CORVEL_TOOL names the corvel binary"
#endif

namespace {

// A file that cannot be opened reads as an empty string, so a search in it fails, but two missing
// files would compare equal.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the tool through the shell, with paths in single quotes so that spaces survive; a path
// holding a single quote would break the command. The result is the raw status from std::system,
// which is 0 only after a clean exit, so callers compare it with 0 and nothing else. The tool's
// output is dropped.
int Render(const fixtures::TempDir& dir, const std::string& out, const std::string& trace) {
    const std::string cmd = std::string("'") + CORVEL_TOOL + "' render '" + dir / "p.xml" +
                            "' --script '" + dir / "s.txt" + "' --out '" + out + "' --trace '" +
                            trace + "' --seconds 3 >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

double Peak(const std::string& wav) {
    SF_INFO info{};
    SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
    // A peak cannot be negative, so -1 marks a file that would not open and fails any check for
    // sound.
    if (!f) return -1;
    std::vector<float> buf(4096);
    double peak = 0;
    // Counts single samples, not frames, so all channels enter the peak. The loop ends when a read
    // returns 0.
    for (sf_count_t n; (n = sf_read_float(f, buf.data(), 4096)) > 0;) {
        for (sf_count_t i = 0; i < n; ++i) peak = std::max(peak, double(std::abs(buf[i])));
    }
    sf_close(f);
    return peak;
}

class CorvelRenderUnits : public testing::Test {
protected:
    void SetUp() override {
        music::MidiFileWriter w(0);
        // Eight notes start 768 ticks apart, the last at 7 * 768 = 5376, and the track ends one
        // step later at 6144.
        for (int q = 0; q < 8; ++q) w.Note(0, q * 768, 500, 0, 60 + q, 110);
        w.EndOfTrack(0, 2 * 3072);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "a.mid")));
        // The assignment ties beam 2 of unit 1 to the program beam with ID 1, so the script has to
        // break that very beam to start the lead.
        const std::string beams =
            "<Beams><Beam ID=\"1\" Name=\"Lead\" Trigger=\"StartStop\" StartRate=\"4\">"
            "<Regions><Region Name=\"Default\"><Segments><Segment File=\"a.mid\" />"
            "</Segments></Region></Regions></Beam></Beams>"
            "<BeamAssignments><Assign Unit=\"1\" Beam=\"2\" To=\"1\" /></BeamAssignments>";
        ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", fixtures::ProgramXml("", beams)));
        // Times are in milliseconds and lie within the 3 seconds rendered. The break at 200 starts
        // the lead and the one at 1500 stops it, which leaves over a second of sound for the peak
        // check. The volume line is what produces the master-volume event.
        ASSERT_TRUE(fixtures::WriteTextFile(dir / "s.txt",
                                            "# unit 1's beam 2 starts and stops the lead\n"
                                            "200 unit 1 break 2\n"
                                            "300 unit 1 release 2\n"
                                            "400 unit 0 volume -3\n"
                                            "500 unit 0 button up\n"
                                            "1500 unit 1 break 2\n"
                                            "1600 unit 1 release 2\n"));
    }
    fixtures::TempDir dir;
};

TEST_F(CorvelRenderUnits, UnitEventsReachTheProgramThroughTheWorkLoop) {
    ASSERT_EQ(Render(dir, dir / "out.wav", dir / "t.jsonl"), 0);
    // The searches match the trace text literally, so the order and spelling of its fields matter.
    const std::string trace = ReadAll(dir / "t.jsonl");
    // Breaks come from the hardware (source 8), on the work loop's 5 ms grid.
    EXPECT_NE(trace.find("\"event\":\"break\",\"source\":8,\"unit\":1,\"trigger\":2"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\"event\":\"release\",\"source\":8,\"unit\":1,\"trigger\":2"),
              std::string::npos);
    EXPECT_NE(trace.find("\"event\":\"start\",\"beam\":\"Lead\""), std::string::npos);
    EXPECT_NE(trace.find("\"event\":\"master-volume\""), std::string::npos);
    EXPECT_GT(Peak(dir / "out.wav"), 0.01) << "the lead sounds";
}

TEST_F(CorvelRenderUnits, LoadedMachineGivesTheSameSamples) {
    // The first render runs before the load threads exist and is the reference for the second.
    ASSERT_EQ(Render(dir, dir / "a.wav", dir / "a.jsonl"), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    // hardware_concurrency may return 0 when it cannot tell, so at least two threads spin.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&stop] {
            // volatile keeps the compiler from dropping the arithmetic, so the thread really uses
            // its core.
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x * 3 + 1;
        });
    }
    const int rc = Render(dir, dir / "b.wav", dir / "b.jsonl");
    // The threads are stopped and joined before the result is asserted: a failed ASSERT returns,
    // and destroying a joinable thread ends the process.
    stop = true;
    for (auto& t : load) t.join();
    ASSERT_EQ(rc, 0);
    const std::string a = ReadAll(dir / "a.wav");
    // A plain WAV header takes 44 bytes, so a larger file holds samples and the comparison is not
    // one of two empty files.
    ASSERT_GT(a.size(), 44u);
    // Compared inside EXPECT_TRUE, so a mismatch prints the message and not two whole binary
    // files.
    EXPECT_TRUE(a == ReadAll(dir / "b.wav")) << "the samples differ";
    EXPECT_EQ(ReadAll(dir / "a.jsonl"), ReadAll(dir / "b.jsonl"));
}

}  // namespace
