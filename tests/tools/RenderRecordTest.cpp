// `corvel render --record`: a program whose audio path holds capture filters is
// rendered with a recording; the recording is copied out before the program
// goes, reported, and holds the performance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "capture/IPcmtap.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/capture/PcmtapServer.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

// Runs corvel; its standard output comes back in *out.
int RunCorvel(const std::string& args, std::string* out) {
    // Error output is merged in, so the tests can look for messages there. The result is -1 when
    // the tool did not start or did not exit by itself.
    const std::string cmd = std::string("'") + CORVEL_TOOL + "' " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) *out += buf;
    const int rc = ::pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A file that cannot be opened gives an empty string, which the caller's size check catches.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes as they lie, which fits the little-endian fields of a wave file on a
// little-endian machine. The caller must make sure that four bytes exist at the offset.
DWORD U32(const std::string& b, std::size_t at) {
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

class RenderRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_registry.RegisterResult(), S_OK);  // corvel inherits CORVEL_REGISTRY
        music::MidiFileWriter w(0);
        // Sixteen notes start 768 ticks apart, with keys running from 60 to 64 and round again.
        for (int q = 0; q < 16; ++q) w.Note(0, q * 768, 600, 0, 60 + q % 5, 110);
        w.EndOfTrack(0, 16 * 768);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(m_dir / "a.mid")));
        const std::string tap =
            "<Effect CLSID=\"" + com::FormatGuid(CLSID_Pcmtap) + "\" Name=\"Pcmtap\" Data=\"00\"/>";
        // The two buffers together cover all 128 channels, 0-15 and 16-127, and each holds a
        // capture filter of its own.
        ASSERT_TRUE(
            fixtures::WriteTextFile(m_dir / "path.xml",
                                    "<AudioPathConfig Channels=\"128\"><Buffer Name=\"A\" "
                                    "PChannels=\"0-15\">" +
                                        tap + "</Buffer><Buffer Name=\"B\" PChannels=\"16-127\">" +
                                        tap + "</Buffer></AudioPathConfig>"));
        const std::string beam =
            "<Beams><Beam ID=\"1\" Name=\"Lead\" Trigger=\"StartStop\" Master=\"1\" "
            "StartRate=\"4\"><Regions><Region Name=\"Default\"><Segments><Segment "
            "File=\"a.mid\" /></Segments></Region></Regions></Beam></Beams>"
            "<BeamAssignments><Assign Unit=\"0\" Beam=\"0\" To=\"1\" /></BeamAssignments>";
        // Names the audio path by file, so a test can swap it by rewriting path.xml and leave the
        // program as it is.
        ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "p.xml",
                                            fixtures::ProgramXml("AudioPath=\"path.xml\"", beam)));
        // The beam is released at 300 ms, but the music has to go on: the first test looks for
        // notes between 1 s and 2 s.
        ASSERT_TRUE(
            fixtures::WriteTextFile(m_dir / "s.txt", "0 master 0\n200 on 8 0 0\n300 off 8 0 0\n"));
    }

    capture_test::ScratchRegistry m_registry;
    fixtures::TempDir m_dir;
};

TEST_F(RenderRecord, TheRecordingIsCopiedOutReportedAndHoldsThePerformance) {
    const std::string kept = m_dir / "kept.wav";
    std::string out;
    // The / of m_dir binds tighter than +, so each path is complete before it is joined into the
    // quoted argument.
    ASSERT_EQ(
        RunCorvel("render '" + m_dir / "p.xml" + "' --script '" + m_dir / "s.txt" + "' --out '" +
                      m_dir / "out.wav" + "' --seconds 3 --record '" + kept + "'",
                  &out),
        0)
        << out;
    EXPECT_NE(out.find("recording: " + kept), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "record.wav"));  // went with the program

    const std::string wav = ReadFile(kept);
    // 44 bytes are the header; without this check the offsets and subtractions below would run
    // outside the data.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The size at offset 4 counts what follows the first 8 bytes, and the one at 40 the samples
    // after the header. Both match only if the header was completed after the last sample.
    EXPECT_EQ(U32(wav, 4), wav.size() - 8);
    EXPECT_EQ(U32(wav, 40), wav.size() - 44);
    // Three seconds from activation, in DoRecord steps of 20 ms.
    const double seconds = double(wav.size() - 44) / 176400.0;
    // 176400 bytes a second are 44100 frames of two 16-bit channels, so 3 s are 529200 bytes. The
    // margin of 0.05 s allows for two steps of 20 ms.
    EXPECT_NEAR(seconds, 3.0, 0.05);
    std::vector<SHORT> s((wav.size() - 44) / 2);
    std::memcpy(s.data(), wav.data() + 44, s.size() * 2);
    double before = 0, during = 0;
    // 8820 frames are 200 ms, doubled because left and right samples alternate. The next loop
    // covers frames 44100 to 88200, the second between 1 s and 2 s.
    for (std::size_t i = 0; i < 2 * 8820; ++i) before = std::max(before, std::fabs(double(s[i])));
    for (std::size_t i = 2 * 44100; i < 2 * 88200; ++i)
        during = std::max(during, std::fabs(double(s[i])));
    EXPECT_LT(before, 100.0);   // nothing before the beam was broken at 200 ms
    EXPECT_GT(during, 1000.0);  // the notes it started
}

TEST_F(RenderRecord, AProgramWithoutCaptureFiltersCannotRecord) {
    // Replaces the path file from SetUp with one whose buffer has no filter; p.xml still refers to
    // it by name.
    ASSERT_TRUE(fixtures::WriteTextFile(
        m_dir / "path.xml",
        "<AudioPathConfig Channels=\"16\"><Buffer Name=\"A\" PChannels=\"0-15\"/>"
        "</AudioPathConfig>"));
    std::string out;
    EXPECT_NE(
        RunCorvel("render '" + m_dir / "p.xml" + "' --script '" + m_dir / "s.txt" + "' --out '" +
                      m_dir / "out.wav" + "' --seconds 1 --record '" + m_dir / "kept.wav" + "'",
                  &out),
        0);
    // Any non-zero result passes above, even a tool that never started, so this text is what shows
    // the right reason for the failure.
    EXPECT_NE(out.find("holds no capture filter"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "kept.wav"));
}

}  // namespace
