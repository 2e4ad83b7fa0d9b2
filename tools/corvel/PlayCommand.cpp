// corvel play [PROGRAM.xml]: live play on the wall clock through the sound
// device. The keyboard is the beams, buttons and volume control of two
// emulated units, served on sockets of a private unit folder, so a key takes
// the same road as a real break: unit, socket, 5 ms work loop, program.
// With --units the beams come from the units in the unit folder instead.
#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/Audio.h"
#include "include/QV_BackEnd.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/Files.h"
#include "platform/os/Text.h"
#include "tools/corvel-unit/UnitEmulator.h"
#include "tools/corvel/Command.h"
#include "tools/corvel/DemoFiles.h"
#include "tools/corvel/JsonTrace.h"
#include "tools/corvel/LiveScreen.h"
#include "tools/corvel/Terminal.h"

namespace corvel_tool {
namespace {

constexpr const char* kUsage =
    "usage: corvel play [PROGRAM.xml] [--device N] [--list-devices] [--latency MS] [--period MS]\n"
    "                   [--soundfont F] [--units] [--keystrokes] [--log FILE] [--trace FILE]\n"
    "                   [--port NAME=SYSTEM-PORT] [--seconds N]\n"
    "  Plays a program live (the demo when none is named). Keys:\n";
// The host's own input source for breaks of the shared beam 8 from the keyboard.
constexpr int kKeyboardSource = 2;
// A program button is held this long, as a finger would.
constexpr int kButtonMs = 80;
// Volume control steps per key press: 12 x 8 hundredths of a dB.
constexpr int kVolumeStep = 12;
constexpr float kTempoStep = 0.05f;

struct Options {
    std::string program;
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
};

std::string Narrow(const std::u16string& s) {
    return os::Utf16ToUtf8(s);
}

std::u16string Wide(const std::string& s) {
    return os::Utf8ToUtf16(s);
}

bool ParseUnsigned(const char* s, unsigned* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 100000) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

int ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        unsigned v = 0;
        if (a == "--device" && more && ParseUnsigned(argv[i + 1], &v)) {
            o->device = static_cast<int>(v);
            ++i;
        } else if (a == "--list-devices") {
            o->listDevices = true;
        } else if (a == "--latency" && more && ParseUnsigned(argv[i + 1], &o->latencyMs)) {
            ++i;
        } else if (a == "--period" && more && ParseUnsigned(argv[i + 1], &o->periodMs)) {
            ++i;
        } else if (a == "--soundfont" && more) {
            o->soundFont = argv[++i];
        } else if (a == "--units") {
            o->units = true;
        } else if (a == "--keystrokes") {
            o->keystrokes = true;
        } else if (a == "--log" && more) {
            o->logPath = argv[++i];
        } else if (a == "--trace" && more) {
            o->tracePath = argv[++i];
        } else if (a == "--port" && more && std::strchr(argv[i + 1], '=')) {
            const std::string map = argv[++i];
            const std::size_t eq = map.find('=');
            o->portAliases.emplace_back(map.substr(0, eq), map.substr(eq + 1));
        } else if (a == "--seconds" && more) {
            o->seconds = std::atof(argv[++i]);
        } else if (a == "--help" || a == "-h") {
            return -1;
        } else if (a[0] != '-' && o->program.empty()) {
            o->program = a;
        } else {
            std::fprintf(stderr, "corvel play: unexpected argument '%s'\n", a.c_str());
            return 2;
        }
    }
    if (o->periodMs == 0 || o->latencyMs == 0) {
        std::fprintf(stderr, "corvel play: latency and period must be at least 1 ms\n");
        return 2;
    }
    return 0;
}

void PrintUsage(std::FILE* out) {
    std::fputs(kUsage, out);
    for (const std::string& h : LiveKeyHelp()) std::fprintf(out, "    %s\n", h.c_str());
}

