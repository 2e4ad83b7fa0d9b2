#pragma once
// Live play's keys and screen: which key does what, and the frame drawn from
// what the back end reports.
#include <string>
#include <vector>

namespace corvel_tool {

enum class LiveAction {
    None,
    Beam,      // toggles the beam of `unit`, `beam` (a terminal sends no key release)
    ButtonUp,  // program button of `unit`
    ButtonDown,
    VolumeUp,  // the units' volume control, one step
    VolumeDown,
    TempoUp,
    TempoDown,
    Record,    // starts or stops a recording
    Playback,  // plays the last recording or stops it
    Panic,     // stops every beam
    Quit,
};

struct LiveKey {
    int key;
    LiveAction action;
    int unit = 0;
    int beam = 0;
};

// The key table; `help` lines describe it for the screen and the README.
const std::vector<LiveKey>& LiveKeys();
const LiveKey* FindLiveKey(int key);
std::vector<std::string> LiveKeyHelp();

struct LivePosition {
    std::string name;   // the beam's name (or title of its region) at the position
    bool held = false;  // broken now
    bool playing = false;
};

struct LiveView {
    std::string program;
    std::string display[2];  // the units' two-digit displays
    std::string section;
    std::string songTime;  // measure:beat:clock
    LivePosition positions[2][9];
    long masterVolume = 0;
    float tempo = 0;  // the control, -1..1
    float bpm = 0;
    double latencyMs = 0;  // from a break's time to its sound leaving the output
    std::string audio;     // the sound system and its period
    unsigned long underruns = 0;
    bool captureRegistered = true;
    bool recording = false;
    bool playingBack = false;
    bool unitsFromSockets = false;
    std::string status;  // the last thing that happened
};

std::string DrawLiveView(const LiveView& v);

}  // namespace corvel_tool
