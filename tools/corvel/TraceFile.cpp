/*
 * Turns lines of flat JSON into maps from key to text and answers questions about the resulting
 * events. ReadTraceFile feeds each non-empty line to ParseTraceLine, which steps through it with
 * small readers that share one index i: each starts where the last stopped and moves i past what
 * it took. Values stay text until Number converts them. Cancelled looks forward through the list,
 * so it depends on the events staying in file order.
 */
#include "tools/corvel/TraceFile.h"

#include <cstdlib>
#include <fstream>

namespace corvel_tool {
namespace {

void SkipSpace(std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
}

// A JSON string starting at s[i] == '"'; escapes other than \uXXXX are kept
// as their character, \uXXXX below 0x80 too (the trace writes no others).
bool ReadString(std::string_view s, std::size_t& i, std::string* out) {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case 'n':
                out->push_back('\n');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'u': {
                // i is on the 'u', so the fourth digit sits at i + 4 and must lie inside the line.
                if (i + 4 >= s.size()) return false;
                const std::string hex(s.substr(i + 1, 4));
                char* end = nullptr;
                const long v = std::strtol(hex.c_str(), &end, 16);
                if (end != hex.c_str() + 4) return false;
                out->push_back(v < 0x80 ? static_cast<char>(v) : '?');
                // Stops on the last digit; the loop's ++i steps past it.
                i += 4;
                break;
            }
            default:
                out->push_back(s[i]);
        }
    }
    return false;
}

// A number, true, false or null, up to the next ',' or '}'.
bool ReadBare(std::string_view s, std::size_t& i, std::string* out) {
    const std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ') ++i;
    *out = std::string(s.substr(start, i - start));
    if (*out == "true" || *out == "false" || *out == "null") return true;
    char* end = nullptr;
    std::strtod(out->c_str(), &end);
    // strtod must consume the whole token: 1.5 passes, 1.5x does not, and an empty token, as in
    // {"a":}, fails too.
    return !out->empty() && end == out->c_str() + out->size();
}

}  // namespace

// The view points into the map's string, so it must not outlive the field; a missing key and an
// empty value look alike.
std::string_view TraceEvent::Text(std::string_view key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string_view() : std::string_view(it->second);
}

// Converts the longest numeric prefix, so "12ms" gives 12; a missing key or text such as null
// gives the fallback.
double TraceEvent::Number(std::string_view key, double fallback) const {
    auto it = fields.find(key);
    if (it == fields.end()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    return end == it->second.c_str() ? fallback : v;
}

bool ParseTraceLine(std::string_view s, TraceEvent* out) {
    out->fields.clear();
    std::size_t i = 0;
    SkipSpace(s, i);
    if (i >= s.size() || s[i++] != '{') return false;
    SkipSpace(s, i);
    if (i < s.size() && s[i] == '}') return true;
    for (;;) {
        std::string key, value;
        SkipSpace(s, i);
        if (!ReadString(s, i, &key)) return false;
        SkipSpace(s, i);
        if (i >= s.size() || s[i++] != ':') return false;
        SkipSpace(s, i);
        if (i < s.size() && s[i] == '"' ? !ReadString(s, i, &value) : !ReadBare(s, i, &value))
            return false;
        // A repeated key keeps its last value.
        out->fields[std::move(key)] = std::move(value);
        SkipSpace(s, i);
        if (i >= s.size()) return false;
        if (s[i] == '}') break;
        // After a comma the loop wants another key, so {"a":1,} fails in ReadString.
        if (s[i++] != ',') return false;
    }
    ++i;
    SkipSpace(s, i);
    return i == s.size();
}

bool ReadTraceFile(const std::string& path, std::vector<TraceEvent>* events, int* bad) {
    std::ifstream in(path);
    if (!in) return false;
    *bad = 0;
    std::string line;
    TraceEvent e;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // e may have been moved from on the previous pass; ParseTraceLine clears its fields first,
        // so nothing carries over.
        if (ParseTraceLine(line, &e))
            events->push_back(std::move(e));
        else
            ++*bad;
    }
    return true;
}

bool Cancelled(const std::vector<TraceEvent>& events, std::size_t index) {
    if (index >= events.size()) return false;
    const TraceEvent& start = events[index];
    for (std::size_t i = index + 1; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        // Slot and start are compared as numbers, so 96 matches 96.0; a field missing on both
        // sides counts as 0 and matches.
        if (e.Event() == "cancel" && e.Text("beam") == start.Text("beam") &&
            e.Number("slot") == start.Number("slot") && e.Number("start") == start.Number("start"))
            return true;
    }
    return false;
}

}  // namespace corvel_tool