// A private unit folder with two emulated units, removed at the end.
class KeyboardUnits {
public:
    bool Start(std::string* error) {
        std::string tmpl = os::TempDirectory() + "corvel-play-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            *error =
                "cannot make a unit folder in " + os::TempDirectory() + ": " + std::strerror(errno);
            return false;
        }
        m_dir = tmpl;
        for (int u = 0; u < 2; ++u) {
            m_units[u] = std::make_unique<unit_emu::UnitEmulator>(
                m_dir + "/unit" + std::to_string(u), unit_emu::Serving::Thread);
            std::string detail;
            if (m_units[u]->Start(&detail) != 0) {
                *error = "cannot start an emulated unit: " + detail;
                return false;
            }
        }
        return true;
    }
    ~KeyboardUnits() {
        for (auto& u : m_units)
            if (u) u->Stop();
        for (auto& u : m_units) u.reset();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    const std::string& Dir() const { return m_dir; }
    unit_emu::UnitEmulator* Unit(int u) { return m_units[u].get(); }

private:
    std::string m_dir;
    std::unique_ptr<unit_emu::UnitEmulator> m_units[2];
};

// Every host and unit event with its time, in the script format of corvel render.
class EventLog {
public:
    bool Open(const std::string& path) {
        m_file.reset(std::fopen(path.c_str(), "w"));
        if (m_file) std::fprintf(m_file.get(), "# corvel play, times in ms after activation\n");
        return m_file != nullptr;
    }
    void Line(double ms, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        if (!m_file) return;
        std::fprintf(m_file.get(), "%.0f ", ms);
        va_list ap;
        va_start(ap, fmt);
        std::vfprintf(m_file.get(), fmt, ap);
        va_end(ap);
        std::fputc('\n', m_file.get());
        std::fflush(m_file.get());
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file{nullptr, &std::fclose};
};

// ALSA's library prints its configuration errors on stderr, over the screen;
// what fails reaches us as a result anyway.
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string ButtonName(LiveAction a) {
    return a == LiveAction::ButtonUp ? "up" : "down";
}

class LivePlay {
public:
    LivePlay(const Options& o, QV_BackEnd::MProgram& program, KeyboardUnits* keyboard,
             bool haveDevice, std::chrono::steady_clock::time_point activated)
        : m_o(o), m_program(program), m_keyboard(keyboard), m_start(activated) {
        if (!haveDevice) m_view.status = "warning: no sound device; playing into the null sink";
    }

    int Run() {
        RawTerminal term;
        m_view.program = Narrow(m_program.GetName());
        m_view.unitsFromSockets = m_o.units;
        m_view.captureRegistered = CaptureFilterAvailable();
        m_view.latencyMs = m_o.latencyMs;
        if (!m_o.logPath.empty() && !m_log.Open(m_o.logPath)) {
            m_view.status = "cannot write the log " + m_o.logPath;
        }
        auto since = [&] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             m_start)
                .count();
        };
        double nextDraw = 0, nextRecord = 0;
        for (;;) {
            const double now = since();
            if (RawTerminal::Interrupted() || m_quit) break;
            if (m_o.seconds > 0 && now >= m_o.seconds * 1000) break;
            const int key = term.ReadKey(10);
            if (key != kKeyNone) Apply(key, since());
            ReleaseButtons(since());
            if (now >= nextRecord) {
                if (m_program.GetRecordState() == 2) m_program.DoRecord();
                nextRecord = now + 20;
            }
            if (now >= nextDraw) {
                Refresh();
                term.Draw(DrawLiveView(m_view));
                nextDraw = now + 100;
            }
        }
        return 0;
    }

