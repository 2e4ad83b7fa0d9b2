// corvel-unit: emulated hardware units on local sockets, driven from the
// keyboard or from a script of timed events.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/UnitSocket.h"
#include "tools/corvel-unit/UnitEmulator.h"
#include "tools/corvel-unit/UnitScript.h"

namespace {

using unit_emu::UnitEmulator;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_quit{false};

// The handler only stores a flag. The loops below test it and return normally, so destructors
// still restore the terminal and stop the units.
void OnSignal(int) {
    g_quit = true;
}

const char* const kUsage =
    "usage: corvel-unit [--units 1|2] [--dir DIR] [--name NAME] [--script FILE]\n"
    "Serves emulated units on sockets DIR/NAME-0, DIR/NAME-1 (default directory: the\n"
    "unit directory the back end scans; default name: unit).\n"
    "Keys: 1..8 toggle beams 0..7 of unit 0, q..i those of unit 1; a/z program up/down\n"
    "and +/- volume of unit 0, s/x and ]/[ of unit 1; Esc or Ctrl-C quits.\n"
    "A script holds lines 'MS [unit U] break|release|toggle B', 'MS [unit U] button up|down',\n"
    "'MS [unit U] volume D'; the program ends after its last event.\n"
    "options:\n"
    "  --units 1|2     how many units (default 1)\n"
    "  --dir DIR       the unit folder\n"
    "  --name NAME     the sockets' name\n"
    "  --script FILE   timed events instead of the keyboard\n"
    "example:\n"
    "  corvel-unit --units 2 --script events.txt\n";

// Keys of the keyboard mode: beam toggles, buttons and the volume, per unit.
struct KeyAction {
    char key;
    int unit;
    unit_emu::UnitEvent::Kind kind;
    // Beam number for Toggle, UnitEmulator::Button for Button, signed steps for Volume.
    int value;
};

// The position in a row is the beam number: 'e' is rows[1][2], so it toggles beam 2 of unit 1.
// Keys of unit 1 are listed even when only one unit runs; Apply drops them then.
std::vector<KeyAction> KeyActions() {
    using K = unit_emu::UnitEvent::Kind;
    std::vector<KeyAction> keys;
    const char* rows[2] = {"12345678", "qwertyui"};
    for (int u = 0; u < 2; ++u) {
        for (int b = 0; b < 8; ++b) keys.push_back({rows[u][b], u, K::Toggle, b});
    }
    keys.push_back({'a', 0, K::Button, UnitEmulator::kUp});
    keys.push_back({'z', 0, K::Button, UnitEmulator::kDown});
    keys.push_back({'+', 0, K::Volume, 4});
    keys.push_back({'=', 0, K::Volume, 4});
    keys.push_back({'-', 0, K::Volume, -4});
    keys.push_back({'s', 1, K::Button, UnitEmulator::kUp});
    keys.push_back({'x', 1, K::Button, UnitEmulator::kDown});
    keys.push_back({']', 1, K::Volume, 4});
    keys.push_back({'[', 1, K::Volume, -4});
    return keys;
}

// Each field has a fixed width (the display text is two to four characters, padded to four), so a
// new line fully covers the old one when RunKeyboard rewrites it in place. Every value is read
// under its own lock or atomic, so one line may mix neighbouring moments.
std::string StatusLine(const std::vector<std::unique_ptr<UnitEmulator>>& units) {
    std::string line;
    for (std::size_t u = 0; u < units.size(); ++u) {
        const UnitEmulator& unit = *units[u];
        std::string beams;
        for (int b = 0; b < UnitEmulator::kBeams; ++b) beams += unit.BeamBroken(b) ? 'X' : '.';
        char buf[160];
        std::snprintf(buf, sizeof buf, "unit %zu [%-4s] beams %s %s%s %s  ", u,
                      unit.DisplayText().c_str(), beams.c_str(),
                      unit.ButtonPressed(UnitEmulator::kUp) ? "UP" : "  ",
                      unit.ButtonPressed(UnitEmulator::kDown) ? "DN" : "  ",
                      unit.HasClient() ? "connected" : "waiting  ");
        line += buf;
    }
    return line;
}

// Puts the terminal into key-at-a-time mode for the object's lifetime. When stdin is not a
// terminal, or its settings cannot be read, nothing is changed and Active() stays false.
class RawTerminal {
public:
    RawTerminal() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        termios raw = m_saved;
        // Without ICANON keys arrive before Enter, and without ECHO they do not print into the
        // status line. ISIG is left as it was, so Ctrl-C normally still raises SIGINT.
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With both values zero, read returns at once even when no byte is waiting.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        m_active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        // Restores only what was really changed; m_saved may never have been filled in otherwise.
        if (m_active) tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    bool Active() const { return m_active; }

private:
    termios m_saved{};
    bool m_active = false;
};

struct PendingRelease {
    Clock::time_point at;
    int unit;
    UnitEmulator::Button button;
};

// Releases every button whose time has come. The unit index is used unchecked, which holds because
// Apply queues entries only for units that exist.
void ReleaseDue(std::vector<PendingRelease>& pending,
                std::vector<std::unique_ptr<UnitEmulator>>& units, Clock::time_point now) {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->at <= now) {
            units[it->unit]->SetButton(it->button, false);
            // erase returns the following element, so the iterator is advanced only in the other
            // branch.
            it = pending.erase(it);
        } else {
            ++it;
        }
    }
}

