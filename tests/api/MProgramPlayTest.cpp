// The host's beam, song, tempo and volume operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "include/QV_BackEnd.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using QV_BackEnd::MProgram;

// Beams A (trigger 3 and the shared trigger 8 of unit 0) and B (unit 1's
// trigger 3), A with a titled region for the section Verse.
class MProgramPlay : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir / "p.xml";
        ASSERT_TRUE(fixtures::WriteTextFile(
            path, fixtures::ProgramXml(
                      "",
                      "<Beams><Beam ID=\"1\" Name=\"A\" Trigger=\"StartStop\"><Regions>"
                      "<Region Name=\"Default\" Title=\"A by default\" /><Region Name=\"Verse\" "
                      "Title=\"\" /></Regions></Beam>"
                      "<Beam ID=\"2\" Name=\"B\" Trigger=\"OneShot\" Description=\"bells\" />"
                      "</Beams><BeamAssignments><Assign Unit=\"0\" Beam=\"3\" To=\"1\" />"
                      "<Assign Unit=\"0\" Beam=\"8\" To=\"1\" /><Assign Unit=\"1\" Beam=\"3\" "
                      "To=\"2\" /></BeamAssignments>"
                      "<Sections><Section Name=\"Verse\" Length=\"12288\" /></Sections>")));
        ASSERT_TRUE(p.Load(std::u16string(path.begin(), path.end()), u"p.xml"));
    }
    fixtures::TempDir dir;
    MProgram p;
};

TEST_F(MProgramPlay, TriggerQueries) {
    struct Case {
        int unit, beam;
        const char16_t* name;
        uint32_t id;
    } cases[] = {
        {0, 3, u"A", 1}, {1, 3, u"B", 2}, {-1, 3, u"", 0}, {2, 3, u"", 0},
        {0, 9, u"", 0},  {0, 8, u"A", 1}, {1, 8, u"A", 1}, {0, 4, u"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unit) + "," + std::to_string(c.beam));
        EXPECT_EQ(p.GetBeamName(c.unit, c.beam), c.name);
        EXPECT_EQ(p.GetBeamID(c.unit, c.beam), c.id);
        EXPECT_FALSE(p.IsBeamPlaying(c.unit, c.beam));
        EXPECT_FALSE(p.IsBeamBlocked(c.unit, c.beam));
    }
    // No song: the running name comes from the region of "Default", the
    // description from the beam.
    EXPECT_EQ(p.GetRunningBeamName(0, 3), u"A by default");
    EXPECT_EQ(p.GetBeamDescription(0, 3), u"Start/Stop");
    EXPECT_EQ(p.GetBeamDescription(1, 3), u"bells");
    EXPECT_EQ(p.GetRunningBeamName(1, 3), u"B");
    EXPECT_EQ(p.GetCurrentSectionName(), u"Free Running");
    EXPECT_EQ(p.GetCurrentSectionTime(), u"");
    EXPECT_EQ(p.GetCurrentTimeTotal(), u"");
}

TEST_F(MProgramPlay, SwappedUnitsReadTheOtherUnitsTables) {
    p.SetSwappedBeams(true);
    EXPECT_TRUE(p.AreBeamsSwapped());
    EXPECT_EQ(p.GetBeamName(0, 3), u"B");
    EXPECT_EQ(p.GetBeamName(1, 8), u"A");
    p.SetBeamVolume(0, 3, -300);  // unit 1's entry
    p.SetSwappedBeams(false);
    EXPECT_EQ(p.GetBeamVolume(1, 3), -300);
    EXPECT_EQ(p.GetBeamVolume(0, 3), 0);
    p.EnableSwapping(false);
    p.SetSwappedBeams(true);
    EXPECT_FALSE(p.AreBeamsSwapped());
}

TEST_F(MProgramPlay, HandlesAreAcceptedOnlyForThisProgramsBeamsAndTheirRegions) {
    const uintptr_t a = p.GetBeamHandle(0, 3);
    const uintptr_t b = p.GetBeamHandle(1, 3);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const uintptr_t verseOfA = p.GetRegionHandle(a, u"verse");
    ASSERT_NE(verseOfA, 0u);
    EXPECT_EQ(p.GetRegionHandle(b, u"Verse"), 0u);

    std::mt19937_64 random(11);
    for (int i = 0; i < 100; ++i) {
        const uintptr_t junk = static_cast<uintptr_t>(random());
        EXPECT_FALSE(p.BeamBeamOn(junk, 4));
        EXPECT_FALSE(p.BeamBeamOff(junk, 4));
        p.BeamSetFocusRegion(junk, verseOfA);
        EXPECT_EQ(p.GetRegionHandle(junk, u"Verse"), 0u);
    }
    EXPECT_FALSE(p.BeamBeamOn(0, 4));
    // Another beam's region changes nothing: A keeps following the song, so
    // with no song running its name still comes from "Default".
    p.BeamSetFocusRegion(b, verseOfA);
    p.BeamSetFocusRegion(a, p.GetRegionHandle(b, u"Default"));
    EXPECT_EQ(p.GetRunningBeamName(0, 3), u"A by default");
    // The direct calls reach the beam itself.
    EXPECT_TRUE(p.BeamBeamOn(a, 4));
    EXPECT_TRUE(p.IsBeamBlocked(0, 3));
    EXPECT_TRUE(p.BeamBeamOff(a, 4));
    EXPECT_FALSE(p.IsBeamBlocked(0, 3));
}

TEST_F(MProgramPlay, TempoAndVolumeWithoutAnAudioSystem) {
    p.SetNominalTempoBPM(10);
    EXPECT_FLOAT_EQ(p.GetNominalTempoBPM(), 20.0f);
    EXPECT_TRUE(p.NominalTempoEnabled());
    p.SetNominalTempoBPM(1200);
    EXPECT_FLOAT_EQ(p.GetNominalTempoBPM(), 999.0f);
    p.SetMasterTempo(2.0f);
    EXPECT_FLOAT_EQ(p.GetTempo(), 1.0f);
    EXPECT_FLOAT_EQ(p.GetTempoBPM(), 120.0f);
    EXPECT_EQ(p.GetMasterVolume(), -1080);
    p.SetMasterVolume(-5);  // stores nothing without an audio system
    EXPECT_EQ(p.GetMasterVolume(), -1080);
    p.SetVolume(-40);
    EXPECT_EQ(p.GetVolume(), -40);
    EXPECT_EQ(p.PauseSong(true), 0);
    EXPECT_FALSE(p.ContinueSong(1));
    p.StopSong();
    p.StopPerformance();
    EXPECT_FALSE(p.BeamOn(8, 0, 3));  // no clocks to place a break on
}

}  // namespace
