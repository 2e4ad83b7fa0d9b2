// corvel timeline PROGRAM.xml TRACE.jsonl [--wav RENDER.wav] --out OUT.png
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "document/Program.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/ProgramFile.h"
#include "tools/corvel/Timeline.h"

namespace corvel_tool {

// Walks the program's beam list from head to tail, so lane i belongs to the i-th beam. For each
// beam it tests every cell of m_alBeamAssign, which is a bit mask: with an ID of 4, a cell of 6 (4
// | 2) counts and a cell of 3 does not. A beam whose ID is 0 shares no bit with a mask, so it
// keeps its lane but gets no positions.
std::vector<TimelineLane> ProgramLanes(const CProgram& program) {
    std::vector<TimelineLane> lanes;
    for (const CBeam* b = program.GetBeamList().GetHead(); b; b = b->GetNext()) {
        TimelineLane lane{b->GetName(), {}};
        for (int unit = 0; unit < CProgram::kK2Units; ++unit)
            for (int trigger = 0; trigger < CProgram::kTriggers; ++trigger)
                if (b->GetID() && (program.m_alBeamAssign[unit][trigger] & b->GetID()))
                    lane.positions.emplace_back(unit, trigger);
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

namespace {

int Run(int argc, char** argv) {
    const char* programPath = nullptr;
    const char* tracePath = nullptr;
    TimelineInput in;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        // An option as the last word has no value left, so it fails the i + 1 < argc test, and its
        // leading dash sends it past both path cases to UnknownArgument. A third path ends there
        // too.
        if (!std::strcmp(argv[i], "--wav") && i + 1 < argc)
            in.wavePath = argv[++i];
        else if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
            out = argv[++i];
        else if (argv[i][0] != '-' && !programPath)
            programPath = argv[i];
        else if (argv[i][0] != '-' && !tracePath)
            tracePath = argv[i];
        else
            return UnknownArgument("timeline", argv[i]);
    }
    if (!programPath || !tracePath) return UsageError("timeline", "wants a program and a trace");
    if (out.empty()) return UsageError("timeline", "wants --out OUT.png");
    CProgram program;
    if (!LoadProgramQuietly(program, programPath, "timeline")) return 1;
    int bad = 0;
    if (!ReadTraceFile(tracePath, &in.events, &bad)) {
        std::fprintf(stderr, "corvel timeline: cannot read %s\n", tracePath);
        return 1;
    }
    // ReadTraceFile accepts any flat JSON object, so a readable file of the wrong kind can still
    // yield entries; demanding one with an event field catches that. An empty list satisfies
    // none_of too, so an empty file stops here.
    if (std::none_of(in.events.begin(), in.events.end(),
                     [](const TraceEvent& e) { return e.Has("event"); })) {
        std::fprintf(stderr,
                     "corvel timeline: %s is not a trace: none of its lines is a trace event "
                     "(corvel render --trace writes them)\n",
                     tracePath);
        return 1;
    }
    // Malformed lines cost a warning, not the run: the picture is drawn from the rest.
    if (bad)
        std::fprintf(stderr, "corvel timeline: %d lines of %s are not trace events\n", bad,
                     tracePath);
    in.lanes = ProgramLanes(program);
    in.title = program.GetName();
    std::string error;
    if (!DrawTimeline(in, out, &error)) {
        std::fprintf(stderr, "corvel timeline: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

CommandRegistrar reg(
    "timeline",
    {"timeline PROGRAM.xml TRACE.jsonl [--wav RENDER.wav] --out OUT.png",
     "draw what a rendered performance did",
     "Draws a PNG of the performance that `corvel render --trace` recorded: the sections, one\n"
     "lane per beam of the program with its breaks, releases and segment spans, tempo and\n"
     "master volume.\n"
     "options:\n"
     "  --wav RENDER.wav   add the waveform of the render\n"
     "  --out OUT.png      the picture to write\n",
     "timeline Song.xml Song.jsonl --wav Song.wav --out Song.png"},
    &Run);

}  // namespace
}  // namespace corvel_tool
