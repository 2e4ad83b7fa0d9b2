// `corvel check`'s findings: a table of broken programs, each with the error
// it must find on the line that holds it, and clean programs with none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tools/corvel/ProgramCheck.h"

namespace {

using corvel_tool::CheckFinding;
using corvel_tool::CheckOptions;
using corvel_tool::CheckProgram;

// A clean program with a slot for each case's broken part.
constexpr const char* kTemplate = R"(<?xml version="1.0"?>
<Program Name="T" {PROGRAM}>
<Beams>
<Beam ID="1" Name="Groove" Trigger="StartStop" Master="1">
<Regions>
<Region Name="Intro"><Segments><Segment File="a.mid"/></Segments></Region>
</Regions>
</Beam>
{BEAMS}
</Beams>
<BeamAssignments>
<Assign Unit="0" Beam="0" To="1"/>
{ASSIGN}
</BeamAssignments>
{DLS}
<Sections>
<Section Name="Intro" Start="0" Length="3072"/>
{SECTIONS}
</Sections>
</Program>
)";

// One broken program. `text` goes into `slot`, and the first line of the finished program that
// holds `at` is where the finding must be. `error` is false for findings that only warn, and
// `record` checks the program as one to be recorded.
struct BrokenCase {
    const char* name;
    const char* slot;  // "{BEAMS}" ...
    const char* text;  // what goes into it
    const char* at;    // text on the line the finding names
    const char* says;
    bool error = true;
    bool record = false;
};

// Puts `with` into one slot and clears the others; a slot name that matches none, such as "",
// gives the clean program. {PROGRAM} is not cleared but gets the audio path, so a case that fills
// it has to bring its own AudioPath. Each placeholder must be in `text`, as replace throws when
// find has failed.
std::string Fill(std::string text, const std::string& slot, const std::string& with) {
    for (const char* s : {"{PROGRAM}", "{BEAMS}", "{ASSIGN}", "{DLS}", "{SECTIONS}"}) {
        const std::size_t at = text.find(s);
        const std::string value = s == slot                       ? with
                                  : s == std::string("{PROGRAM}") ? "AudioPath=\"path.xml\""
                                                                  : "";
        text.replace(at, std::string(s).size(), value);
    }
    return text;
}

