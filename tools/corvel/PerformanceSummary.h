#pragma once
// What a rendered performance did, read back from its trace and its samples:
// what the demo prints when it has rendered.
#include <map>
#include <string>
#include <vector>

#include "tools/corvel/TraceFile.h"

namespace corvel_tool {

struct PerformanceSummary {
    double seconds = 0;                        // length of the render
    std::vector<std::string> sections;         // in the order they played
    std::map<std::string, int> startsPerBeam;  // segment starts
    int breaks = 0;
    int midiNotes = 0;     // note-ons sent to MIDI ports
    double peak = 0;       // 0..1 over all channels
    double peakDb = -1e9;  // of `peak`
    // From the first break that started the song (or the first break at all) to the first
    // sample above the noise floor after it; negative when none was found.
    double triggerToSoundMs = -1;
};

// False when the render cannot be read.
bool Summarize(const std::vector<TraceEvent>& events, const std::string& wavPath,
               PerformanceSummary* out, std::string* error);

std::string FormatSummary(const PerformanceSummary& s);

}  // namespace corvel_tool
