/*
 * Holds the table of subcommands and hands a command line to the right one. Registrar objects fill
 * the table, and RunCommand later looks up argv[1] in it and either prints help or calls the
 * registered function. The usage list, the help text and the usage errors all draw on the same
 * entries, so a command describes itself in one place.
 */
#include "tools/corvel/Command.h"

#include <cstdio>
#include <map>
#include <string>

namespace corvel_tool {
namespace {

struct Entry {
    CommandHelp help;
    CommandFn run;
    bool ownHelp;
};

std::map<std::string, Entry, std::less<>>& Commands() {
    // Made on first use, because registrars in other source files may run before this file's own
    // globals are initialised.
    static std::map<std::string, Entry, std::less<>> commands;
    return commands;
}

int Usage(std::FILE* out) {
    std::fprintf(out, "usage: corvel COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& [name, e] : Commands())
        std::fprintf(out, "  %-12s %.*s\n", name.c_str(), static_cast<int>(e.help.summary.size()),
                     e.help.summary.data());
    std::fprintf(out,
                 "\n'corvel COMMAND --help' says what a command does, its options and an "
                 "example.\n");
    return out == stderr ? 2 : 0;
}

const Entry* Find(std::string_view name) {
    auto it = Commands().find(name);
    return it == Commands().end() ? nullptr : &it->second;
}

}  // namespace

CommandRegistrar::CommandRegistrar(std::string_view name, const CommandHelp& help, CommandFn run,
                                   bool ownHelp) {
    // Registering a name twice replaces the earlier entry. The help is kept as string views, so
    // the text behind them must live as long as the program; string literals do.
    Commands()[std::string(name)] = Entry{help, run, ownHelp};
}

std::string CommandHelpText(std::string_view name) {
    const Entry* e = Find(name);
    if (!e) return {};
    const CommandHelp& h = e->help;
    std::string s = "usage: corvel " + std::string(h.synopsis) + "\n\n";
    s += std::string(h.summary) + ".\n";
    if (!h.details.empty()) s += "\n" + std::string(h.details);
    if (h.more) s += h.more();
    if (!h.example.empty()) s += "\nexample:\n  corvel " + std::string(h.example) + "\n";
    return s;
}

int UsageError(std::string_view name, std::string_view what) {
    const Entry* e = Find(name);
    std::fprintf(stderr, "corvel %.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(what.size()), what.data());
    // An unregistered name still gets its message, just without the usage lines.
    if (e)
        std::fprintf(stderr, "usage: corvel %.*s\n(corvel %.*s --help for more)\n",
                     static_cast<int>(e->help.synopsis.size()), e->help.synopsis.data(),
                     static_cast<int>(name.size()), name.data());
    return 2;
}

int UnknownArgument(std::string_view name, std::string_view argument) {
    const bool option = argument.starts_with('-');
    return UsageError(name, std::string(option ? "unknown option '" : "unexpected argument '") +
                                std::string(argument) + "'");
}

int RunCommand(int argc, char** argv) {
    if (argc < 2) return Usage(stderr);
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") return Usage(stdout);
    const Entry* e = Find(name);
    if (!e) {
        std::fprintf(stderr, "corvel: unknown command '%s'\n\n", name.c_str());
        return Usage(stderr);
    }
    const std::string first = argc > 2 ? argv[2] : "";
    // Help is recognised only directly after the command name; further along, the word reaches the
    // command as an ordinary argument.
    if (!e->ownHelp && (first == "--help" || first == "-h")) {
        std::fputs(CommandHelpText(name).c_str(), stdout);
        return 0;
    }
    // Shifted by one, so the command sees its own name as argv[0] and its arguments from 1.
    return e->run(argc - 1, argv + 1);
}

}  // namespace corvel_tool
