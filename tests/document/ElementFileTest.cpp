#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/Program.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

class ElementFile : public ::testing::Test {
protected:
    // Loads a program holding the given Beam elements.
    std::unique_ptr<CProgram> LoadBeams(const std::string& beams) {
        // Each call in a test uses this same file name, so the table tests depend on the previous
        // case's file being replaced. A program loaded earlier has its beams in memory and is
        // unaffected.
        std::string path = dir / "beams.xml";
        EXPECT_TRUE(fixtures::WriteTextFile(
            path, fixtures::ProgramXml("", "<Beams>" + beams + "</Beams>")));
        auto p = std::make_unique<CProgram>();
        EXPECT_TRUE(p->Load(path.c_str(), "beams.xml"));
        return p;
    }
    // The beam is only lent: it belongs to the program's list, so callers keep the program alive
    // for as long as they use the pointer.
    const CBeam* OnlyBeam(const CProgram& p) {
        EXPECT_EQ(p.GetBeamList().GetLength(), 1u);
        return p.GetBeamList().GetHead();
    }

    fixtures::TempDir dir;
};

// Follows the links from the head, so comparing the result checks the order of the regions as well
// as their names and number.
std::vector<std::string> RegionNames(const CBeam& b) {
    std::vector<std::string> v;
    for (const CRegion* r = b.GetRegionList().GetHead(); r; r = r->GetNext())
        v.push_back(r->GetName());
    return v;
}

TEST_F(ElementFile, AbsentBeamAttributesGiveANewBeam) {
    auto p = LoadBeams("<Beam />");
    const CBeam* b = OnlyBeam(*p);
    const BeamConfig& c = b->Config();
    EXPECT_EQ(b->GetID(), 0u);
    EXPECT_EQ(c.PulseRate, 16u);
    EXPECT_EQ(c.PulseDelay, 44u);
    EXPECT_EQ(c.TriggerDebounce, 66u);
    EXPECT_EQ(c.StepInterval, 4u);
    EXPECT_EQ(c.LoopInterval, 4u);
    EXPECT_EQ(c.Mode, ModeSecondary);
    EXPECT_EQ(c.Trigger, TriggerPulsed);
    EXPECT_EQ(c.Poly, 1u);
    EXPECT_EQ(c.Sync, SyncNone);
    EXPECT_TRUE(c.AllowEmbeddedTempo);
    EXPECT_STREQ(b->GetDescription(), "Pulse = 1/16 Note");
    EXPECT_TRUE(b->GetRegionList().IsEmpty());  // without Regions no region is made
}

// The rows fix the precedence. Slave wins over Master, Master forces the mode to primary, and
// primary without being master falls back to secondary. Controlling survives both as a slave and
// with no synchronisation, so only primary is tied to being master.
TEST_F(ElementFile, SynchronisationAndModeCorrectionTable) {
    struct Case {
        const char* attrs;
        LONG sync;
        LONG mode;
    } cases[] = {
        {"Master=\"1\" Mode=\"Secondary\"", SyncMaster, ModePrimary},
        {"Mode=\"Primary\"", SyncNone, ModeSecondary},
        {"Slave=\"1\" Master=\"1\" Mode=\"Primary\"", SyncSlave, ModeSecondary},
        {"Slave=\"1\" Mode=\"Controlling\"", SyncSlave, ModeControlling},
        {"Mode=\"primary\"", SyncNone, ModeSecondary},  // keywords are matched exactly
        {"Mode=\"Controlling\" Master=\"0\"", SyncNone, ModeControlling},
    };
    for (const Case& c : cases) {
        auto p = LoadBeams(std::string("<Beam ") + c.attrs + " />");
        const CBeam* b = OnlyBeam(*p);
        // The attributes are added to the message because a failing row would otherwise be hard to
        // tell from its neighbours.
        EXPECT_EQ(b->Config().Sync, c.sync) << c.attrs;
        EXPECT_EQ(b->Config().Mode, c.mode) << c.attrs;
    }
}

// The numbers are written out, which fixes the values behind the keywords. SwapSounds and
// SwapBeams share 7. An unknown word or one in the wrong case does not fail the load but gives 4,
// the same as Pulsed.
TEST_F(ElementFile, TriggerKeywordsTable) {
    struct Case {
        const char* keyword;
        LONG trigger;
    } cases[] = {
        {"StartStop", 0}, {"StartPause", 1}, {"MomentaryStop", 2}, {"MomentaryPause", 3},
        {"Pulsed", 4},    {"OneShot", 5},    {"SongAdvance", 6},   {"SwapSounds", 7},
        {"SwapBeams", 7}, {"Looped", 8},     {"StopLoops", 9},     {"Bogus", 4},
        {"startstop", 4}, {"", 4},
    };
    for (const Case& c : cases) {
        auto p = LoadBeams(std::string("<Beam Trigger=\"") + c.keyword + "\" />");
        EXPECT_EQ(OnlyBeam(*p)->Config().Trigger, c.trigger) << c.keyword;
    }
}

