#pragma once
// Reads a performance trace: one flat JSON object per line, as `corvel render
// --trace` writes it. Values are kept as text (strings unquoted), numbers are
// read on demand.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvel_tool {

struct TraceEvent {
    std::map<std::string, std::string, std::less<>> fields;

    std::string_view Text(std::string_view key) const;
    double Number(std::string_view key, double fallback = 0.0) const;
    bool Has(std::string_view key) const { return fields.find(key) != fields.end(); }
    std::string_view Event() const { return Text("event"); }
    double Ms() const { return Number("t"); }
};

// Parses one line; false for anything but a flat object of strings, numbers,
// booleans and nulls.
bool ParseTraceLine(std::string_view line, TraceEvent* out);

// Every well-formed line of the file, in order; `bad` counts the others.
// False when the file cannot be read.
bool ReadTraceFile(const std::string& path, std::vector<TraceEvent>* events, int* bad);

// Whether the start at `index` was cancelled before it sounded: a later cancel
// names its beam, slot and start.
bool Cancelled(const std::vector<TraceEvent>& events, std::size_t index);

}  // namespace corvel_tool
