#pragma once
// The script of `corvel render`: one timed host call per line ("TIME_MS VERB
// ARGS..."), and the options of the command. Verbs and options live in a table
// that other files fill by registering into it, one file per group.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace QV_BackEnd {
class MProgram;
class MGlobal;
}  // namespace QV_BackEnd

namespace corvel_tool {

// What a verb or an option can reach while the render runs.
struct RenderContext {
    QV_BackEnd::MProgram* program = nullptr;  // set once the program is loaded
    QV_BackEnd::MGlobal* global = nullptr;    // the controller whose 5 ms loop runs
    std::string programPath;
    std::string scratchDir;  // private to this render, removed after it
    // Run in order: before the program is created, after it is active, at the end.
    std::vector<std::function<bool(RenderContext&)>> beforeLoad;
    std::vector<std::function<bool(RenderContext&)>> afterActivate;
    std::vector<std::function<void(RenderContext&)>> atEnd;
};

// Told as simulated time passes where the render is and where it ends (one
// for the process; null for none).
using RenderProgressFn = void (*)(std::int64_t nowMs, std::int64_t endMs);
void SetRenderProgress(RenderProgressFn fn);
RenderProgressFn GetRenderProgress();

// args: the words after the verb. False, with a message, for bad arguments.
using RenderVerbFn = bool (*)(RenderContext& ctx, const std::vector<std::string>& args,
                              std::string* error);
// Checks the arguments when the script is read, before anything runs.
using RenderVerbCheckFn = bool (*)(const std::vector<std::string>& args, std::string* error);

struct RenderVerbRegistrar {
    RenderVerbRegistrar(std::string_view name, std::string_view usage, RenderVerbCheckFn check,
                        RenderVerbFn run);
};

// An option "--name" with a value or without one (value empty).
using RenderOptionFn = bool (*)(RenderContext& ctx, const std::string& value, std::string* error);

struct RenderOptionRegistrar {
    RenderOptionRegistrar(std::string_view name, bool takesValue, std::string_view usage,
                          RenderOptionFn apply);
};

struct ScriptEvent {
    std::int64_t ms = 0;
    int line = 0;
    std::string verb;
    std::vector<std::string> args;
};

// Reads a script; events come back in time order (script order among equal
// times). False, with "line N: ..." in error, for a line that does not parse.
bool ReadRenderScript(const std::string& text, std::vector<ScriptEvent>* events,
                      std::string* error);
bool RunScriptEvent(RenderContext& ctx, const ScriptEvent& event, std::string* error);

// The registered options; false when the name is unknown.
bool FindRenderOption(const std::string& name, bool* takesValue);
bool ApplyRenderOption(RenderContext& ctx, const std::string& name, const std::string& value,
                       std::string* error);
std::string RenderUsage();

// Whole numbers and numbers of the verbs' arguments.
bool ParseInt(const std::string& s, std::int64_t lo, std::int64_t hi, std::int64_t* out);
bool ParseFloat(const std::string& s, double* out);

}  // namespace corvel_tool