void Apply(const unit_emu::UnitEvent& ev, std::vector<std::unique_ptr<UnitEmulator>>& units,
           std::vector<PendingRelease>& pending) {
    // Events for a unit that is not running are dropped silently, such as a unit 1 key under
    // --units 1. Only the upper bound is tested, so callers must pass 0 or more.
    if (ev.unit >= static_cast<int>(units.size())) return;
    unit_emu::ApplyUnitEvent(ev, *units[ev.unit]);
    if (ev.kind == unit_emu::UnitEvent::Kind::Button) {
        // The release is timed from the moment the press is applied, not from the event's nominal
        // time.
        pending.push_back({Clock::now() + std::chrono::milliseconds(unit_emu::kButtonPressMs),
                           ev.unit, static_cast<UnitEmulator::Button>(ev.value)});
    }
}

// Expects events sorted by time, as ParseUnitScript leaves them; one whose time has already passed
// is applied at once. An empty list returns immediately, and an interrupted run also returns 0.
int RunScript(const std::vector<unit_emu::UnitEvent>& events,
              std::vector<std::unique_ptr<UnitEmulator>>& units) {
    std::vector<PendingRelease> pending;
    const Clock::time_point start = Clock::now();
    for (const auto& ev : events) {
        // Measured from the common start, so late wake-ups do not add up over a long script.
        const auto at = start + std::chrono::milliseconds(ev.ms);
        // Waiting in 1 ms steps keeps releases on time between events and notices a signal
        // quickly. A press at 100 ms followed by an event at 200 ms is released at about 150 ms,
        // inside this loop.
        while (!g_quit && Clock::now() < at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ReleaseDue(pending, units, Clock::now());
        }
        if (g_quit) break;
        // The monotonic time too, so that another program's times compare with it;
        // read before the event takes effect.
        const double mono =
            std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
        Apply(ev, units, pending);
        std::printf("%8u ms  %s  at %.3f\n", ev.ms, StatusLine(units).c_str(), mono);
        // Output to a pipe is normally block-buffered, so without the flush a reading program
        // would see the lines late.
        std::fflush(stdout);
    }
    // The last event may be a button press; leaving right away would end the program before its
    // release.
    while (!g_quit && !pending.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ReleaseDue(pending, units, Clock::now());
    }
    return 0;
}

