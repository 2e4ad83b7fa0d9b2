/*
 * Holds the key table of live play and turns a LiveView into one text frame. LivePlay looks a key
 * up with FindLiveKey, acts on the entry, and later passes its filled view to DrawLiveView, which
 * returns the frame as a string and leaves the terminal to the caller. The help lines are separate
 * text, so a changed binding has to be changed in LiveKeyHelp too.
 */
#include "tools/corvel/LiveScreen.h"

#include <cstdio>

#include "tools/corvel/Terminal.h"

namespace corvel_tool {
namespace {

// Makes the text exactly width bytes long, with a tilde marking a cut: at width 4, "ab" gets two
// spaces and "abcdef" becomes "abc~". The width must be at least 1, since width - 1 is unsigned.
std::string Fit(const std::string& s, std::size_t width) {
    if (s.size() <= width) return s + std::string(width - s.size(), ' ');
    return s.substr(0, width - 1) + "~";
}

}  // namespace

const std::vector<LiveKey>& LiveKeys() {
    // Built on the first call and unchanged afterwards, so the pointers FindLiveKey returns stay
    // valid.
    static const std::vector<LiveKey> keys = [] {
        std::vector<LiveKey> k;
        const char unit0[] = "12345678";
        const char unit1[] = "qwertyui";
        // The position in the string is the beam number, so '3' is beam 2 of unit 0 and 'e' is
        // beam 2 of unit 1.
        for (int b = 0; b < 8; ++b) {
            k.push_back({unit0[b], LiveAction::Beam, 0, b});
            k.push_back({unit1[b], LiveAction::Beam, 1, b});
        }
        // The shared beam has one key and is filed under unit 0.
        k.push_back({' ', LiveAction::Beam, 0, 8});
        // Buttons and volume as corvel-unit has them.
        k.push_back({'a', LiveAction::ButtonUp, 0});
        k.push_back({'z', LiveAction::ButtonDown, 0});
        k.push_back({'s', LiveAction::ButtonUp, 1});
        k.push_back({'x', LiveAction::ButtonDown, 1});
        k.push_back({'+', LiveAction::VolumeUp, 0});
        k.push_back({'=', LiveAction::VolumeUp, 0});
        k.push_back({'-', LiveAction::VolumeDown, 0});
        k.push_back({']', LiveAction::VolumeUp, 1});
        k.push_back({'[', LiveAction::VolumeDown, 1});
        k.push_back({kKeyUp, LiveAction::VolumeUp, 0});
        k.push_back({kKeyDown, LiveAction::VolumeDown, 0});
        // From here on the entries leave unit and beam at 0, because these actions concern the
        // whole program.
        k.push_back({',', LiveAction::TempoDown});
        k.push_back({'.', LiveAction::TempoUp});
        k.push_back({kKeyLeft, LiveAction::TempoDown});
        k.push_back({kKeyRight, LiveAction::TempoUp});
        k.push_back({'o', LiveAction::Record});
        k.push_back({'p', LiveAction::Playback});
        k.push_back({0x7F, LiveAction::Panic});  // Backspace, as most terminals send it
        k.push_back({0x08, LiveAction::Panic});  // and as the others do
        k.push_back({kKeyEscape, LiveAction::Quit});
        return k;
    }();
    return keys;
}

// Returns the first entry with this key, so a second binding of the same key would have no effect.
// Null means the key is not bound.
const LiveKey* FindLiveKey(int key) {
    for (const LiveKey& k : LiveKeys())
        if (k.key == key) return &k;
    return nullptr;
}

std::vector<std::string> LiveKeyHelp() {
    return {
        "1-8  beams of unit 0      q-i  beams of unit 1      space  the shared beam 8",
        "     (a key breaks its beam, the same key again releases it)",
        "a z  unit 0 program up/down   s x  unit 1   + - or Up Down  unit 0 volume   ] [  unit 1",
        ", . or Left Right  tempo   o  record   p  play back   Backspace  stop all beams",
        "Esc or Ctrl-C  quit",
    };
}

std::string DrawLiveView(const LiveView& v) {
    std::string out;
    // Reused for each formatted piece; snprintf cuts a piece at 255 characters, so a long program
    // name cannot overrun it.
    char line[256];
    std::snprintf(line, sizeof line, "corvel play: %s%s%s%s", v.program.c_str(),
                  v.unitsFromSockets ? "   (beams from units)" : "", v.audio.empty() ? "" : "   ",
                  v.audio.c_str());
    out += line;
    out += "\n\n";
    std::snprintf(line, sizeof line, "display  unit 0 [%2s]  unit 1 [%2s]     section %-12s  %s",
                  v.display[0].c_str(), v.display[1].c_str(),
                  v.section.empty() ? "-" : v.section.c_str(), v.songTime.c_str());
    out += line;
    out += "\n";
    // The volume is held in hundredths of a dB: -600 is shown as -6.00 dB.
    std::snprintf(line, sizeof line,
                  "master volume %6.2f dB   tempo %+.2f (%.1f BPM)   latency %.1f ms   "
                  "under-runs %lu%s%s",
                  v.masterVolume / 100.0, v.tempo, v.bpm, v.latencyMs, v.underruns,
                  v.recording ? "   RECORDING" : "", v.playingBack ? "   PLAYING BACK" : "");
    out += line;
    out += "\n\n";
    // Positions: key, state marks (* held, > playing), name.
    const char unitKeys[2][10] = {"12345678 ", "qwertyui "};
    for (int beam = 0; beam < 9; ++beam) {
        for (int unit = 0; unit < 2; ++unit) {
            // The last row has just the shared beam, on unit 0's side.
            if (beam == 8 && unit == 1) break;
            const LivePosition& p = v.positions[unit][beam];
            // The ninth character of each key string is a filler, because beam 8 is labelled "spc"
            // instead.
            const std::string key = beam == 8 ? "spc" : std::string(1, unitKeys[unit][beam]);
            std::snprintf(line, sizeof line, " %-3s %c%c %s", key.c_str(), p.held ? '*' : ' ',
                          p.playing ? '>' : ' ', Fit(p.name.empty() ? "." : p.name, 30).c_str());
            out += line;
        }
        out += "\n";
    }
    out += "\n  * held   > playing\n\n";
    for (const std::string& h : LiveKeyHelp()) out += h + "\n";
    if (!v.captureRegistered)
        out +=
            "\nwarning: the capture filter is not registered (corvel register): recording "
            "will be empty\n";
    // The status comes last and without a line break, so the frame ends on it.
    if (!v.status.empty()) out += "\n" + v.status;
    return out;
}

}  // namespace corvel_tool
