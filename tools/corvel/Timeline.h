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

// Where things are in the picture, for those who read it back.
struct TimelineGeometry {
    int width = 0, height = 0;
    int laneTop = 0, laneHeight = 0;  // lane i spans [laneTop + i * laneHeight, + laneHeight)
    int sectionTop = 0, sectionHeight = 0;
    double left = 0, right = 0, seconds = 0;  // x of time 0 and of `seconds`
    double X(double ms) const { return left + (right - left) * ms / 1000.0 / seconds; }
};

bool DrawTimeline(const TimelineInput& in, const std::string& pngPath, std::string* error,
                  TimelineGeometry* geometry = nullptr);

// One lane per beam of the program, with the K2 positions that drive it.
std::vector<TimelineLane> ProgramLanes(const CProgram& program);

}  // namespace corvel_tool
