#include "tools/corvel/PlayOptions.h"

#include <cstdlib>
#include <cstring>

#include "tools/corvel/LiveScreen.h"

namespace corvel_tool {
namespace {

constexpr const char* kUsage =
    "usage: corvel play [PROGRAM.xml] [--device N] [--list-devices] [--latency MS] [--period MS]\n"
    "                   [--soundfont F] [--units] [--keystrokes] [--log FILE] [--trace FILE]\n"
    "                   [--port NAME=SYSTEM-PORT] [--seconds N]\n"
    "                   [--midi-in] [--midi-from PORT] [--midi-map FILE]\n"
    "                   [--transport master|follow] [--midi-clock PORT-NAME]\n"
    "  Plays a program live (the demo when none is named). Keys:\n";

bool ParseUnsigned(const char* s, unsigned* out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(s, &end, 10);
    if (!*s || *end || v > 100000) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

int ParsePlayArgs(int argc, char** argv, PlayOptions* o) {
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
        } else if (a == "--midi-in") {
            o->midiIn = true;
        } else if (a == "--midi-from" && more) {
            o->midiIn = true;
            o->midiFrom = argv[++i];
        } else if (a == "--midi-map" && more) {
            o->midiIn = true;
            o->midiMap = argv[++i];
        } else if (a == "--transport" && more &&
                   (std::strcmp(argv[i + 1], "master") == 0 ||
                    std::strcmp(argv[i + 1], "follow") == 0)) {
            o->transport = std::strcmp(argv[++i], "master") == 0 ? 1 : 2;
        } else if (a == "--midi-clock" && more) {
            o->midiClock = argv[++i];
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

void PrintPlayUsage(std::FILE* out) {
    std::fputs(kUsage, out);
    for (const std::string& h : LiveKeyHelp()) std::fprintf(out, "    %s\n", h.c_str());
}

}  // namespace corvel_tool
