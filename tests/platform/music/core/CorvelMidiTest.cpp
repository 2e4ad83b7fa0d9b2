// `corvel midi FILE --trace` on a file our writer made.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/TempDir.h"

namespace {

// Runs the corvel program through the shell and compares its output lines and exit status with
// what a MIDI file should give. One test writes a small song and expects an exact trace; the other
// gives it a malformed and a missing file and expects failure. Error output is merged into the
// returned lines, so messages can be checked too. If the shell cannot be started, status keeps the
// caller's value, so each caller presets one that fails its check.
std::vector<std::string> RunCorvel(const std::string& args, int* status) {
    std::string command = std::string(CORVEL_BIN) + " " + args + " 2>&1";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    std::array<char, 512> buf{};
    std::string line;
    // fgets returns at most 511 characters at a time, so a long line is joined from pieces until
    // its newline arrives.
    while (fgets(buf.data(), buf.size(), p)) {
        line += buf.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    *status = pclose(p);
    // Text after the last newline is not returned.
    return lines;
}

class CorvelMidiTest : public ::testing::Test {
protected:
    fixtures::TempDir scratch;
    // Initialized from scratch, so it must stay declared after it.
    const std::filesystem::path dir{scratch.dir()};
};

TEST_F(CorvelMidiTest, TracePrintsEachMessageWithItsTimes) {
    music::MidiFileWriter w(1, 96);
    int t = w.AddTrack();
    w.Tempo(0, 0, 120.0);
    w.Tempo(0, 192, 60.0);
    w.Patch(t, 0, 2, 0, 0, 24);
    w.Note(t, 0, 48, 2, 60, 100);
    w.Controller(t, 96, 2, 10, 30);
    w.Note(t, 192, 96, 2, 67, 80);
    std::string file = (dir / "song.mid").string();
    ASSERT_EQ(w.WriteFile(file), S_OK);

    int status = -1;
    std::vector<std::string> lines = RunCorvel("midi " + file + " --trace", &status);
    ASSERT_EQ(status, 0);
    // A header names the columns first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("# ms music-time type pchannel fields", 0), 0u) << lines[0];
    std::erase_if(lines, [](const std::string& l) { return l.starts_with('#'); });
    // Started at the queue time (60 ms: music time 92 at 120 BPM, 59.895 ms),
    // each message at its time; 96 ticks = 768 clocks.
    std::vector<std::string> expected = {
        "59.895 92 tempo 0 120.000",    "59.895 92 midi 2 176 0 0",
        "59.895 92 midi 2 176 32 0",    "59.895 92 patch 2 24 0 0",
        "59.895 92 note 2 60 100 384",  "559.895 860 midi 2 176 10 30",
        "1059.895 1628 tempo 0 60.000", "1059.895 1628 note 2 67 80 768",
    };
    EXPECT_EQ(lines, expected);
}

// The synthesizer applies an event at the 64-frame block boundary nearest its
// frame: a render and its trace agree on where that is, so the sound of a note
// begins on the block the trace's time names. The file begins with the block the
// music's time 0 sounds on (the first note's here), not with the engine's lead.
TEST_F(CorvelMidiTest, ANoteSoundsFromTheBlockNearestItsTracedTime) {
    const std::string font = (dir / "sine.dls").string();
    ASSERT_TRUE(fixtures::WriteDls(font, {fixtures::DlsInstrument{}}));
    // Notes a second apart, each a few frames further into its block.
    music::MidiFileWriter w(0, 96);
    w.Tempo(0, 0, 120.0);
    const std::vector<std::uint32_t> ticks = {0, 193, 385, 578, 771, 963};
    for (std::uint32_t t : ticks) w.Note(0, t, 24, 0, 69, 100);
    const std::string file = (dir / "notes.mid").string();
    const std::string out = (dir / "notes.wav").string();
    ASSERT_EQ(w.WriteFile(file), S_OK);
    int status = -1;
    const auto lines =
        RunCorvel("midi " + file + " --trace --out " + out + " --soundfont " + font, &status);
    ASSERT_EQ(status, 0);

    SF_INFO info{};
    SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    std::vector<float> pcm(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, pcm.data(), info.frames);
    sf_close(f);
    auto onsetFrom = [&](long from) {
        for (long i = std::max(0L, from); i < info.frames; ++i)
            if (std::fabs(pcm[static_cast<std::size_t>(i * info.channels)]) > 1e-4f) return i;
        return -1L;
    };
    std::size_t notes = 0;
    long lead = -1;  // the stream's frame the file begins with
    for (const auto& line : lines) {
        std::istringstream in(line);
        double ms = 0;
        long mt = 0;
        std::string type;
        if (!(in >> ms >> mt >> type) || type != "note") continue;
        const long frame = std::lround(ms * 44.1);
        if (lead < 0) lead = (frame + 32) / 64 * 64;
        const long block = (frame + 32) / 64 * 64 - lead;
        ASSERT_GT(std::labs(frame % 64 - 32), 1) << "fixture: a note too near half a block";
        // The note before ended long ago; the sine takes a few frames to rise above the threshold.
        const long onset = onsetFrom(block - 200);
        EXPECT_GE(onset, block) << line;
        EXPECT_LT(onset, block + 16) << line;
        ++notes;
    }
    EXPECT_EQ(notes, ticks.size());
    EXPECT_GT(lead, 2000);  // the engine's lead of about 60 ms is not in the file
    EXPECT_LT(onsetFrom(0), 16);

    // --seconds counts from the music's time 0 as well.
    RunCorvel("midi " + file + " --out " + out + " --soundfont " + font + " --seconds 2", &status);
    ASSERT_EQ(status, 0);
    f = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_TRUE(f);
    sf_close(f);
    // The sink renders ahead of the clock by its latency (10 ms).
    EXPECT_GE(info.frames, 2 * 44100);
    EXPECT_LT(info.frames, 2 * 44100 + 882);
}

TEST_F(CorvelMidiTest, AFileItCannotReadIsAClearFailure) {
    std::string file = (dir / "broken.mid").string();
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    // The chunk tag is right, but plain text stands where the header's length and fields belong.
    std::fputs("MThd garbage", f);
    std::fclose(f);
    int status = 0;
    std::vector<std::string> lines = RunCorvel("midi " + file + " --trace", &status);
    EXPECT_NE(status, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("broken.mid"), std::string::npos);
    lines = RunCorvel("midi " + (dir / "missing.mid").string(), &status);
    EXPECT_NE(status, 0);
}

}  // namespace
