/*
 * Runs interactive play as a single loop that polls the keyboard, applies the key, does the timed
 * work and redraws. Keys go either to the emulated units, when there is a KeyboardUnits, or
 * directly to the program. What the user sees travels through m_view: Refresh fills it from the
 * back end and DrawLiveView turns it into text. Times handed to the methods are milliseconds since
 * the activation moment given to the constructor.
 */
#include "tools/corvel/LivePlay.h"

#include <algorithm>
#include <memory>
#include <string>

#include "audio/Audio.h"
#include "hardware/Global.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/os/Text.h"
#include "platform/usb/UnitSocket.h"
#include "tools/corvel-unit/UnitEmulator.h"
#include "tools/corvel/DemoFiles.h"
#include "tools/corvel/KeyboardUnits.h"
#include "tools/corvel/PlayRecording.h"
#include "tools/corvel/Terminal.h"
#include "tools/corvel/UnitWatch.h"

namespace corvel_tool {
namespace {

// The host's own input source for breaks of the shared beam 8 from the keyboard.
constexpr int kKeyboardSource = 2;
// A program button is held this long, as a finger would.
constexpr int kButtonMs = 80;
// Volume control steps per key press: 12 x 8 hundredths of a dB.
constexpr int kVolumeStep = 12;
// Added to a control that runs from -1 to 1, so about twenty presses lead from the middle to
// either end.
constexpr float kTempoStep = 0.05f;

const char* ButtonName(LiveAction a) {
    return a == LiveAction::ButtonUp ? "up" : "down";
}

}  // namespace

// The options, global and program are kept as references and the keyboard as a plain pointer, so
// the caller must keep all four alive while this object is in use.
LivePlay::LivePlay(const PlayOptions& o, QV_BackEnd::MGlobal& global, QV_BackEnd::MProgram& program,
                   KeyboardUnits* keyboard, bool haveDevice,
                   std::chrono::steady_clock::time_point activated)
    : m_o(o), m_global(global), m_program(program), m_keyboard(keyboard), m_start(activated) {
    if (!haveDevice) m_view.status = "warning: no sound device; playing into the null sink";
}

int LivePlay::Run() {
    RawTerminal term;
    m_view.program = os::Utf16ToUtf8(m_program.GetName());
    m_view.unitsFromSockets = m_o.units;
    m_view.captureRegistered = CaptureFilterAvailable();
    // What the device or server holds between our render and its output: the
    // engine renders its lead ahead of the clock, so a sound due now is rendered now.
    const music::DeviceStreamInfo stream = music::DeviceStream();
    // A period of zero means there are no stream figures, and the latency from the options is
    // shown instead. As an example, 960 frames at a rate of 48000 would be 20 ms.
    m_view.latencyMs =
        stream.periodFrames ? stream.latencyFrames * 1000.0 / music::kOutputRate : m_o.latencyMs;
    if (stream.periodFrames)
        m_view.audio = stream.api + ", period " + std::to_string(stream.periodFrames) + " frames";
    if (!m_o.logPath.empty() && !m_log.Open(m_o.logPath)) {
        // A log that cannot be opened is reported on the screen and play goes on.
        m_view.status = "cannot write the log " + m_o.logPath;
    }
    auto since = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start)
            .count();
    };
    // Units started, stopped or restarted mid-play are found again; the keyboard's
    // own units are fixed.
    std::unique_ptr<UnitWatch> watch;
    if (!m_keyboard) watch = std::make_unique<UnitWatch>(usb::UnitDirectory());
    double nextDraw = 0, nextRecord = 0;
    for (;;) {
        const double now = since();
        if (RawTerminal::Interrupted() || m_quit) break;
        // Zero or negative seconds mean no time limit.
        if (m_o.seconds > 0 && now >= m_o.seconds * 1000) break;
        const int key = term.ReadKey(10);
        // The clock is read again here because ReadKey may have waited; the key's log line and
        // button deadline then count from after that wait.
        if (key != kKeyNone) Apply(key, since());
        ReleaseButtons(since());
        if (watch && watch->Due()) m_global.CheckDevices();
        FollowProgramButtons();
        if (now >= nextRecord) {
            // Record state 2 is recording and 3 is playing back, as Refresh maps them. DoRecord is
            // called about every 20 ms while recording.
            if (m_program.GetRecordState() == 2) m_program.DoRecord();
            nextRecord = now + 20;
        }
        if (now >= nextDraw) {
            Refresh();
            term.Draw(DrawLiveView(m_view));
            // Counted from this pass rather than from the previous deadline, so a slow pass is
            // followed by one redraw and not by a burst to catch up.
            nextDraw = now + 100;
        }
    }
    return 0;
}

