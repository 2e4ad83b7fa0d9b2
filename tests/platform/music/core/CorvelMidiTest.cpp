// `corvel midi FILE --trace` on a file our writer made.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/TempDir.h"

namespace {

std::vector<std::string> RunCorvel(const std::string& args, int* status) {
    std::string command = std::string(CORVEL_BIN) + " " + args + " 2>&1";
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    std::array<char, 512> buf{};
    std::string line;
    while (fgets(buf.data(), buf.size(), p)) {
        line += buf.data();
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    *status = pclose(p);
    return lines;
}

class CorvelMidiTest : public ::testing::Test {
protected:
    fixtures::TempDir scratch;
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
        "59.895 92 tempo 0 120.000",    "59.895 92 patch 2 24 0 0",
        "59.895 92 note 2 60 100 384",  "559.895 860 midi 2 176 10 30",
        "1059.895 1628 tempo 0 60.000", "1059.895 1628 note 2 67 80 768",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(CorvelMidiTest, AFileItCannotReadIsAClearFailure) {
    std::string file = (dir / "broken.mid").string();
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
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
