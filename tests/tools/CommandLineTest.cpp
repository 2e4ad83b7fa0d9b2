// The corvel tool's command line: help for every command, and a clear message
// with a failing exit code for what it cannot do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"

namespace {

// One run of the tool. The '@' is replaced in `says` as well as in `args`, so a message can be
// checked with the full path it names. Exit code 2 stands for a wrong command line, 1 for files
// the command cannot use or errors it found in them, 0 for the rest, help included.
struct CommandCase {
    const char* name;
    const char* args;  // '@' stands for the scratch folder of the files below
    int exitCode;
    const char* says;  // in what the command prints
};

// Runs the tool through the shell, which splits `args` at spaces. Standard error is joined to
// standard output, so a case need not say where its message goes. Returns -1 when the shell cannot
// be started or did not exit normally; no case expects that value, so it fails them all. The
// output is appended to `out`.
int RunCorvel(const std::string& args, std::string* out) {
    const std::string command = std::string(CORVEL_TOOL) + " " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    // Reads to the end of the output before pclose, so that the tool can neither block on a full
    // pipe nor be cut off while it prints.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files a newcomer gets wrong, shared by the cases.
class CommandLine : public testing::TestWithParam<CommandCase> {
protected:
    // Runs once for the suite, so the cases share these files and must not depend on each other's
    // output or order.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<fixtures::TempDir>();
        const fixtures::TempDir& d = *s_dir;
        ASSERT_TRUE(fixtures::WriteTextFile(d / "notxml.xml", "this is not xml\n"));
        ASSERT_TRUE(
            fixtures::WriteTextFile(d / "broken.xml", "<Program>\n<Beams>\n<Beam Name=\"x\"\n"));
        // Well-formed XML with another root, so the complaint has to be about the missing Program
        // element and not about the syntax.
        ASSERT_TRUE(fixtures::WriteTextFile(d / "other.xml", "<Song/>\n"));
        // A program that loads but whose one segment has no file. `info` reports that and exits
        // with 0, while `check` counts it as an error and exits with 1.
        ASSERT_TRUE(fixtures::WriteTextFile(
            d / "missing.xml",
            fixtures::ProgramXml(
                "",
                "<Beams><Beam Name=\"A\" ID=\"1\"><Regions><Region Name=\"Default\">"
                "<Segments><Segment File=\"gone.mid\"/></Segments></Region>"
                "</Regions></Beam></Beams>")));
        // Lets the render cases get past their script, so that they fail on the output path they
        // are about.
        ASSERT_TRUE(fixtures::WriteTextFile(d / "song.script", "300 on 8 0 0\n"));
        ASSERT_TRUE(fixtures::WriteTextFile(d / "text.txt", "not a midi file\n"));
        // One quarter note: header, one track, a note on and off, the end of the track.
        static constexpr char kNote[] =
            "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0C\0\x90\x3C\x40\x60\x80\x3C\0\0\xFF\x2F\0";
        // The bytes hold zeros, so the length must be given: a plain C string would end at the
        // first one. The 1 taken off is the terminator the compiler adds to the literal.
        ASSERT_TRUE(
            fixtures::WriteTextFile(d / "note.mid", std::string_view(kNote, sizeof kNote - 1)));
        // The second line is valid JSON, so being JSON is not enough to pass for a trace.
        ASSERT_TRUE(fixtures::WriteTextFile(d / "notrace.jsonl", "hello\n{\"a\": 1}\n"));
    }
    // Drops the folder when the suite ends and not at the exit of the process, when other static
    // objects may be gone already.
    static void TearDownTestSuite() { s_dir.reset(); }
    static std::unique_ptr<fixtures::TempDir> s_dir;
};
std::unique_ptr<fixtures::TempDir> CommandLine::s_dir;

// Replaces each '@': with /tmp/x, "info @/none.xml" becomes "info /tmp/x/none.xml". The search
// starts again from the front every time, so `dir` must hold no '@' of its own or the loop would
// not end.
std::string WithDir(std::string text, const std::string& dir) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
}