int LineOf(const std::string& text, const std::string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return -1;
    return 1 +
           static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// Used with both TEST_F and TEST_P, which GoogleTest runs as two suites, so the set-up and
// tear-down of the folder can run twice in one process. GetParam is only for the TEST_P.
class ProgramCheck : public testing::TestWithParam<BrokenCase> {
protected:
    static void SetUpTestSuite() {
        s_dir = new fixtures::TempDir;
        music::MidiFileWriter w;
        w.Note(0, 0, 768, 0, 60, 100);
        ASSERT_EQ(w.WriteFile(*s_dir / "a.mid"), S_OK);
        // One format for both audio paths, which differ only in the effect put at %s: path.xml has
        // it and plain.xml does not. That difference is what the case about the capture filter
        // rests on.
        constexpr const char* kPath =
            "<AudioPathConfig Channels=\"16\"><Buffer Name=\"Main\" PChannels=\"0-15\">%s"
            "</Buffer></AudioPathConfig>\n";
        char text[512];
        std::snprintf(text, sizeof text, kPath,
                      "<Effect CLSID=\"{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}\" Data=\"00\"/>");
        ASSERT_TRUE(fixtures::WriteTextFile(*s_dir / "path.xml", text));
        std::snprintf(text, sizeof text, kPath, "");
        ASSERT_TRUE(fixtures::WriteTextFile(*s_dir / "plain.xml", text));
        // A DLS collection whose only chunk runs past the file.
        ASSERT_TRUE(fixtures::WriteTextFile(
            *s_dir / "bad.dls", std::string_view("RIFF\x40\0\0\0DLS colh\x30\0\0\0", 20)));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Writes the program beside a.mid and the audio paths, which it names without a folder.
    // Song.xml is overwritten by each call, so a finding always concerns the text just passed in.
    static std::vector<CheckFinding> Check(const std::string& xml, bool record = false) {
        const std::string path = *s_dir / "Song.xml";
        EXPECT_TRUE(fixtures::WriteTextFile(path, xml));
        CheckOptions options;
        options.record = record;
        return CheckProgram(path, options);
    }
    static fixtures::TempDir* s_dir;
};
fixtures::TempDir* ProgramCheck::s_dir = nullptr;

// The ground for the table below: as the bare template gives no findings, even when checked for
// recording, whatever a case finds comes from the text it put in.
TEST_F(ProgramCheck, ACleanProgramHasNoFindings) {
    const auto found = Check(Fill(kTemplate, "", ""), true);
    for (const CheckFinding& f : found) ADD_FAILURE() << f.line << ": " << f.message;
}

TEST_F(ProgramCheck, TheDemoHasNoFindings) {
    CheckOptions options;
    options.record = true;
    const auto found = CheckProgram(std::string(CORVEL_DEMO_DIR) + "/Demo.xml", options);
    for (const CheckFinding& f : found) ADD_FAILURE() << f.line << ": " << f.message;
}

// Every finding must carry the expected text, on the expected line and with the expected severity,
// so a mistake that sets off a second complaint fails the case. No finding at all fails it through
// `seen`.
TEST_P(ProgramCheck, FindsTheErrorOnItsLine) {
    const BrokenCase& c = GetParam();
    const std::string xml = Fill(kTemplate, c.slot, c.text);
    const int line = LineOf(xml, c.at);
    // Catches a case whose `at` is not in its own program, which would otherwise look like a
    // finding on the wrong line.
    ASSERT_GT(line, 0) << c.at;
    const auto found = Check(xml, c.record);
    bool seen = false;
    for (const CheckFinding& f : found) {
        if (f.message.find(c.says) == std::string::npos) {
            // Only what the case broke is found.
            ADD_FAILURE() << "also found " << f.line << ": " << f.message;
            continue;
        }
        seen = true;
        EXPECT_EQ(f.line, line) << f.message;
        EXPECT_EQ(f.error, c.error) << f.message;
    }
    EXPECT_TRUE(seen) << "no finding says: " << c.says;
}

// A whole beam on one line, sound but for the attributes put at %s, so that the finding's line is
// the beam's line whichever attribute is wrong.
constexpr const char* kLead =
    R"(<Beam Name="Lead" %s><Regions><Region Name="Intro"><Segments><Segment File="a.mid"/></Segments></Region></Regions></Beam>)";

std::string Lead(const char* attributes) {
    char text[512];
    std::snprintf(text, sizeof text, kLead, attributes);
    return text;
}

// BrokenCase keeps bare pointers, so these strings must live as long as the tests run and be built
// before the table that takes their c_str(); within one file, objects are initialized in the order
// they are defined. The misspellings are the point of the cases.
const std::string kPulsd = Lead(R"(ID="2" Trigger="Pulsd")");
const std::string kPrimry = Lead(R"(ID="2" Mode="Primry")");
const std::string kPolyX = Lead(R"(ID="2" Poly="four")");
const std::string kSameId = Lead(R"(ID="1")");

// Each row breaks one thing and keeps the rest valid. Verse from 1536 starts inside Intro, which
// ends at 3072, so the two overlap; the Verse without a length starts at 3072 and so has only that
// fault. To=65 is 64 + 1: beam 1 exists, so only the 64 is reported. Two rows hold a line break,
// so that the segment or region at fault is on another line than its beam.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCheck,
    testing::Values(
        BrokenCase{"UnknownTrigger", "{BEAMS}", kPulsd.c_str(), "Pulsd",
                   "unknown trigger Beam Trigger=\"Pulsd\""},
        BrokenCase{"UnknownMode", "{BEAMS}", kPrimry.c_str(), "Primry", "unknown mode"},
        BrokenCase{"NotANumber", "{BEAMS}", kPolyX.c_str(), "four", "Poly=\"four\" is not a whole"},
        BrokenCase{"NotABoolean", "{PROGRAM}", "AudioPath=\"path.xml\" UseTempo=\"yes\"", "yes",
                   "UseTempo=\"yes\" is not 0 or 1"},
        BrokenCase{"UnknownAttribute", "{PROGRAM}", "AudioPath=\"path.xml\" Tempp=\"1\"", "Tempp",
                   "unknown attribute Program Tempp", false},
        BrokenCase{"UnknownElement", "{BEAMS}", "<Bean ID=\"2\"/>", "Bean",
                   "unknown element Bean in Beams", false},
        BrokenCase{"MediaNotFound", "{BEAMS}",
                   "<Beam ID=\"2\" Name=\"B\"><Regions><Region Name=\"Intro\"><Segments>\n"
                   "<Segment File=\"gone.mid\"/></Segments></Region></Regions></Beam>",
                   "gone.mid", "media not loaded: gone.mid"},
        BrokenCase{"BeamWithoutSegments", "{BEAMS}",
                   "<Beam ID=\"2\" Name=\"Empty\" Trigger=\"OneShot\"/>", "Empty",
                   "beam \"Empty\" has no segments"},
        BrokenCase{"DuplicateBeamId", "{BEAMS}", kSameId.c_str(), "Lead",
                   "has the ID of an earlier beam"},
        BrokenCase{
            "RegionNoSectionSelects", "{BEAMS}",
            "<Beam ID=\"2\" Name=\"B\"><Regions>\n<Region Name=\"Bridge\"><Segments><Segment "
            "File=\"a.mid\"/></Segments></Region></Regions></Beam>",
            "Bridge", "region \"Bridge\" is selected by no section"},
        BrokenCase{"SectionsOverlap", "{SECTIONS}",
                   "<Section Name=\"Verse\" Start=\"1536\" Length=\"3072\"/>", "Verse",
                   "section \"Verse\" (from 1536) overlaps section \"Intro\""},
        BrokenCase{"SectionWithoutLength", "{SECTIONS}",
                   "<Section Name=\"Verse\" Start=\"3072\" Length=\"0\"/>", "Verse",
                   "section \"Verse\" has no length"},
        BrokenCase{"AssignedToNoBeam", "{ASSIGN}", "<Assign Unit=\"0\" Beam=\"1\" To=\"65\"/>",
                   "To=\"65\"",
                   "assigned to beams that do not exist (To=65, no beam has the ID bits 64)"},
        BrokenCase{"NoSuchTrigger", "{ASSIGN}", "<Assign Unit=\"2\" Beam=\"1\" To=\"1\"/>",
                   "Unit=\"2\"", "Unit=2 Beam=1 is no trigger"},
        BrokenCase{"RecordWithoutCaptureFilter", "{PROGRAM}", "AudioPath=\"plain.xml\"",
                   "plain.xml", "the audio path \"plain.xml\" has no capture filter", true, true},
        BrokenCase{"CollectionFailsItsStructureCheck", "{DLS}",
                   "<DLSList><DLS File=\"bad.dls\"/></DLSList>", "bad.dls",
                   "collection \"bad.dls\" fails its structure check"},
        BrokenCase{"NotXml", "{BEAMS}", "<Beam ID=\"2\"\n", "<Beam ID=\"2\"",
                   "holds no program: not XML"}),
    [](const testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.name); });

}  // namespace
