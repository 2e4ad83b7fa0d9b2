#pragma once
// Subcommands of the corvel tool register themselves, one file each.
#include <string>
#include <string_view>

namespace corvel_tool {

using CommandFn = int (*)(int argc, char** argv);  // argv[0] is the subcommand

// What `corvel NAME --help` prints: the usage line, what the command does and
// its options (`details`, lines as printed), what `more` appends to them when
// it is only known at run time, and one example.
struct CommandHelp {
    std::string_view synopsis;  // after "corvel ": "info PROGRAM.xml [--json]"
    std::string_view summary;   // one line, for `corvel --help`
    std::string_view details;
    std::string_view example;  // after "corvel "
    std::string (*more)() = nullptr;
};

struct CommandRegistrar {
    // Unless `ownHelp`, "corvel NAME --help" prints the command's help.
    CommandRegistrar(std::string_view name, const CommandHelp& help, CommandFn run,
                     bool ownHelp = false);
};

// argv[1] names the subcommand; without one, or with --help, prints the list.
int RunCommand(int argc, char** argv);

// The whole help of a registered command.
std::string CommandHelpText(std::string_view name);

// A refused command line: "corvel NAME: WHAT" and the usage line, on stderr.
// Returns 2, the exit code of a usage error.
int UsageError(std::string_view name, std::string_view what);
// An option or argument the command does not take, named.
int UnknownArgument(std::string_view name, std::string_view argument);

}  // namespace corvel_tool