// Both keywords are read into the same value, so the writer cannot know which one the document
// used and has a single spelling for it.
TEST_F(ElementFile, SwapBeamsIsWrittenAsSwapSounds) {
    auto p = LoadBeams("<Beam ID=\"1\" Trigger=\"SwapBeams\" />");
    std::string out = dir / "swap.xml";
    ASSERT_TRUE(p->Save(out.c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(out);
    EXPECT_NE(text.find("Trigger=\"SwapSounds\""), std::string::npos);
    EXPECT_EQ(text.find("SwapBeams"), std::string::npos);
}

TEST_F(ElementFile, EmbeddedTempoAndGroupID) {
    auto p = LoadBeams("<Beam AllowEmbeddedTempo=\"0\" GroupID=\"-1\" GroupCount=\"2\" />");
    EXPECT_FALSE(OnlyBeam(*p)->Config().AllowEmbeddedTempo);
    // The identifier is signed, so the minus sign has to survive reading.
    EXPECT_EQ(OnlyBeam(*p)->Config().GroupID, -1);
    EXPECT_EQ(OnlyBeam(*p)->Config().GroupCount, 2);
}

// Step is dropped for a start/stop trigger, but only when the beam has no Description of its own.
// The first two beams differ in nothing else, and the second keeps both its Step and its text.
TEST_F(ElementFile, StepClearedForTriggersWithoutStepsUnlessDescribed) {
    auto p = LoadBeams(
        "<Beam Trigger=\"StartStop\" Step=\"1\" />"
        "<Beam Trigger=\"StartStop\" Step=\"1\" Description=\"Mine\" />"
        "<Beam Trigger=\"Pulsed\" Step=\"1\" PulseTriplet=\"1\" />");
    const CBeam* b = p->GetBeamList().GetHead();
    EXPECT_FALSE(b->Config().Step);
    EXPECT_STREQ(b->GetDescription(), "Start/Stop");
    b = b->GetNext();
    EXPECT_TRUE(b->Config().Step);
    EXPECT_STREQ(b->GetDescription(), "Mine");
    b = b->GetNext();
    EXPECT_TRUE(b->Config().Step);
    // The derived text grows with the settings: rate 16 gives 1/16 Note, PulseTriplet adds Triplet
    // and Step adds Stepped.
    EXPECT_STREQ(b->GetDescription(), "Pulse = 1/16 Note Triplet Stepped");
}

TEST_F(ElementFile, RegionsGetDefaultAndEndingInFront) {
    auto p = LoadBeams(
        "<Beam Name=\"Bass\" Trigger=\"OneShot\"><Regions>"
        "<Region Name=\"Verse\" Comment=\"c\" /></Regions></Beam>");
    const CBeam* b = OnlyBeam(*p);
    // One region in the document becomes three: the missing Default goes in front of Verse and the
    // missing Ending in front of that.
    EXPECT_EQ(RegionNames(*b), (std::vector<std::string>{"Ending", "Default", "Verse"}));
    // The lookup ignores case, so the lower-case name finds Verse.
    const CRegion* verse = b->GetRegion("verse");
    ASSERT_NE(verse, nullptr);
    EXPECT_STREQ(verse->GetTitle(), "Bass");  // no Title: the beam's name
    EXPECT_STREQ(verse->GetComment(), "c");

    auto q = LoadBeams(
        "<Beam Trigger=\"OneShot\"><Regions><Region Name=\"ENDING\" />"
        "<Region Name=\"x\" Title=\"T\" /><Other Name=\"default\" /></Regions></Beam>");
    // Elements after the first Region are regions whatever their name.
    const CBeam* c = OnlyBeam(*q);
    // ENDING and default already count as the two regions that would otherwise be added, because
    // names are compared without case. Nothing is inserted, and the spelling of the document is
    // kept.
    EXPECT_EQ(RegionNames(*c), (std::vector<std::string>{"ENDING", "x", "default"}));
    EXPECT_STREQ(c->GetRegion("x")->GetTitle(), "T");
    EXPECT_STREQ(c->GetRegion("x")->GetComment(), "One Shot");  // the display description
}

// A Comment is read into the region, as the test above shows, but is lost on saving. A program
// that is loaded and saved does not keep it.
TEST_F(ElementFile, RegionCommentIsNotWritten) {
    auto p = LoadBeams(
        "<Beam ID=\"1\"><Regions><Region Name=\"Default\" Title=\"t\" "
        "Comment=\"lost\" /></Regions></Beam>");
    std::string out = dir / "c.xml";
    ASSERT_TRUE(p->Save(out.c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(out);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("<Segments"), std::string::npos);  // written even when empty
}

TEST_F(ElementFile, SegmentsThatCannotBeLoadedAreDropped) {
    // No audio system: nothing can be loaded, and a Segment without File never could.
    auto p = LoadBeams(
        "<Beam><Regions><Region Name=\"Default\"><Segments>"
        "<Segment File=\"missing.mid\" /><Segment Vol=\"3\" />"
        "</Segments></Region></Regions></Beam>");
    // Only the segments are dropped; the region that held them stays, with an empty list.
    const CRegion* r = OnlyBeam(*p)->GetRegion("Default");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->GetSegmentList().IsEmpty());
}

// An unknown port leaves the port pointer null but keeps the name. Saving on a machine without
// that port therefore does not erase the setting.
TEST_F(ElementFile, MidiOutPortNameIsKeptAndWrittenBack) {
    auto p = LoadBeams("<Beam ID=\"1\" MidiOutPort=\"No Such Port\" />");
    EXPECT_EQ(std::u16string(OnlyBeam(*p)->GetMidiPortName()), u"No Such Port");
    EXPECT_EQ(OnlyBeam(*p)->GetMidiPort(), nullptr);
    std::string out = dir / "port.xml";
    ASSERT_TRUE(p->Save(out.c_str(), nullptr));
    EXPECT_NE(fixtures::ReadTextFile(out).find("MidiOutPort=\"No Such Port\""), std::string::npos);
}

// The attribute names of the first element of that name in the text, in order.
std::vector<std::string> AttributeOrder(const std::string& text, const std::string& element) {
    std::vector<std::string> names;
    // The space after the name matters: without it a search for Beam would stop at the enclosing
    // Beams element.
    std::size_t at = text.find("<" + element + " ");
    if (at == std::string::npos) return names;
    std::size_t end = text.find('>', at);
    std::string tag = text.substr(at, end - at);
    // Each round starts at an equals sign with a quote and goes back to the nearest space for the
    // name. In <Region Name="Verse" Title="t" the sign is at 12 and the space at 7, so characters
    // 8 to 11 give Name.
    for (std::size_t eq = tag.find("=\""); eq != std::string::npos; eq = tag.find("=\"", eq + 2)) {
        std::size_t start = tag.rfind(' ', eq) + 1;
        names.push_back(tag.substr(start, eq - start));
        // Moves to the closing quote, so that text inside a value is not taken for an attribute.
        // For Name="Verse" that is 19, and the next search starts at 21, the first letter of
        // Title. An empty value works too, as its closing quote is at eq + 2.
        eq = tag.find('"', eq + 2);  // past the value
    }
    return names;
}

// The fragment lists its attributes in a different order from the expected one, so a pass shows
// that the order comes from the writer and not from the document read. An element absent from the
// saved text would give an empty list and fail its row.
TEST_F(ElementFile, WriterEmitsAttributesInTheirOrder) {
    auto p = LoadBeams(
        "<Beam MidiOutPort=\"Port\" Name=\"n\" ID=\"1\"><Regions><Region Title=\"t\" "
        "Name=\"Verse\" /></Regions></Beam>");
    std::string out = dir / "order.xml";
    ASSERT_TRUE(p->Save(out.c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(out);
    using V = std::vector<std::string>;
    struct Case {
        const char* element;
        V names;
    } cases[] = {
        {"Beam",
         {"ID",
          "Name",
          "Description",
          "PulseRate",
          "PulseTriplet",
          "PulseDelay",
          "TriggerDebounce",
          "StartRate",
          "StartTriplet",
          "StepInterval",
          "StepMult",
          "LoopInterval",
          "LoopMult",
          "LoopRepeats",
          "Mode",
          "Poly",
          "Trigger",
          "Step",
          "FreeWheel",
          "Slave",
          "Master",
          "Volume",
          "TimeShift",
          "NoCutOff",
          "GroupCount",
          "GroupID",
          "AllowEmbeddedTempo",
          "MidiOutPort"}},
        {"Region", {"Name", "Title"}},
        {"Assign", {"Unit", "Beam", "To"}},
        {"Volume", {"Unit", "Beam", "Value"}},
        {"Section", {"Name", "Start", "Length", "Volume"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AttributeOrder(text, c.element), c.names) << c.element;
}

TEST_F(ElementFile, RenameSectionIgnoresCase) {
    auto p = LoadBeams(
        "<Beam><Regions><Region Name=\"verse\" /><Region Name=\"Chorus\" />"
        "</Regions></Beam><Beam><Regions><Region Name=\"VERSE\" /></Regions></Beam>");
    // One call renames the section in every beam that has it, whatever the case of the name there:
    // verse in the first beam and VERSE in the second.
    p->RenameSection("Verse", "Bridge");
    const CBeam* b = p->GetBeamList().GetHead();
    EXPECT_NE(b->GetRegion("Bridge"), nullptr);
    // As GetRegion ignores case too, a null here means that no spelling of the old name is left.
    EXPECT_EQ(b->GetRegion("Verse"), nullptr);
    EXPECT_NE(b->GetNext()->GetRegion("Bridge"), nullptr);
    EXPECT_NE(b->GetRegion("Chorus"), nullptr);
}

}  // namespace
