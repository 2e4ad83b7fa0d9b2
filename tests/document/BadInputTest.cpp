/*
 * Writes broken, oversized and out-of-range program files to a temporary directory, loads them
 * through CProgram and checks what is refused and what is kept. Most tests go through LoadText,
 * then read the program's beams, regions and sections back. A refused file leaves a program
 * without beams and not marked as modified. An accepted one has long text cut, odd numbers settled
 * to fixed results and unknown parts passed over. The last test skips the program and hands a
 * parsed segment straight to CMix::Read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "document/Program.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using fixtures::ProgramXml;

class BadInput : public ::testing::Test {
protected:
    // Each call overwrites the same bad.xml, which is why refused programs below are named "bad".
    // The write is checked with EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value.
    bool LoadText(const std::string& text, CProgram& p) {
        std::string path = dir / "bad.xml";
        EXPECT_TRUE(fixtures::WriteTextFile(path, text));
        return p.Load(path.c_str(), "bad.xml");
    }
    fixtures::TempDir dir;
};

TEST_F(BadInput, FilesWithoutAProgramElementAreRefused) {
    struct Case {
        const char* what;
        // A std::string and not a char pointer, because the binary case starts with a zero byte,
        // where a C string would end. That case passes its length for the same reason.
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not XML", "this is not a program"},
        {"binary", std::string("\x00\xff\xfe<Program", 10)},
        {"other root", "<?xml version=\"1.0\"?><Song Name=\"x\" />"},
        {"unclosed", "<Program Name=\"x\"><Beams>"},
        {"program nested", "<Root><Program Name=\"x\" /></Root>"},
        {"program in other case", "<program Name=\"x\" />"},
        {"too deep", std::string(2000, '<')},
        // The parser checks each attribute against all before it: refused, not hours of work.
        {"a tag of fifty thousand attributes",
         [] {
             // The names A0 to A49999 are all different and the tag is closed, so it is the number
             // of attributes that gets this refused and not its syntax.
             std::string s = "<Program";
             for (int i = 0; i < 50000; ++i) s += " A" + std::to_string(i) + "=\"1\"";
             return s + " />";
         }()},
        {"nested deeper than the parser takes",
         [] {
             // Nested elements are parsed by recursion, so depth costs stack.
             std::string s = "<Program>";
             for (int i = 0; i < 5000; ++i) s += "<a>";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // A fresh program for each case, so nothing can be left over from the one before. The
        // directory and the name are expected even after a refusal: they come from the path, not
        // from the contents.
        CProgram p;
        EXPECT_FALSE(LoadText(c.text, p)) << c.what;
        EXPECT_FALSE(p.IsModified()) << c.what;
        EXPECT_TRUE(p.GetBeamList().IsEmpty()) << c.what;
        EXPECT_EQ(std::string(p.GetDirName()), dir.path()) << c.what;
        EXPECT_STREQ(p.GetName(), "bad") << c.what;  // set from the path
    }
    CProgram missing;
    EXPECT_FALSE(missing.Load((dir / "nope.xml").c_str(), "nope.xml"));
    EXPECT_FALSE(missing.Load(dir.path().c_str(), "dir"));  // a directory
    // A pipe without a writer: refused at once instead of waiting for one.
    std::string pipe = dir / "pipe.xml";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    CProgram piped;
    EXPECT_FALSE(piped.Load(pipe.c_str(), "pipe.xml"));
    // ReadName takes a path of its own and must not wait on the pipe either.
    EXPECT_FALSE(piped.ReadName(pipe.c_str()));
}

// Program need not be the first top-level node, but it must be at the top level: Other is passed
// over here, while the Program inside Root in the test above is refused.
TEST_F(BadInput, CommentsAndOtherTopLevelNodesAreSkipped) {
    CProgram p;
    EXPECT_TRUE(LoadText("<?xml version=\"1.0\"?><!-- c --><Other/><Program Name=\"Found\" />", p));
    EXPECT_STREQ(p.GetName(), "Found");
}

// Text that is too long is cut and the file still loads. The limits count bytes, except for the
// port name, which is counted in UTF-16 units.
TEST_F(BadInput, TenMegabyteAttributeIsCutToItsField) {
    std::string big(10 * 1024 * 1024, 'n');
    CProgram p;
    ASSERT_TRUE(LoadText(
        ProgramXml("Name=\"" + big + "\" GUID=\"" + big + "\" Artist=\"" + big + "\"",
                   "<Beams><Beam Name=\"" + big + "\" Mode=\"" + big + "\" MidiOutPort=\"" + big +
                       "\"><Regions><Region Name=\"" + big + "\" Title=\"" + big + "\" Comment=\"" +
                       big + "\" /></Regions></Beam></Beams>"),
        p));
    EXPECT_EQ(std::strlen(p.GetName()), 259u);
    EXPECT_EQ(std::strlen(p.GetGUID()), 39u);
    EXPECT_EQ(std::strlen(p.m_szArtist), 259u);
    const CBeam* b = p.GetBeamList().GetHead();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::strlen(b->GetName()), 259u);
    // Mode is matched against known words, so ten megabytes of text are simply an unknown word and
    // leave the default.
    EXPECT_EQ(b->Config().Mode, ModeSecondary);
    EXPECT_EQ(std::u16string(b->GetMidiPortName()).size(), 127u);
    // A beam has regions besides those in the file, as the budget test's count shows; the one read
    // from the file is at the tail.
    const CRegion* r = b->GetRegionList().GetTail();
    EXPECT_EQ(std::strlen(r->GetName()), 259u);
    EXPECT_EQ(std::strlen(r->GetTitle()), 259u);
    EXPECT_EQ(std::strlen(r->GetComment()), 127u);
}

// A plain cut at 259 bytes would keep 86 characters, or 258 bytes, and the lone first byte of the
// 87th, which is not valid UTF-8.
TEST_F(BadInput, LongMultiByteTextIsCutOnACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xE2\x82\xAC";  // 600 bytes of three-byte characters
    CProgram p;
    ASSERT_TRUE(LoadText(ProgramXml("Name=\"" + name + "\"", ""), p));
    EXPECT_EQ(std::strlen(p.GetName()), 258u);  // 86 whole characters fit in 259 bytes
    EXPECT_EQ(std::string(p.GetName()), name.substr(0, 258));
}

// Values that don't fit must still give a usable program. The section lengths add up in 32 bits:
// 0x7FFFFFFF twice gives 0xFFFFFFFE, or -2 as a LONG, for the start of the last section. B's own
// Start attribute does not enter into that sum.
TEST_F(BadInput, NegativeAndHugeNumbers) {
    CProgram p;
    ASSERT_TRUE(LoadText(
        ProgramXml("BPM=\"-1\" Beat=\"99999999999999999999\" Volume=\"-99999999999999\" "
                   "Tempo=\"1e999\" TempoRange=\"-nan\" NominalBPM=\"garbage\"",
                   "<Beams><Beam ID=\"-1\" PulseRate=\"4294967295\" StepInterval=\"1\" "
                   "StepMult=\"4294967295\" LoopInterval=\"0\" Poly=\"4000000000\" "
                   "Trigger=\"OneShot\" StartRate=\"-5\" StartTriplet=\"1\" /></Beams>"
                   "<Sections><Section Name=\"A\" Length=\"2147483647\" />"
                   "<Section Name=\"B\" Length=\"2147483647\" Start=\"-2147483648\" /></Sections>"
                   "<BeamAssignments><Assign Unit=\"4294967295\" Beam=\"4294967295\" To=\"1\" />"
                   "<Assign Unit=\"99999999999\" Beam=\"0\" To=\"1\" /></BeamAssignments>"),
        p));
    // Two ways to the same value: -1 becomes all bits set when stored unsigned, while the
    // twenty-digit number is too large and stops at the maximum.
    EXPECT_EQ(p.m_dwBeatsPerMeasure, 0xFFFFFFFFu);
    EXPECT_EQ(p.m_dwBeatUnit, 0xFFFFFFFFu);
    EXPECT_EQ(p.GetVolume(), std::numeric_limits<LONG>::min());
    EXPECT_EQ(p.m_fNominalBPM, 0.0f);
    const CBeam* b = p.GetBeamList().GetHead();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetID(), 0xFFFFFFFFu);
    // Neither a huge PulseRate nor a LoopInterval of 0 may leave a pulse or loop of zero; both
    // come out as 1.
    EXPECT_EQ(b->GetPulse(), 1);
    EXPECT_EQ(b->GetLoop(), 1);
    EXPECT_LE(b->GetSegstateCount(), CBeam::kMaxSegStates);
    EXPECT_GE(b->GetStartGrid(), 0);
    // Starts wrap as 32-bit clocks do.
    EXPECT_EQ(p.GetSectionList().GetTail()->GetStart(), static_cast<LONG>(0xFFFFFFFEu));
    // One assignment has unit and beam out of range, the other has a good beam and a bad unit.
    // Both are dropped, so no mask gets a bit.
    for (auto& row : p.m_alBeamAssign)
        for (DWORD m : row) EXPECT_EQ(m, 0u);
}

TEST_F(BadInput, UnknownElementsAndAttributesAreIgnored) {
    CProgram p;
    ASSERT_TRUE(LoadText(ProgramXml("Name=\"N\" Colour=\"red\"",
                                    "<Extra><Beam ID=\"9\" /></Extra>"
                                    "<Beams><Beam ID=\"2\" Flavour=\"x\" Mode=\"Loud\" "
                                    "Trigger=\"Explode\" /><NotABeam ID=\"4\" /></Beams>"
                                    "<Beams><Beam ID=\"8\" /></Beams>"),
                         p));
    ASSERT_EQ(p.GetBeamList().GetLength(), 1u);  // the first Beams only, Beam children only
    const CBeam* b = p.GetBeamList().GetHead();
    EXPECT_EQ(b->GetID(), 2u);
    // An unknown word in a known attribute leaves that setting at its default and does not drop
    // the beam.
    EXPECT_EQ(b->Config().Mode, ModeSecondary);
    EXPECT_EQ(b->Config().Trigger, TriggerPulsed);
}

TEST_F(BadInput, ElementsPastTheReadBudgetAreSkipped) {
    // Empty elements cost a few bytes of file each and a kilobyte or more of memory each.
    const DWORD kMax = CProgram::kMaxReadElements;
    std::string beams = "<Beams>", sections = "<Sections>";
    for (int i = 0; i < 10; ++i) beams += "<Beam><Regions><Region Name=\"R\" /></Regions></Beam>";
    beams += "</Beams>";
    // As many sections as the whole budget allows, so the 20 elements already spent on beams and
    // regions must show as 20 missing sections.
    for (DWORD i = 0; i < kMax; ++i) sections += "<Section />";
    sections += "</Sections>";
    CProgram p;
    ASSERT_TRUE(LoadText(ProgramXml("", beams + sections), p));
    // Ten beams and their ten regions come first; the sections get what is left of the budget.
    ASSERT_EQ(p.GetBeamList().GetLength(), 10u);
    EXPECT_EQ(p.GetBeamList().GetHead()->GetRegionList().GetLength(), 3u);
    EXPECT_EQ(p.GetSectionList().GetLength(), kMax - 20 + 2);  // and Default and Ending
    // A second load has a budget of its own.
    ASSERT_TRUE(LoadText(ProgramXml("", beams), p));
    // Loading into a program that already has beams adds to them: ten from each load.
    EXPECT_EQ(p.GetBeamList().GetLength(), 20u);
}

// An Index that is missing or outside 0 to 15 drops the element. The tag name is not looked at, so
// Other with Index 5 overrides channel 5 as a Channel would.
TEST_F(BadInput, MixChannelsOutsideTheRangeAreIgnored) {
    // Without an audio system the segments drop, so read the mix directly.
    tinyxml2::XMLDocument doc;
    doc.Parse(
        "<Segment><Mix><Channel Index=\"16\" Volume=\"1\" />"
        "<Channel Index=\"-1\" Volume=\"1\" /><Channel Volume=\"1\" />"
        "<Channel Index=\"3\" /><Other Index=\"5\" Patch=\"-2147483648\" /></Mix></Segment>");
    CMix mix;
    ASSERT_TRUE(mix.Read(doc.FirstChildElement("Segment")));
    for (int ch = 0; ch < 16; ++ch) {
        bool overridden = ch == 3 || ch == 5;
        EXPECT_EQ(mix.GetOverride(ch), overridden) << ch;
    }
    EXPECT_EQ(mix.GetVolume(3), 0);  // an element present but without Volume: 0, not 100
    EXPECT_EQ(mix.GetPan(3), 0);
    EXPECT_EQ(mix.GetMIDIChannel(3), 3);  // defaults to the Index
    // -2147483648 stored unsigned is 0x80000000, the same value that the untouched channel 9
    // reports below.
    EXPECT_EQ(mix.GetPatch(5), 0x80000000u);
    // Channels without an element keep these defaults, which differ from the zeros that an element
    // with missing attributes gives.
    EXPECT_EQ(mix.GetVolume(4), 100);
    EXPECT_EQ(mix.GetPan(4), 36);
    EXPECT_EQ(mix.GetPatch(9), 0x80000000u);
    EXPECT_EQ(mix.GetMIDIChannel(4), -1);
}

}  // namespace