int RunKeyboard(std::vector<std::unique_ptr<UnitEmulator>>& units) {
    // Declared first so that it is destroyed last and the terminal returns to its old mode on
    // every way out of this function.
    RawTerminal term;
    const std::vector<KeyAction> keys = KeyActions();
    std::vector<PendingRelease> pending;
    std::string last;
    while (!g_quit) {
        pollfd pfd{STDIN_FILENO, POLLIN, 0};
        // The 20 ms timeout paces the releases and the status refresh when no key comes. A signal
        // makes poll return -1, and the loop then sees g_quit.
        if (::poll(&pfd, 1, 20) > 0 && (pfd.revents & POLLIN)) {
            char c = 0;
            // One byte per round is enough, since poll reports any remaining input at once. Zero
            // bytes from a raw terminal only means nothing was waiting, which is why the other
            // branch asks Active() before taking it as the end of input.
            if (::read(STDIN_FILENO, &c, 1) == 1) {
                // Byte 27 is Esc, and it also begins the sequences that arrow and function keys
                // send, so those quit too. Byte 3 covers a Ctrl-C that arrives as data instead of
                // as a signal.
                if (c == 27 || c == 3) break;
                for (const KeyAction& k : keys) {
                    if (k.key == c) Apply({0, k.unit, k.kind, k.value}, units, pending);
                }
            } else if (!term.Active()) {
                // End of a piped input: keep serving until interrupted.
                while (!g_quit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ReleaseDue(pending, units, Clock::now());
        std::string line = StatusLine(units);
        // Printed only on a change, so an idle program writes nothing; the carriage return
        // overwrites the previous line.
        if (line != last) {
            std::printf("\r%s", line.c_str());
            std::fflush(stdout);
            last = line;
        }
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int nUnits = 1;
    std::string dir;
    std::string name = "unit";
    std::string script;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i only when a value follows. A trailing "--units" gets nullptr, fails the
        // remaining comparisons and ends in the bad-argument branch with status 2.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--units" && (v = next())) {
            // atoi turns text that is not a number into 0, which the range check below rejects.
            nUnits = std::atoi(v);
        } else if (a == "--dir" && (v = next())) {
            dir = v;
        } else if (a == "--name" && (v = next())) {
            name = v;
        } else if (a == "--script" && (v = next())) {
            script = v;
        } else {
            std::fprintf(stderr, "corvel-unit: bad argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (nUnits < 1 || nUnits > 2) {
        std::fprintf(stderr, "corvel-unit: --units must be 1 or 2\n");
        return 2;
    }
    std::vector<unit_emu::UnitEvent> events;
    // The script is read and parsed before any socket is opened, so a bad one exits with status 1
    // without a unit having appeared.
    if (!script.empty()) {
        std::ifstream in(script);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || !unit_emu::ParseUnitScript(text.str(), &events, &error)) {
            std::fprintf(stderr, "corvel-unit: %s: %s\n", script.c_str(),
                         in ? error.c_str() : "cannot read the file");
            return 1;
        }
    }
    if (dir.empty()) dir = usb::UnitDirectory();
    std::error_code ec;
    // The overload with an error code does not throw; if the folder could not be made, it is left
    // to Start to report that it cannot listen there.
    std::filesystem::create_directories(dir, ec);
    std::vector<std::unique_ptr<UnitEmulator>> units;
    for (int u = 0; u < nUnits; ++u) {
        // Held by pointer because an emulator can be neither copied nor moved, and its thread
        // keeps using its address.
        auto unit = std::make_unique<UnitEmulator>(dir + "/" + name + "-" + std::to_string(u),
                                                   unit_emu::Serving::Thread);
        std::string detail;
        // On failure, returning destroys the units already started, and their destructors stop
        // them.
        if (int err = unit->Start(&detail)) {
            std::fprintf(stderr, "corvel-unit: cannot serve %s: %s\n", detail.c_str(),
                         std::strerror(err));
            return 1;
        }
        std::printf("serving %s\n", unit->Path().c_str());
        units.push_back(std::move(unit));
    }
    // Pushes the "serving" lines out now, when the sockets are already listening, so a program
    // waiting for them through a pipe can connect.
    std::fflush(stdout);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    // The flags are zero, so SA_RESTART is not requested. The handler may run on a serving thread
    // as well, which is fine for a store to an atomic.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    return script.empty() ? RunKeyboard(units) : RunScript(events, units);
}
