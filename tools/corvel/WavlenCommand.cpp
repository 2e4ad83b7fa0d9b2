// corvel wavlen FILE...: the playing time of wave files in seconds.
#include <cstdio>

#include "hardware/Global.h"
#include "tools/corvel/Command.h"

namespace {

int Run(int argc, char** argv) {
    if (argc < 2) return corvel_tool::UsageError("wavlen", "wants at least one wave file");
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        const double seconds = CGlobal::GetWaveFileLengthSeconds(argv[i]);
        // argc counts the command name too, so the file name is added from two files on (argc 3);
        // a single file prints a bare number.
        if (argc > 2) std::printf("%s\t", argv[i]);
        std::printf("%.6f\n", seconds);
        // 0.0 is the failure signal. The number is already on stdout by then, so each file keeps
        // its row, and the complaint goes to stderr.
        if (seconds == 0.0) {
            std::fprintf(stderr,
                         "corvel wavlen: %s: no playing time (not a wave file with "
                         "format and data chunks, or empty)\n",
                         argv[i]);
            // Counted rather than returned at once, so later files are still measured.
            ++bad;
        }
    }
    return bad ? 1 : 0;
}

corvel_tool::CommandRegistrar reg(
    "wavlen",
    {"wavlen FILE...", "print the playing time of wave files",
     "Prints each file's playing time in seconds, as the controller's\n"
     "GetWaveFileLengthSeconds measures it (with the file name when there are several).\n"
     "Exit 1 when a file has no playing time.\n",
     "wavlen take.wav"},
    Run);

}  // namespace
