// The corvel tool's command line: help for every command, and a clear message
// with a failing exit code for what it cannot do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// One row of the table: the arguments go to the shell as written, and the output needs only to
// contain the text in says.
struct CommandCase {
    const char* name;
    const char* args;
    int exitCode;
    const char* says;  // in what the command prints
};

// Runs the tool through the shell with its error output merged into *out, so messages are found on
// either stream. Returns -1 when it could not be started or was ended by a signal, which matches
// no exit code in the table.
int RunCorvel(const std::string& args, std::string* out) {
    const std::string command = std::string(CORVEL_TOOL) + " " + args + " 2>&1";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    // Reads until end of file before pclose, so the tool cannot block on a full pipe while it is
    // being waited for.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out->append(buf, n);
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersClearly) {
    const CommandCase& c = GetParam();
    std::string out;
    EXPECT_EQ(RunCorvel(c.args, &out), c.exitCode) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
}

// The codes follow one scheme: 0 for help, 2 for a command line that is wrong or incomplete, 1 for
// a well-formed one whose file is missing. A latency of 0 is just below the minimum of 1 ms, so it
// counts as a wrong command line.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    testing::Values(
        CommandCase{"Help", "--help", 0, "commands:"},
        CommandCase{"NoCommand", "", 2, "usage: corvel COMMAND"},
        CommandCase{"UnknownCommand", "dance", 2, "unknown command 'dance'"},
        CommandCase{"CommandHelp", "info --help", 0, "usage: corvel info"},
        CommandCase{"PlayHelpListsTheKeys", "play --help", 0, "Esc or Ctrl-C"},
        CommandCase{"RenderHelpListsTheVerbs", "render --help", 0, "stop-all"},
        CommandCase{"PlayWithoutTheProgram", "play /no/such/Song.xml", 1, "no program file"},
        CommandCase{"PlayBadLatency", "play --latency 0", 2, "at least 1 ms"},
        CommandCase{"PlayBadArgument", "play --bogus", 2, "unexpected argument '--bogus'"},
        CommandCase{"DemoBadArgument", "demo --bogus", 2, "unexpected argument '--bogus'"},
        CommandCase{"TimelineWithoutItsFiles", "timeline", 2, "usage: corvel timeline"},
        CommandCase{"RenderWithoutAScript", "render /no/such/Song.xml", 2, "usage: corvel render"},
        CommandCase{"MidiMissingFile", "midi /no/such.mid --out /no/such.wav", 1,
                    "cannot read /no/such.mid"},
        CommandCase{"PlayMissingSoundFont", "play --soundfont /no/such.sf2", 1,
                    "cannot read sound font /no/such.sf2"}),
    [](const testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

}  // namespace
