/*
 * Keeps two process-wide tables, one of script verbs and one of command options, filled by
 * registrar objects as they are constructed. A script's text is split into events, each verb and
 * its arguments are checked against the table while reading, and the events are then sorted by
 * time. Running an event looks its verb up again and calls the registered function. Registration
 * has to come before reading, since a verb missing from the table fails the script.
 */
#include "tools/corvel/RenderScript.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

namespace corvel_tool {
namespace {

struct Verb {
    std::string usage;
    RenderVerbCheckFn check;
    RenderVerbFn run;
};

struct Option {
    bool takesValue;
    std::string usage;
    RenderOptionFn apply;
};

// The function-local static is built on first use, so registrars that are globals elsewhere can
// fill it whatever order their files are initialized in. The map's sorting also gives the order of
// the usage text.
std::map<std::string, Verb, std::less<>>& Verbs() {
    static std::map<std::string, Verb, std::less<>> verbs;
    return verbs;
}

std::map<std::string, Option, std::less<>>& Options() {
    static std::map<std::string, Option, std::less<>> options;
    return options;
}

RenderProgressFn g_progress = nullptr;

}  // namespace

void SetRenderProgress(RenderProgressFn fn) {
    g_progress = fn;
}

RenderProgressFn GetRenderProgress() {
    return g_progress;
}

RenderVerbRegistrar::RenderVerbRegistrar(std::string_view name, std::string_view usage,
                                         RenderVerbCheckFn check, RenderVerbFn run) {
    // A later registration under the same name replaces the earlier one.
    Verbs()[std::string(name)] = Verb{std::string(usage), check, run};
}

RenderOptionRegistrar::RenderOptionRegistrar(std::string_view name, bool takesValue,
                                             std::string_view usage, RenderOptionFn apply) {
    Options()[std::string(name)] = Option{takesValue, std::string(usage), apply};
}

bool ParseInt(const std::string& s, std::int64_t lo, std::int64_t hi, std::int64_t* out) {
    if (s.empty()) return false;
    // strtoll reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // *end has to be the terminator: "12" passes, "12ms" does not. Both bounds are inclusive, and
    // *out is left alone on failure.
    if (errno || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool ParseFloat(const std::string& s, double* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (*end) return false;
    *out = v;  // NaN and infinities pass: what the host does with them is the point
    return true;
}

bool ReadRenderScript(const std::string& text, std::vector<ScriptEvent>* events,
                      std::string* error) {
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // On a failure, the events read before the bad line stay in the list unsorted, so the list
    // counts only when true comes back.
    events->clear();
    while (std::getline(in, line)) {
        ++n;
        // The cut is made before splitting into words, so a '#' inside a word also starts a
        // comment.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.empty()) continue;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(n) + ": " + why;
            return false;
        };
        ScriptEvent e;
        e.line = n;
        // The upper bound is one day, 86,400,000 ms.
        if (!ParseInt(w[0], 0, std::int64_t{24} * 3600 * 1000, &e.ms))
            return fail("a time in milliseconds first, not '" + w[0] + "'");
        if (w.size() < 2) return fail("a verb after the time");
        e.verb = w[1];
        e.args.assign(w.begin() + 2, w.end());
        auto it = Verbs().find(e.verb);
        if (it == Verbs().end()) return fail("unknown verb '" + e.verb + "'");
        std::string why;
        // A verb registered with a null check is accepted here with any arguments; its run
        // function is then the first to judge them.
        if (it->second.check && !it->second.check(e.args, &why))
            return fail(e.verb + ": " + why + " (" + it->second.usage + ")");
        events->push_back(std::move(e));
    }
    std::stable_sort(events->begin(), events->end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.ms < b.ms; });
    return true;
}

bool RunScriptEvent(RenderContext& ctx, const ScriptEvent& event, std::string* error) {
    auto it = Verbs().find(event.verb);
    if (it == Verbs().end()) return false;
    std::string why;
    if (it->second.run(ctx, event.args, &why)) return true;
    *error = "line " + std::to_string(event.line) + ": " + event.verb + ": " + why;
    return false;
}

bool FindRenderOption(const std::string& name, bool* takesValue) {
    auto it = Options().find(name);
    if (it == Options().end()) return false;
    *takesValue = it->second.takesValue;
    return true;
}

bool ApplyRenderOption(RenderContext& ctx, const std::string& name, const std::string& value,
                       std::string* error) {
    auto it = Options().find(name);
    return it != Options().end() && it->second.apply(ctx, value, error);
}

std::string RenderUsage() {
    std::string s;
    if (!Options().empty()) s += "options:\n";
    for (const auto& [name, o] : Options()) s += "  " + o.usage + "\n";
    s += "script lines: TIME_MS VERB ARGS... ('#' starts a comment)\n";
    for (const auto& [name, v] : Verbs()) s += "  " + v.usage + "\n";
    return s;
}

}  // namespace corvel_tool
