// The song of a program: sections in song order, lookups from time to section,
// advances and their precedence, and measure:beat:clock texts.
#include <gtest/gtest.h>

#include <string>

#include "document/Program.h"
#include "engine/Section.h"
#include "engine/Song.h"
#include "platform/os/DebugTrace.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

class Song : public ::testing::Test {
protected:
    // Goes through a real file, so the section list has been through the loader before a test sees
    // it: the special sections are added and put in order. kAB therefore gives Default, A, B and
    // Ending, 18433 clocks in all.
    CProgram& Load(const std::string& sections, const std::string& attributes = "") {
        const std::string path = dir / "p.xml";
        EXPECT_TRUE(fixtures::WriteTextFile(
            path, fixtures::ProgramXml(attributes, "<Sections>" + sections + "</Sections>")));
        EXPECT_TRUE(program.Load(path.c_str(), "p.xml"));
        program.CalcSongLength();  // as activation does
        return program;
    }
    std::string Name(const CSection* s) { return s ? s->GetName() : "(none)"; }
    std::string Mbc(MUSIC_TIME t, bool offset) {
        char sz[MAX_PATH];
        program.ClocksToMBC(t, sz, offset);
        return sz;
    }
    MUSIC_TIME Clocks(const char* text, bool offset) {
        // Starts at -1 so that a result of 0 must have been written by the call.
        MUSIC_TIME t = -1;
        EXPECT_TRUE(program.MBCToClocks(text, &t, offset));
        return t;
    }
    fixtures::TempDir dir;
    CProgram program;
};

const char* kAB = "<Section Name=\"A\" Length=\"12288\" /><Section Name=\"B\" Length=\"6144\" />";

TEST_F(Song, SectionsOfASongAndTheirLookups) {
    CProgram& p = Load(kAB);
    EXPECT_EQ(p.GetSongLength(), 18433);
    struct Case {
        MUSIC_TIME songTime;
        const char* section;
    } cases[] = {{0, "A"},          {12287, "A"}, {12288, "B"}, {18431, "B"},
                 {18432, "(none)"}, {20000, "A"}, {-100, "A"}};
    // Time 18432 lies in the one clock of Ending, which gives no section. Time 20000 wraps to
    // 20000 - 18433 = 1567, in A. Time -100 gives A as well, not B, which counting back from the
    // song's end would reach.
    for (const Case& c : cases) EXPECT_EQ(Name(p.GetSection(c.songTime)), c.section) << c.songTime;
    EXPECT_EQ(Name(p.GetSection("b")), "B");
    EXPECT_EQ(p.GetRunningSection(0), nullptr);  // no song
}

TEST_F(Song, AdvancesTakePrecedenceAndTheSongWraps) {
    CProgram& p = Load(kAB);
    std::string debug;
    auto previous = os::SetDebugTraceSink([&](std::string_view t) { debug += t; });
    ASSERT_TRUE(p.StartSong(1000, 0));
    EXPECT_EQ(Name(p.GetCurrentSection()), "A");
    EXPECT_EQ(p.GetSongStart(), 1000);
    // Cuts A short: begun at 1000 with 12288 clocks, it would otherwise run to 13288.
    // GetRunningSection answers for a given time at once, while the current section waits for
    // Work.
    p.SetAdvance(7144);
    EXPECT_EQ(Name(p.GetRunningSection(7000)), "A");
    EXPECT_EQ(Name(p.GetRunningSection(7144)), "B");
    // The work cycle moves on at the advance, before the section's end, once
    // its horizon reaches it.
    p.GetSong().Work(7100, 7143);
    EXPECT_EQ(Name(p.GetCurrentSection()), "A");
    // The second argument is the horizon. At 7143 it was one clock short; at 7144 it equals the
    // advance, which is enough, although the first argument is still 7130.
    p.GetSong().Work(7130, 7144);
    EXPECT_EQ(Name(p.GetCurrentSection()), "B");
    EXPECT_EQ(p.GetSectionStart(), 7144);
    // Then at B's end, 6144 later, round to A again.
    p.GetSong().Work(7144 + 6100, 7144 + 6143);
    EXPECT_EQ(Name(p.GetCurrentSection()), "B");
    EXPECT_TRUE(debug.empty());
    // B began at 7144 and lasts 6144, so the horizon reaches its end at 13288. Ending and Default
    // are passed over on the way to A.
    p.GetSong().Work(7144 + 6130, 7144 + 6144);
    EXPECT_EQ(Name(p.GetCurrentSection()), "A");
    EXPECT_EQ(p.GetSectionStart(), 7144 + 6144);
    EXPECT_EQ(p.GetSongStart(), 1000);  // song time goes on across the wrap
    EXPECT_EQ(debug, "AdvanceSong, restart --> preroll\n");
    // The sink writes to the local string by reference, so the previous one goes back before the
    // string is gone.
    os::SetDebugTraceSink(previous);
    p.StopSong(0);
    EXPECT_FALSE(p.IsSongPlaying());
    EXPECT_EQ(p.GetCurrentSection(), nullptr);
}

