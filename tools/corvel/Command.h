#pragma once
// Subcommands of the corvel tool register themselves, one file each.
#include <string_view>

namespace corvel_tool {

using CommandFn = int (*)(int argc, char** argv);  // argv[0] is the subcommand

struct CommandRegistrar {
    // Unless `ownHelp`, "corvel NAME --help" prints the usage line for the command.
    CommandRegistrar(std::string_view name, std::string_view usage, CommandFn run,
                     bool ownHelp = false);
};

// argv[1] names the subcommand; without one, or with --help, prints the list.
int RunCommand(int argc, char** argv);

}  // namespace corvel_tool
