/*
 * Keeps a table from subcommand name to handler, filled as registrar objects are constructed and
 * read when a command line is dispatched. Dispatch answers help itself unless the command asked to
 * handle it, and otherwise returns the handler's result.
 */
#include "tools/corvel/Command.h"

#include <cstdio>
#include <map>
#include <string>

namespace corvel_tool {
namespace {

struct Entry {
    std::string usage;
    CommandFn run;
    bool ownHelp;
};

// The function-local static is built on first use, so registrars in other source files may run in
// any initialization order.
std::map<std::string, Entry, std::less<>>& Commands() {
    static std::map<std::string, Entry, std::less<>> commands;
    return commands;
}

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: corvel COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& [name, e] : Commands()) std::fprintf(out, "  %s\n", e.usage.c_str());
    return out == stderr ? 2 : 0;
}

}  // namespace

CommandRegistrar::CommandRegistrar(std::string_view name, std::string_view usage, CommandFn run,
                                   bool ownHelp) {
    // A second registration under the same name replaces the first.
    Commands()[std::string(name)] = Entry{std::string(usage), run, ownHelp};
}

int RunCommand(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return Usage(stdout);
    auto it = Commands().find(name);
    if (it == Commands().end()) {
        std::fprintf(stderr, "corvel: unknown command '%s'\n\n", name.c_str());
        return Usage(stderr);
    }
    const std::string first = argc > 2 ? argv[2] : "";
    if (!it->second.ownHelp && (first == "--help" || first == "-h")) {
        std::printf("usage: corvel %s\n", it->second.usage.c_str());
        return 0;
    }
    // Shifting by one makes the subcommand name the handler's argv[0].
    return it->second.run(argc - 1, argv + 1);
}

}  // namespace corvel_tool
