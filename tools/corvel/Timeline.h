#pragma once
// Draws what happened in a rendered performance into a PNG: time across, a
// band per song section, a lane per beam with its breaks and segment spans,
// tempo and master volume, and the waveform of the render at the bottom.
#include <string>
#include <utility>
#include <vector>

#include "tools/corvel/TraceFile.h"

class CProgram;

namespace corvel_tool {

struct TimelineLane {
    std::string beam;                            // the name trace events carry
    std::vector<std::pair<int, int>> positions;  // (unit, trigger) positions that drive it
};

struct TimelineInput {
    std::vector<TraceEvent> events;
    std::vector<TimelineLane> lanes;  // beams in the program's order
    std::string wavePath;             // the render; may be empty
    std::string title;
};

// Music time to milliseconds along the performance, from the (mt, t) pairs
// every trace event carries; beyond the last pair it runs at the last rate.
class TraceClock {
public:
    explicit TraceClock(const std::vector<TraceEvent>& events);
    double Ms(double mt) const;

private:
    std::vector<std::pair<double, double>> m_points;  // (mt, ms), mt rising
};

bool DrawTimeline(const TimelineInput& in, const std::string& pngPath, std::string* error);

// One lane per beam of the program, with the K2 positions that drive it.
std::vector<TimelineLane> ProgramLanes(const CProgram& program);

}  // namespace corvel_tool
