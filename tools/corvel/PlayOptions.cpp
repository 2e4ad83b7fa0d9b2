/*
 * Turns the command line of live play into a PlayOptions and prints the usage text. ParsePlayArgs
 * walks the arguments once, and an option takes its value by stepping the index past it. A value
 * that is missing or malformed makes the option's own branch fail, so the argument drops through
 * to the unknown-argument message at the end of the chain. The caller prints the usage itself,
 * through PrintPlayUsage, when the result is not 0.
 */
#include "tools/corvel/PlayOptions.h"

#include <cstdlib>
#include <cstring>

#include "tools/corvel/Command.h"
#include "tools/corvel/LiveScreen.h"

namespace corvel_tool {
namespace {

// Ends at "keys:" because PrintPlayUsage adds the key list from LiveKeyHelp, which keeps the keys
// out of this text.
constexpr const char* kUsage =
    "usage: corvel play [PROGRAM.xml] [--api jack|pulse|alsa] [--device N] [--list-devices]\n"
    "                   [--latency MS] [--period MS]\n"
    "                   [--soundfont F] [--units] [--keystrokes] [--log FILE] [--trace FILE]\n"
    "                   [--port NAME=SYSTEM-PORT] [--seconds N]\n"
    "\n"
    "Plays a program live through the sound card (the demo when none is named), the keyboard\n"
    "standing in for two units.\n"
    "options:\n"
    "  --list-devices            the sound cards' output devices, by number\n"
    "  --device N                play on device N (default: the system's default output)\n"
    "  --latency MS, --period MS the output's write latency and period (default 40, 10)\n"
    "  --soundfont F             an SF2, SF3 or DLS collection instead of the system GM one\n"
    "  --units                   the beams from corvel-unit units instead of the keyboard\n"
    "  --keystrokes              let beams send their keystrokes to other programs\n"
    "  --log FILE                every host and unit event, as a script corvel render replays\n"
    "  --trace FILE              the live trace, as corvel render --trace writes it\n"
    "  --port NAME=SYSTEM-PORT   play the program's MIDI port NAME on a port of `corvel ports`\n"
    "  --seconds N               stop after N seconds\n"
    "  --midi-in                 a MIDI controller plays as a unit, through our JACK MIDI input\n"
    "                            (or the ALSA sequencer): pads 36..51, notes 52/53 step the\n"
    "                            program, controller 7 the volume\n"
    "  --midi-from PORT          ... listening to PORT (a JACK port, or ALSA client:port)\n"
    "  --midi-map FILE           ... through the map FILE instead\n"
    "  --transport master|follow the JACK transport follows the song's tempo and bar, or the\n"
    "                            tempo control follows the server's\n"
    "  --midi-clock NAME         a MIDI clock on our JACK MIDI port NAME\n"
    "keys:\n";

// Takes a decimal number up to 100000 and writes *out only on success, so a refused value leaves
// the default in place. "20ms" fails because *end is 'm', and "" fails on the first test. The
// upper limit also catches "-5", which strtoul wraps to a huge value.
bool ParseUnsigned(const char* s, unsigned* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 100000) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

// When an option is repeated the last value stands, except that --port adds a pair each time.
// Fields without an option keep their defaults.
int ParsePlayArgs(int argc, char** argv, PlayOptions* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Tested before argv[i + 1] is read as a value, so an option at the end of the line is
        // refused instead of taking the null after it.
        const bool more = i + 1 < argc;
        unsigned v = 0;
        if (a == "--api" && more) {
            o->api = argv[++i];
            if (o->api != "jack" && o->api != "pulse" && o->api != "alsa") {
                std::fprintf(stderr, "corvel play: --api takes jack, pulse or alsa, not '%s'\n",
                             o->api.c_str());
                return 2;
            }
        } else if (a == "--device" && more && ParseUnsigned(argv[i + 1], &v)) {
            // The limit in ParseUnsigned keeps v well within int.
            o->device = static_cast<int>(v);
            // The index moves only once the value has been accepted; the options that take any
            // text move it while reading.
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
            // The branch condition has already found a '=', so eq is valid. The split is at the
            // first one: "Synth=a=b" gives "Synth" and "a=b".
            const std::size_t eq = map.find('=');
            o->portAliases.emplace_back(map.substr(0, eq), map.substr(eq + 1));
        } else if (a == "--midi-in") {
            o->midiIn = true;
        } else if (a == "--midi-from" && more) {
            // Naming a port or a map implies --midi-in, so the flag need not be given as well.
            o->midiIn = true;
            o->midiFrom = argv[++i];
        } else if (a == "--midi-map" && more) {
            o->midiIn = true;
            o->midiMap = argv[++i];
        } else if (a == "--transport" && more &&
                   (std::strcmp(argv[i + 1], "master") == 0 ||
                    std::strcmp(argv[i + 1], "follow") == 0)) {
            // Other words fail the condition above and end as an unknown argument, so only 1 or 2
            // is stored here.
            o->transport = std::strcmp(argv[++i], "master") == 0 ? 1 : 2;
        } else if (a == "--midi-clock" && more) {
            o->midiClock = argv[++i];
        } else if (a == "--seconds" && more) {
            o->seconds = std::atof(argv[++i]);
        } else if (a == "--help" || a == "-h") {
            // Returns at once: arguments after --help are not looked at.
            return -1;
        } else if (a[0] != '-' && o->program.empty()) {
            // The first bare word is the program. A second one fails this condition and is
            // reported as unknown.
            o->program = a;
        } else {
            return UnknownArgument("play", a);
        }
    }
    // ParseUnsigned lets 0 through because device 0 is valid, so the two times are checked here,
    // after the last option has been read.
    if (o->periodMs == 0 || o->latencyMs == 0) {
        std::fprintf(stderr, "corvel play: latency and period must be at least 1 ms\n");
        return 2;
    }
    return 0;
}

void PrintPlayUsage(std::FILE* out) {
    std::fputs(kUsage, out);
    for (const std::string& h : LiveKeyHelp()) std::fprintf(out, "    %s\n", h.c_str());
    std::fputs("\nexample:\n  corvel play Song.xml --latency 20 --log take.script\n", out);
}

}  // namespace corvel_tool
