#pragma once
// corvel play's live loop: reads the keys, turns them into breaks, buttons and
// volume on the keyboard units (or straight into the program), and redraws the
// screen from what the back end reports.
#include <chrono>

#include "include/QV_BackEnd.h"
#include "tools/corvel/EventLog.h"
#include "tools/corvel/LiveScreen.h"
#include "tools/corvel/PlayOptions.h"

namespace corvel_tool {

class KeyboardUnits;

class LivePlay {
public:
    // `keyboard` null: the beams come from the units in the unit folder.
    LivePlay(const PlayOptions& o, QV_BackEnd::MGlobal& global, QV_BackEnd::MProgram& program,
             KeyboardUnits* keyboard, bool haveDevice,
             std::chrono::steady_clock::time_point activated);
    // Until quit, interrupted or --seconds; the exit code.
    int Run();

private:
    void Apply(int key, double ms);
    void ToggleBeam(int unit, int beam, double ms);
    void PressButton(int unit, LiveAction which, double ms);
    void ReleaseButtons(double ms);
    void Refresh();
    // The units' program buttons step the number on their displays.
    void FollowProgramButtons();

    const PlayOptions& m_o;
    QV_BackEnd::MGlobal& m_global;
    QV_BackEnd::MProgram& m_program;
    KeyboardUnits* m_keyboard;
    const std::chrono::steady_clock::time_point m_start;
    LiveView m_view;
    EventLog m_log;
    bool m_held[2][9] = {};
    double m_buttonRelease[2][2] = {};
    int m_programNumber = 1;
    bool m_quit = false;
};

}  // namespace corvel_tool