TEST_F(Song, SpecialNamesAreSkippedWhereverTheyStand) {
    CProgram& p = Load(
        "<Section Name=\"ending\" Length=\"5\" /><Section Name=\"A\" Length=\"100\" />"
        "<Section Name=\"DEFAULT\" Length=\"7\" /><Section Name=\"Default\" "
        "Length=\"50\" /><Section Name=\"B\" Length=\"100\" />");
    // "DEFAULT" is moved first and "ending" last; the second "Default" stays between.
    EXPECT_EQ(Name(p.GetSectionList().GetHead()), "DEFAULT");
    EXPECT_EQ(Name(p.GetSectionList().GetTail()), "ending");
    // The starts are DEFAULT 0, A 7, Default 107, B 157 and ending 257. Time 120 falls in 107 to
    // 156, and the lookup goes on to B.
    EXPECT_EQ(Name(p.GetSection(120)), "B");  // inside the second "Default": skipped
    ASSERT_TRUE(p.StartSong(0, 0));
    p.AdvanceSong(100);
    EXPECT_EQ(Name(p.GetCurrentSection()), "B");
}

TEST_F(Song, ASongOfOnlyTheSpecialSectionsDoesNotStart) {
    // Loading still adds Default and Ending, so the list is not empty, but neither can be played.
    CProgram& p = Load("");
    EXPECT_FALSE(p.StartSong(0, 0));
    EXPECT_FALSE(p.IsSongPlaying());
}

TEST_F(Song, MeasureBeatClockTexts) {
    Load(kAB);
    // With 4 beats of 768 clocks a measure has 3072, so 3840 is one measure and one beat. The flag
    // makes measures and beats count from 1; clocks count from 0 either way.
    EXPECT_EQ(Mbc(3840, true), "2:2:0");
    EXPECT_EQ(Mbc(3840, false), "1:1:0");
    EXPECT_EQ(Clocks("2:2:0", true), 3840);
    EXPECT_EQ(Clocks("3", true), 6144);
    // Blanks around the numbers are ignored: 3072 + 2 * 768 + 3 = 4611. In the next line a text
    // without a number still succeeds and gives 0.
    EXPECT_EQ(Clocks(" 1 : 2 : 3 ", false), 4611);
    EXPECT_EQ(Clocks("x", false), 0);
    program.m_dwBeatsPerMeasure = 3;
    // A measure now has 3 * 768 = 2304 clocks, which leaves 1536, two beats, for the second
    // measure.
    EXPECT_EQ(Mbc(3840, true), "2:3:0");
}

TEST_F(Song, MeterFromAFileIsNeverADivisionByZero) {
    struct Case {
        const char* attributes;
        const char* text;  // of 3840 clocks, counted from 1
    } cases[] = {
        {"BPM=\"4\" Beat=\"0\"", "1:2:768"},         // a beat of 3072
        {"BPM=\"0\" Beat=\"4\"", "6:1:0"},           // one beat a measure
        {"BPM=\"4\" Beat=\"5000\"", "1921:1:0"},     // a beat below one clock
        {"BPM=\"4294967295\" Beat=\"4\"", "1:6:0"},  // a measure beyond the clocks
    };
    // The third case counts 1920 whole measures of 2 clocks, which fits 4 * 3072 / 5000 rounded
    // down, not four beats of one clock. In the last case 3840 is five beats into a first measure
    // that never fills.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        CProgram p;
        const std::string path = dir / "m.xml";
        ASSERT_TRUE(fixtures::WriteTextFile(path, fixtures::ProgramXml(c.attributes, "")));
        ASSERT_TRUE(p.Load(path.c_str(), "m.xml"));
        char sz[MAX_PATH];
        p.ClocksToMBC(3840, sz, true);
        EXPECT_STREQ(sz, c.text);
        MUSIC_TIME t = 0;
        // The result is not compared: the call has to come back with these large numbers under
        // each meter.
        p.MBCToClocks("99999:99999:5", &t, true);
        EXPECT_GE(p.GetBeatUnit(), 1u);
        EXPECT_GE(p.GetBeatsPerMeasure(), 1u);
    }
}

}  // namespace