private:
    void Apply(int key, double ms) {
        const LiveKey* k = FindLiveKey(key);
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
                const float t =
                    std::clamp(m_program.GetTempo() +
                                   (k->action == LiveAction::TempoUp ? kTempoStep : -kTempoStep),
                               -1.0f, 1.0f);
                m_program.SetMasterTempo(t);
                m_log.Line(ms, "tempo %.3f", t);
                break;
            }
            case LiveAction::Record:
                ToggleRecording();
                break;
            case LiveAction::Playback:
                if (m_program.GetRecordState() == 3)
                    m_program.StopPlayback();
                else
                    m_program.StartPlayback();
                break;
            case LiveAction::Panic:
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
    void ToggleBeam(int unit, int beam, double ms) {
        bool& held = m_held[unit][beam];
        held = !held;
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

    void PressButton(int unit, LiveAction which, double ms) {
        if (!m_keyboard) return;
        const auto button = which == LiveAction::ButtonUp ? unit_emu::UnitEmulator::kUp
                                                          : unit_emu::UnitEmulator::kDown;
        m_keyboard->Unit(unit)->SetButton(button, true);
        m_buttonRelease[unit][button] = ms + kButtonMs;
        m_log.Line(ms, "unit %d button %s", unit, ButtonName(which).c_str());
    }

    void ReleaseButtons(double ms) {
        for (int u = 0; u < 2; ++u)
            for (int b = 0; b < 2; ++b)
                if (m_buttonRelease[u][b] > 0 && ms >= m_buttonRelease[u][b]) {
                    m_keyboard->Unit(u)->SetButton(static_cast<unit_emu::UnitEmulator::Button>(b),
                                                   false);
                    m_buttonRelease[u][b] = 0;
                }
    }

    void ToggleRecording() {
        if (m_program.GetRecordState() == 2) {
            m_program.StopRecording();
            m_view.status = "recorded " + Narrow(m_program.GetRecordFileName());
        } else if (m_program.StartRecording()) {
            m_view.status = "recording";
        } else {
            m_view.status = "cannot record: no capture filter in the program's audio path";
        }
    }

    void Refresh() {
        for (int u = 0; u < 2; ++u)
            m_view.display[u] = m_keyboard ? m_keyboard->Unit(u)->DisplayText() : "";
        m_view.section = Narrow(m_program.GetCurrentSectionName());
        m_view.songTime = Narrow(m_program.GetCurrentSectionTime());
        for (int u = 0; u < 2; ++u)
            for (int b = 0; b < 9; ++b) {
                LivePosition& p = m_view.positions[u][b];
                if (u == 1 && b == 8) continue;
                p.name = Narrow(m_program.GetRunningBeamName(u, b));
                if (p.name.empty()) p.name = Narrow(m_program.GetBeamName(u, b));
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

    const Options& m_o;
    QV_BackEnd::MProgram& m_program;
    KeyboardUnits* m_keyboard;
    const std::chrono::steady_clock::time_point m_start;
    LiveView m_view;
    EventLog m_log;
    bool m_held[2][9] = {};
    double m_buttonRelease[2][2] = {};
    bool m_quit = false;
};

// Keeps the recording when the program lets it go: beside the working folder.
void KeepRecording(QV_BackEnd::MProgram& program) {
    if (!program.HaveRecordFile()) return;
    const std::string from = Narrow(program.GetRecordFileName());
    if (from.empty() || !std::filesystem::exists(from)) return;
    const std::string to = "corvel-play-record.wav";
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        std::fprintf(stderr, "corvel play: cannot keep the recording %s: %s\n", from.c_str(),
                     ec.message().c_str());
    else
        std::printf("corvel play: the recording is kept in %s\n", to.c_str());
}

int RunPlay(int argc, char** argv) {
    Options o;
    if (const int rc = ParseArgs(argc, argv, &o); rc != 0) {
        PrintUsage(rc < 0 ? stdout : stderr);
        return rc < 0 ? 0 : rc;
    }
    if (o.listDevices) {
        const auto devices = music::OutputDevices();
        if (devices.empty()) std::printf("no output devices\n");
        for (const auto& d : devices)
            std::printf("%d  %s  (%u channels)%s\n", d.id, d.name.c_str(), d.channels,
                        d.isDefault ? "  default" : "");
        return 0;
    }
    if (!o.soundFont.empty() && !std::filesystem::is_regular_file(o.soundFont)) {
        std::fprintf(stderr, "corvel play: cannot read sound font %s\n", o.soundFont.c_str());
        return 1;
    }
    if (o.program.empty()) o.program = DemoProgramPath();
    if (o.program.empty()) {
        std::fprintf(stderr, "corvel play: no program named and no demo program found\n");
        return 2;
    }
    if (!std::filesystem::is_regular_file(o.program)) {
        std::fprintf(stderr, "corvel play: no program file %s\n", o.program.c_str());
        return 1;
    }

    snd_lib_error_set_handler(&QuietAlsa);
    music::SoundOutputConfig cfg;
    cfg.kind = music::SoundOutputConfig::Kind::Auto;
    cfg.device = o.device;
    cfg.soundFont = o.soundFont;
    const bool haveDevice = music::CDeviceSink::DeviceAvailable();
    if (!haveDevice) {
        std::fprintf(stderr, "corvel play: warning: no sound device; playing into the null sink\n");
        cfg.kind = music::SoundOutputConfig::Kind::Null;
    }
    music::SetSoundOutput(cfg);

    std::unique_ptr<KeyboardUnits> keyboard;
    if (!o.units) {
        keyboard = std::make_unique<KeyboardUnits>();
        std::string error;
        if (!keyboard->Start(&error)) {
            std::fprintf(stderr, "corvel play: %s\n", error.c_str());
            return 1;
        }
        ::setenv("CORVEL_UNIT_DIR", keyboard->Dir().c_str(), 1);
    }

    for (const auto& [name, system] : o.portAliases) CAudio::SetPortAlias(Wide(name), Wide(system));

    int rc = 0;
    {
        QV_BackEnd::MGlobal global;
        QV_BackEnd::MProgram program;
        program.InitAudio(o.latencyMs, o.periodMs);
        const std::filesystem::path full = std::filesystem::absolute(o.program);
        if (!program.Load(Wide(full.string()), Wide(full.filename().string()))) {
            std::fprintf(stderr, "corvel play: %s holds no program\n", o.program.c_str());
            return 1;
        }
        if (!program.Install()) {
            std::fprintf(stderr, "corvel play: the music engine is not available\n");
            return 1;
        }
        // Log times count from activation, as corvel render's script times do.
        const auto activated = std::chrono::steady_clock::now();
        std::ofstream traceOut;
        std::unique_ptr<CJsonTrace> trace;
        if (!o.tracePath.empty()) {
            traceOut.open(o.tracePath, std::ios::binary | std::ios::trunc);
            if (!traceOut) {
                std::fprintf(stderr, "corvel play: cannot write %s\n", o.tracePath.c_str());
                return 1;
            }
            traceOut << std::unitbuf;  // a live trace is read while it grows
            trace = std::make_unique<CJsonTrace>(traceOut);
            SetPlayTrace(trace.get());
        }
        program.Activate(true);
        global.SetActiveProgram(&program, 1);
        global.SetProgramNumber(1);
        global.SetLEDDisplay(1);
        // Keystrokes go to other programs only while the host is not the active one.
        global.SetActivated(!o.keystrokes);
        global.Activate(true);

        rc = LivePlay(o, program, keyboard.get(), haveDevice, activated).Run();

        global.Activate(false);
        global.SetActiveProgram(nullptr, 0);
        if (program.GetRecordState() == 2) program.StopRecording();
        KeepRecording(program);
        program.Deactivate(true);
        program.Uninstall();
        SetPlayTrace(nullptr);
        program.Dispose();
        global.Close();
    }
    return rc;
}

CommandRegistrar reg("play",
                     {"play [PROGRAM.xml] [--units] [--device N] [--log FILE] ...",
                      "play live from the keyboard (the demo by default)", "", "play --latency 20"},
                     &RunPlay, true);

}  // namespace
}  // namespace corvel_tool
