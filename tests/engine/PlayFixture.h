#pragma once
// A program loaded with its audio system on the simulated clock, with MIDI
// files written for it, and the beam engine's events recorded.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/Program.h"
#include "engine/PlayTrace.h"
#include "tests/fixtures/ProgramWriter.h"

namespace playtest {

// One recorded event, with the texts copied out.
struct Event {
    PlayEvent e;
    std::string beam;
    std::string section;
};

class Recorder : public IPlayTrace {
public:
    void OnPlayEvent(const PlayEvent& e) override;
    std::vector<Event> Of(PlayEvent::Kind kind, const char* pszBeam = nullptr) const;
    std::vector<Event> events;
    // Called with each event as it happens, inside the beam engine's call.
    std::function<void(const PlayEvent&)> onEvent;
};

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // `bars` notes of 700 clocks, one per bar, in a file of that many bars; 0:
    // four bars without a note.
    void WriteMidi(const std::string& name, int bars, int key = 60);
    // Loads, installs and activates a program of these children (beams,
    // assignments, sections); the trace starts empty after that.
    CProgram& Load(const std::string& children, const std::string& attributes = "");
    // Activation, with its automatic start press done.
    void Activate();
    // Runs the clock in 5 ms steps, with the program's work cycle after each.
    void Run(int ms);
    MUSIC_TIME LatencyNow() const;
    MUSIC_TIME QueueNow() const;
    CBeam& BeamNamed(const char* pszName) const;
    // States of a beam's slots that are held, with their start times.
    std::vector<MUSIC_TIME> HeldStarts(const CBeam& b) const;
    // The engine's start time of a beam's slot state.
    MUSIC_TIME StateStart(const CBeam& b, DWORD k) const;

    // A beam element with one region per (name, file) pair.
    static std::string BeamXml(const std::string& attributes,
                               const std::vector<std::pair<std::string, std::string>>& regions);
    static std::string Beams(const std::vector<std::string>& beams);
    // Assigns the beams given by identifier bits to positions of unit 0.
    static std::string Assign(const std::vector<std::pair<int, DWORD>>& triggers);

    fixtures::TempDir dir;
    std::unique_ptr<CProgram> program;
    Recorder trace;
};

}  // namespace playtest