void LivePlay::Apply(int key, double ms) {
    const LiveKey* k = FindLiveKey(key);
    // Keys without an entry in the table are ignored.
    if (!k) return;
    switch (k->action) {
        case LiveAction::Beam:
            ToggleBeam(k->unit, k->beam, ms);
            break;
        case LiveAction::ButtonUp:
        case LiveAction::ButtonDown:
            PressButton(k->unit, k->action, ms);
            break;
        case LiveAction::VolumeUp:
        case LiveAction::VolumeDown: {
            const int steps = k->action == LiveAction::VolumeUp ? kVolumeStep : -kVolumeStep;
            // With emulated units the key turns that unit's control. Without them it changes the
            // program's master volume, whichever unit the key names: 12 steps of 8 are 96
            // hundredths, or 0.96 dB.
            if (m_keyboard) {
                m_keyboard->Unit(k->unit)->TurnVolume(steps);
                m_log.Line(ms, "unit %d volume %d", k->unit, steps);
            } else {
                const int v = m_program.GetMasterVolume() + steps * 8;
                m_program.SetMasterVolume(v);
                m_log.Line(ms, "master %d", v);
            }
            break;
        }
        case LiveAction::TempoUp:
        case LiveAction::TempoDown: {
            // The clamp keeps the control in range: 0.98 plus a step gives 1.0, not 1.03.
            const float t =
                std::clamp(m_program.GetTempo() +
                               (k->action == LiveAction::TempoUp ? kTempoStep : -kTempoStep),
                           -1.0f, 1.0f);
            m_program.SetMasterTempo(t);
            m_log.Line(ms, "tempo %.3f", t);
            break;
        }
        case LiveAction::Record:
            m_view.status = ToggleRecording(m_program);
            break;
        case LiveAction::Playback:
            if (m_program.GetRecordState() == 3)
                m_program.StopPlayback();
            else
                m_program.StartPlayback();
            break;
        case LiveAction::Panic:
            // m_held is left alone, so a beam that was held before the stop takes its next key
            // press as a release.
            m_program.StopPerformance();
            m_log.Line(ms, "stop-all");
            m_view.status = "stopped every beam";
            break;
        case LiveAction::Quit:
            m_quit = true;
            break;
        case LiveAction::None:
            break;
    }
}

// A terminal sends no key releases: a key breaks its beam, the same key releases it.
void LivePlay::ToggleBeam(int unit, int beam, double ms) {
    bool& held = m_held[unit][beam];
    held = !held;
    // Beams from kBeams up have no place on an emulated unit, so they go to the program under the
    // keyboard's own source number even when there are emulated units.
    if (m_keyboard && beam < unit_emu::UnitEmulator::kBeams) {
        m_keyboard->Unit(unit)->SetBeam(beam, held);
        m_log.Line(ms, "unit %d %s %d", unit, held ? "break" : "release", beam);
    } else {
        if (held)
            m_program.BeamOn(kKeyboardSource, unit, beam);
        else
            m_program.BeamOff(kKeyboardSource, unit, beam);
        m_log.Line(ms, "%s %d %d %d", held ? "on" : "off", kKeyboardSource, unit, beam);
    }
}

void LivePlay::PressButton(int unit, LiveAction which, double ms) {
    // With no emulated units there is no button to press, and the key does nothing.
    if (!m_keyboard) return;
    const auto button =
        which == LiveAction::ButtonUp ? unit_emu::UnitEmulator::kUp : unit_emu::UnitEmulator::kDown;
    m_keyboard->Unit(unit)->SetButton(button, true);
    // Only the deadline is stored, so the loop is not blocked while the button is down. A press at
    // 1000 ms is released on the first pass at or after 1080 ms; pressing again at 1050 ms moves
    // that to 1130 ms.
    m_buttonRelease[unit][button] = ms + kButtonMs;
    m_log.Line(ms, "unit %d button %s", unit, ButtonName(which));
}

// A deadline of 0 means no release is pending. PressButton sets deadlines only when m_keyboard is
// present, so the pointer needs no check here.
void LivePlay::ReleaseButtons(double ms) {
    for (int u = 0; u < 2; ++u)
        for (int b = 0; b < 2; ++b)
            if (m_buttonRelease[u][b] > 0 && ms >= m_buttonRelease[u][b]) {
                m_keyboard->Unit(u)->SetButton(static_cast<unit_emu::UnitEmulator::Button>(b),
                                               false);
                m_buttonRelease[u][b] = 0;
            }
}

void LivePlay::FollowProgramButtons() {
    const int step = m_global.ReadProgramIncrement();
    if (step == 0) return;
    // Kept to 1 through 99, which fits the two-digit display. At 99 a further step up leaves the
    // number at 99 and sends it again.
    m_programNumber = std::clamp(m_programNumber + step, 1, 99);
    m_global.SetProgramNumber(m_programNumber);
    m_view.status = "program " + std::to_string(m_programNumber);
}

void LivePlay::Refresh() {
    // What the controller last sent each open unit's display.
    const CGlobal* native = m_global.Native();
    // Without a native object no unit counts as open, and both displays stay blank.
    const DWORD open = native ? native->OpenUnits() : 0;
    for (DWORD u = 0; u < 2; ++u) {
        BYTE tens = CGlobal::kBlank, units = CGlobal::kBlank;
        if (u < open) native->LastDisplay(u, &tens, &units);
        m_view.display[u] = unit_emu::GlyphText(tens) + unit_emu::GlyphText(units);
    }
    m_view.section = os::Utf16ToUtf8(m_program.GetCurrentSectionName());
    m_view.songTime = os::Utf16ToUtf8(m_program.GetCurrentSectionTime());
    for (int u = 0; u < 2; ++u)
        for (int b = 0; b < 9; ++b) {
            LivePosition& p = m_view.positions[u][b];
            // Beam 8 is shared and is kept under unit 0; DrawLiveView leaves out the same slot.
            if (u == 1 && b == 8) continue;
            p.name = os::Utf16ToUtf8(m_program.GetRunningBeamName(u, b));
            // The running beam's name comes first; the beam's own name fills in when that is
            // empty.
            if (p.name.empty()) p.name = os::Utf16ToUtf8(m_program.GetBeamName(u, b));
            p.held = m_program.IsBeamBlocked(u, b);
            p.playing = m_program.IsBeamPlaying(u, b);
        }
    m_view.masterVolume = m_program.GetMasterVolume();
    m_view.tempo = m_program.GetTempo();
    m_view.bpm = m_program.GetTempoBPM();
    m_view.underruns = static_cast<unsigned long>(music::DeviceUnderruns());
    const std::uint32_t state = m_program.GetRecordState();
    m_view.recording = state == 2;
    m_view.playingBack = state == 3;
}

}  // namespace corvel_tool
