/*
 * Checks the corvel binary's info and resave commands from the outside, by exit status and by the
 * text they write. Each test builds a small program in a temporary directory, runs the tool
 * through the shell with its output sent to a file, and searches that file for exact fragments.
 * The JSON is not parsed: a small scanner checks its overall shape, and the fragments pin down
 * values, escaping and field order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "document/Program.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/os/Text.h"
#include "tests/fixtures/ProgramWriter.h"

#ifndef CORVEL_TOOL
#error "CORVEL_TOOL names the corvel binary"
#endif

namespace {

// Returns the raw status of std::system, so callers compare it only with 0. Standard error is
// discarded, and args goes to the shell as it stands, so callers quote their own paths.
int RunCorvel(const std::string& args, const std::string& out) {
    std::string cmd = std::string("'") + CORVEL_TOOL + "' " + args + " >'" + out + "' 2>/dev/null";
    return std::system(cmd.c_str());
}

// Brackets and braces balance outside strings, and the text is one value.
bool LooksLikeOneJsonValue(const std::string& s) {
    // One depth count serves braces and brackets alike, and closedTop records that the outermost
    // one has closed.
    int depth = 0;
    bool inString = false, escaped = false, closedTop = false;
    for (char c : s) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        // After the outermost value only newlines may follow: {} with a line end passes, while
        // {}{} fails at the second opening brace.
        if (closedTop && c != '\n') return false;
        if (c == '"') inString = true;
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            // A closer with nothing open takes the depth to -1 and fails at once, so a later
            // opener cannot balance it.
            if (--depth < 0) return false;
            if (depth == 0) closedTop = true;
        }
    }
    // closedTop also rejects empty output and a bare number, where the depth stays 0 throughout.
    return depth == 0 && closedTop && !inString;
}

TEST(CorvelTool, InfoPrintsTheDocumentAsJson) {
    fixtures::TempDir dir;
    music::MidiFileWriter w(0);
    w.Note(0, 0, 700, 0, 60, 100);
    w.EndOfTrack(0, 3072);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "a.mid")));
    // The inputs are chosen to change on the way out: the name holds quotes and a backslash, the
    // beam ID is the lowest 32-bit signed value, and the trigger is spelled SwapBeams where the
    // JSON says SwapSounds.
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "p.xml",
        fixtures::ProgramXml(
            "Name=\"Q &quot;x&quot; a\\b\"",
            "<Beams><Beam ID=\"-2147483648\" Name=\"B\" Master=\"1\" Trigger=\"SwapBeams\">"
            "<Regions><Region Name=\"Verse\"><Segments><Segment File=\"a.mid\" Vol=\"-5\" />"
            "</Segments></Region></Regions></Beam></Beams>"
            "<BeamAssignments><Assign Unit=\"0\" Beam=\"8\" To=\"-2147483648\" />"
            "</BeamAssignments><Sections><Section Name=\"Verse\" Length=\"6144\" /></Sections>")));
    ASSERT_EQ(RunCorvel("info '" + dir / "p.xml" + "' --json", dir / "out.json"), 0);
    std::string json = fixtures::ReadTextFile(dir / "out.json");
    EXPECT_TRUE(LooksLikeOneJsonValue(json)) << json;
    // Each key is matched along with its opening bracket, so the kind of value is checked too; [[
    // means an array of arrays.
    for (const char* key :
         {"\"Program\":{", "\"Beams\":[", "\"BeamAssignments\":[[", "\"TriggerVolumes\":[[",
          "\"BeamAssignmentsK3\":[[", "\"TriggerVolumesK3\":[[", "\"DLSList\":[", "\"Sections\":[",
          "\"Derived\":{", "\"Regions\":[", "\"Segments\":["})
        EXPECT_NE(json.find(key), std::string::npos) << key;
    // The XML entities become plain quotes on load, and the JSON must then escape both them and
    // the backslash.
    EXPECT_NE(json.find("\"Name\":\"Q \\\"x\\\" a\\\\b\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"DirName\":\"" + dir.path() + "\""), std::string::npos);
    // -2147483648 has only the top bit set, which reads as 2147483648 when unsigned.
    EXPECT_NE(json.find("\"ID\":2147483648"), std::string::npos);  // masks unsigned
    EXPECT_NE(json.find("\"Mode\":\"Primary\""), std::string::npos);
    EXPECT_NE(json.find("\"Trigger\":\"SwapSounds\""), std::string::npos);
    EXPECT_NE(json.find("\"Sync\":1"), std::string::npos);
    // Beam="8" is a zero-based index, so the mask lands in the ninth place after eight zeros.
    EXPECT_NE(json.find("[0,0,0,0,0,0,0,0,2147483648]"), std::string::npos);
    EXPECT_NE(json.find("{\"File\":\"a.mid\",\"Vol\":-5,"), std::string::npos);
    // The length is the 6144 given in the Sections element, not the 3072 at which the MIDI file
    // ends.
    EXPECT_NE(json.find("{\"Name\":\"Verse\",\"Start\":0,\"Length\":6144,\"Volume\":0}"),
              std::string::npos);

    // Both a file that does not exist and a missing argument must give a non-zero status.
    EXPECT_NE(RunCorvel("info '" + dir / "missing.xml" + "' --json", dir / "none.json"), 0);
    EXPECT_NE(RunCorvel("info", dir / "none.json"), 0);
}

TEST(CorvelTool, InfoWritesUtf8JsonWhateverBytesTheFileHolds) {
    fixtures::TempDir dir;
    // A lone surrogate reference and a stray byte: the names hold bytes that are not UTF-8.
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "p.xml", fixtures::ProgramXml("Name=\"a&#xD800;b\" Artist=\"x\xFFy\"", "")));
    ASSERT_EQ(RunCorvel("info '" + dir / "p.xml" + "' --json", dir / "out.json"), 0);
    std::string json = fixtures::ReadTextFile(dir / "out.json");
    EXPECT_TRUE(os::IsValidUtf8(json)) << json;
    EXPECT_TRUE(LooksLikeOneJsonValue(json)) << json;
    // EF BF BD is U+FFFD, the replacement character. The match stops after the first one, leaving
    // open how many the surrogate turns into.
    EXPECT_NE(json.find("\"Name\":\"a\xEF\xBF\xBD"), std::string::npos) << json;
    // The byte FF never occurs in UTF-8. Here the y must follow directly, so one stray byte gives
    // exactly one replacement character.
    EXPECT_NE(json.find("\"Artist\":\"x\xEF\xBF\xBDy\""), std::string::npos) << json;
}

TEST(CorvelTool, ResaveWritesWhatLoadReads) {
    fixtures::TempDir dir;
    music::MidiFileWriter w(0);
    w.Note(0, 0, 700, 0, 60, 100);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "a.mid")));
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "in.xml",
        fixtures::ProgramXml("Name=\"R\" Tempo=\"0.5\"",
                             "<Beams><Beam ID=\"1\"><Regions><Region Name=\"Default\"><Segments>"
                             "<Segment File=\"a.mid\" Trans=\"3\" /></Segments></Region>"
                             "</Regions></Beam></Beams>")));
    ASSERT_EQ(RunCorvel("resave '" + dir / "in.xml" + "' '" + dir / "out.xml" + "'", dir / "log"),
              0);
    std::string text = fixtures::ReadTextFile(dir / "out.xml");
    // The input says 0.5; six decimals show that the value was parsed and written anew, not copied
    // as text.
    EXPECT_NE(text.find("Tempo=\"0.500000\""), std::string::npos);
    EXPECT_NE(text.find("<Segment File=\"a.mid\" Trans=\"3\""), std::string::npos) << text;
    // The target directory does not exist, so a failed write has to show in the exit status.
    EXPECT_NE(
        RunCorvel("resave '" + dir / "in.xml" + "' '" + dir / "no/such/dir.xml" + "'", dir / "log"),
        0);

    // Onto itself, with a segment that cannot be loaded: the drop is still reported.
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "self.xml",
        fixtures::ProgramXml("",
                             "<Beams><Beam ID=\"1\"><Regions><Region Name=\"Default\">"
                             "<Segments><Segment File=\"gone.mid\" /></Segments></Region>"
                             "</Regions></Beam></Beams>")));
    // Built by hand because RunCorvel throws standard error away, and the report of the dropped
    // segment is read from there.
    std::string cmd = std::string("'") + CORVEL_TOOL + "' resave '" + dir / "self.xml" + "' '" +
                      dir / "self.xml" + "' 2>'" + dir / "err" + "'";
    // Dropping a segment is reported but is not a failure, so the status stays 0.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(fixtures::ReadTextFile(dir / "err").find("1 of 1 segments"), std::string::npos);
}

}  // namespace