// The text need only occur somewhere in the output, so wording around it may change freely. Both
// checks print the whole output when they fail.
TEST_P(CommandLine, AnswersClearly) {
    const CommandCase& c = GetParam();
    std::string out;
    EXPECT_EQ(RunCorvel(WithDir(c.args, s_dir->dir()), &out), c.exitCode) << out;
    EXPECT_NE(out.find(WithDir(c.says, s_dir->dir())), std::string::npos) << out;
}

// Each command listed by `corvel --help` says what it does, its options and an example.
TEST(CommandLineHelp, EveryCommandHasOptionsAndAnExample) {
    std::string list;
    ASSERT_EQ(RunCorvel("--help", &list), 0);
    int commands = 0;
    // A command's line starts with two spaces and its name runs to the next space: "\n  info
    // ..." gives "info". Starting one past the last match keeps the search moving.
    for (std::size_t at = list.find("\n  "); at != std::string::npos;
         at = list.find("\n  ", at + 1)) {
        const std::string name = list.substr(at + 3, list.find(' ', at + 3) - at - 3);
        // Skips lines that list no command: one indented deeper has a space where the name would
        // start and gives an empty name, and an option starts with '-'.
        if (name.empty() || name[0] < 'a' || name[0] > 'z') continue;
        ++commands;
        std::string help;
        EXPECT_EQ(RunCorvel(name + " --help", &help), 0) << name;
        EXPECT_NE(help.find("usage: corvel " + name), std::string::npos) << help;
        EXPECT_NE(help.find("\nexample:\n  corvel " + name), std::string::npos) << help;
    }
    // Without this, a change in the layout of the list would leave the loop with nothing to check
    // and the test would still pass.
    EXPECT_GT(commands, 0) << list;
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits. Misspelled options such as "--jsn" and "--scirpt" are meant. Some rows also fix which
// complaint comes first: x.xml is not among the scratch files, yet the unknown option is what
// `render` reports, and text.txt is no MIDI file either, yet with --soundfont the sound font is
// refused first.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandCase{"Help", "--help", 0, "commands:"},
        CommandCase{"NoCommand", "", 2, "usage: corvel COMMAND"},
        CommandCase{"UnknownCommand", "dance", 2, "unknown command 'dance'"},
        CommandCase{"CommandHelp", "info --help", 0, "usage: corvel info"},
        CommandCase{"CommandHelpHasItsOptions", "info --help", 0, "--json   one JSON object"},
        CommandCase{"CommandHelpHasAnExample", "units --help", 0, "example:\n  corvel units"},
        CommandCase{"PlayHelpListsTheKeys", "play --help", 0, "Esc or Ctrl-C"},
        CommandCase{"RenderHelpListsTheVerbs", "render --help", 0, "stop-all"},
        CommandCase{"PlayWithoutTheProgram", "play /no/such/Song.xml", 1, "no program file"},
        CommandCase{"PlayBadLatency", "play --latency 0", 2, "at least 1 ms"},
        CommandCase{"PlayBadArgument", "play --bogus", 2, "unknown option '--bogus'"},
        CommandCase{"PlayHelpHasAnExample", "play --help", 0, "example:\n  corvel play"},
        CommandCase{"PlaySoundFontNotAFont", "play --soundfont @/text.txt", 1,
                    "@/text.txt is not an SF2, SF3 or DLS collection"},
        CommandCase{"PlaySaysWhyThereIsNoProgram", "play @/notxml.xml", 1,
                    "holds no program: not XML"},
        CommandCase{"DemoBadArgument", "demo --bogus", 2, "unknown option '--bogus'"},
        CommandCase{"InfoUnknownOption", "info @/missing.xml --jsn", 2, "unknown option '--jsn'"},
        CommandCase{"RenderUnknownOption", "render x.xml --scirpt s", 2,
                    "unknown option '--scirpt'"},
        CommandCase{"MidiUnknownOption", "midi x.mid --trac", 2, "unknown option '--trac'"},
        CommandCase{"UnitsUnknownOption", "units --dri x", 2, "unknown option '--dri'"},
        CommandCase{"InfoMissingFile", "info @/none.xml", 1,
                    "@/none.xml holds no program: No such file or directory"},
        CommandCase{"InfoFolder", "info @", 1, "holds no program: a folder, not a file"},
        CommandCase{"InfoNotXml", "info @/notxml.xml", 1,
                    "holds no program: not XML: XML_ERROR_PARSING_TEXT at line 1"},
        CommandCase{"ResaveBrokenXmlSaysTheLine", "resave @/broken.xml @/out.xml", 1,
                    "not XML: XML_ERROR_PARSING_ELEMENT at line 3"},
        CommandCase{"BundleNoProgramElement", "bundle @/other.xml", 1,
                    "holds no program: no Program element"},
        CommandCase{"InfoMissingMedia", "info @/missing.xml", 0,
                    "media not loaded: gone.mid (not found or unreadable in @/)"},
        CommandCase{"RenderSaysWhyThereIsNoProgram",
                    "render @/notxml.xml --script @/song.script --out @/out.wav", 1,
                    "holds no program: not XML"},
        CommandCase{"RenderScriptIsAFolder", "render @/missing.xml --script @ --out @/out.wav", 1,
                    "cannot read the script @: a folder, not a file"},
        CommandCase{"RenderOutIsAFolder", "render @/missing.xml --script @/song.script --out @", 1,
                    "cannot write @: a folder; name the wave file to write"},
        CommandCase{"RenderOutInNoFolder",
                    "render @/missing.xml --script @/song.script --out @/no/out.wav", 1,
                    "the folder @/no does not exist"},
        CommandCase{"TimelineOnANonTrace", "timeline @/missing.xml @/notrace.jsonl --out @/t.png",
                    1, "@/notrace.jsonl is not a trace"},
        CommandCase{"MidiOnANonMidiFile", "midi @/text.txt --trace", 1,
                    "is not a MIDI or wave file (neither a standard MIDI file nor a sound file)"},
        CommandCase{"MidiTraceNamesItsColumns", "midi @/note.mid --trace", 0,
                    "# ms music-time type pchannel fields"},
        CommandCase{"UnitsMissingFolder", "units --dir @/nowhere", 1,
                    "the unit folder @/nowhere does not exist"},
        CommandCase{"MidiSoundFontNotAFont", "midi @/text.txt --trace --soundfont @/text.txt", 1,
                    "@/text.txt is not an SF2, SF3 or DLS collection"},
        CommandCase{"CheckFindsAnError", "check @/missing.xml", 1,
                    ": error: media not loaded: gone.mid"},
        CommandCase{"CheckAsJson", "check @/missing.xml --json", 1,
                    "\"errors\":1,\"warnings\":0,\"findings\":[{\"line\":"},
        CommandCase{"CheckNotXmlHasItsLine", "check @/broken.xml", 1,
                    "broken.xml:3: error: holds no program: not XML"},
        CommandCase{"MidiSoundFontFolder", "midi @/text.txt --trace --soundfont @", 1,
                    "cannot read sound font @: a folder, not a file"},
        CommandCase{"TimelineWithoutItsFiles", "timeline", 2, "usage: corvel timeline"},
        CommandCase{"RenderWithoutAScript", "render /no/such/Song.xml", 2, "usage: corvel render"},
        CommandCase{"MidiMissingFile", "midi /no/such.mid --out /no/such.wav", 1,
                    "cannot read /no/such.mid"},
        CommandCase{"PlayMissingSoundFont", "play --soundfont /no/such.sf2", 1,
                    "cannot read sound font /no/such.sf2"}),
    [](const testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

}  // namespace
