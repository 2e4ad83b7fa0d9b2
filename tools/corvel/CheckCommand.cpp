// corvel check PROGRAM.xml [--record] [--json]: what the program's author got
// wrong, each with the line of the file, as a compiler says it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/corvel/Command.h"
#include "tools/corvel/JsonWriter.h"
#include "tools/corvel/ProgramCheck.h"

namespace corvel_tool {
namespace {

// Returns 2 for a refused command line, 1 when at least one finding is an error, and 0 otherwise,
// so warnings alone do not fail a script that calls the command. Options may stand before or after
// the file; a second file name falls through to UnknownArgument.
int Run(int argc, char** argv) {
    const char* path = nullptr;
    bool json = false;
    CheckOptions options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--json"))
            json = true;
        else if (!std::strcmp(argv[i], "--record"))
            options.record = true;
        else if (argv[i][0] != '-' && !path)
            path = argv[i];
        else
            return UnknownArgument("check", argv[i]);
    }
    if (!path) return UsageError("check", "wants a program file");
    const std::vector<CheckFinding> found = CheckProgram(path, options);
    // Findings are either errors or warnings, so one count is enough: with five findings, two of
    // them errors, the JSON reports 5 - 2 = 3 warnings.
    const auto errors =
        std::count_if(found.begin(), found.end(), [](const CheckFinding& f) { return f.error; });
    if (json) {
        CJsonWriter j(stdout);
        j.BeginObject();
        j.Str("file", path);
        j.Int("errors", errors);
        // The size is made signed before the subtraction, to keep the arithmetic in signed
        // numbers.
        j.Int("warnings", static_cast<long long>(found.size()) - errors);
        j.BeginArray("findings");
        for (const CheckFinding& f : found) {
            j.BeginObject();
            j.Int("line", f.line);
            j.Str("severity", f.error ? "error" : "warning");
            j.Str("message", f.message);
            j.EndObject();
        }
        j.EndArray();
        j.EndObject();
        j.End();
    } else {
        // Findings print in the order CheckProgram returned them, as path:line: severity: message,
        // a form that editors can jump from.
        for (const CheckFinding& f : found)
            std::printf("%s:%d: %s: %s\n", path, f.line, f.error ? "error" : "warning",
                        f.message.c_str());
        // Only the text output needs this line; in JSON an empty findings array and two zero
        // counts say the same.
        if (found.empty()) std::printf("%s: no problems found\n", path);
    }
    return errors ? 1 : 0;
}

// Constructing this object at namespace scope enters the command in the table, before main can
// look it up.
CommandRegistrar reg(
    "check",
    {"check PROGRAM.xml [--record] [--json]", "check a program for what its author got wrong",
     "Reads the program as a host would and says, with the line of the file, what the reader\n"
     "takes quietly but the author did not mean: trigger, mode and other words it does not\n"
     "know, values that are not numbers, media not found, beams without segments, regions no\n"
     "section selects, sections that overlap or have no length, assignments to beams that do\n"
     "not exist, collections that fail their structure check. Attributes and elements it does\n"
     "not know are warnings. Exit 1 when there is an error.\n"
     "options:\n"
     "  --record   the program is to be recorded: its audio path needs a capture filter\n"
     "  --json     one JSON object: file, errors, warnings and the findings\n",
     "check Song.xml --record"},
    &Run);

}  // namespace
}  // namespace corvel_tool
