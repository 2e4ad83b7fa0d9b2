#pragma once
// corvel play's command line.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace corvel_tool {

struct PlayOptions {
    std::string program;
    std::string api;  // jack, pulse or alsa; empty: what RtAudio finds
    int device = -1;
    bool listDevices = false;
    unsigned latencyMs = 40;
    unsigned periodMs = 10;
    std::string soundFont;
    bool units = false;
    bool keystrokes = false;
    std::string logPath;
    std::string tracePath;
    std::vector<std::pair<std::string, std::string>> portAliases;  // program name, system name
    double seconds = 0;                                            // 0: until quit
    bool midiIn = false;
    std::string midiFrom;  // a port to listen to; empty: none yet
    std::string midiMap;   // empty: the usual 16 pads
    int transport = 0;     // 0 none, 1 master, 2 follow
    std::string midiClock;
};

// 0, -1 for --help, or 2 after a message on stderr.
int ParsePlayArgs(int argc, char** argv, PlayOptions* o);
void PrintPlayUsage(std::FILE* out);

}  // namespace corvel_tool
