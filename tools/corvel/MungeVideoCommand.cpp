// corvel munge-video IN OUT: writes the scrambled copy of a companion video
// that a program marked "VideoEncrypted" plays; DemungeVideo restores it.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media/VideoScramble.h"
#include "platform/os/Files.h"
#include "tools/corvel/Command.h"

namespace {

// The copy comes first and OUT is then scrambled in place, so the scrambler is handed OUT and not
// IN. Both failures give exit code 1.
int RunMungeVideo(int argc, char** argv) {
    // argc counts the command's own name too, so two files make it 3.
    if (argc != 3) return corvel_tool::UsageError("munge-video", "wants two files, IN and OUT");
    const char* in = argv[1];
    const char* out = argv[2];
    if (!os::CopyFile(in, out, false)) {
        std::fprintf(stderr, "corvel munge-video: cannot copy %s to %s: %s\n", in, out,
                     std::strerror(errno));
        return 1;
    }
    if (!ScrambleVideoFile(out, kVideoScrambleScheme)) {
        std::fprintf(stderr, "corvel munge-video: cannot scramble %s\n", out);
        // Without this a failed run would leave an OUT that is a plain or partly scrambled copy
        // and looks finished.
        os::DeleteFile(out);
        return 1;
    }
    return 0;
}

// The object is there for its constructor, which hands over name, help text and function during
// static initialisation.
corvel_tool::CommandRegistrar reg(
    "munge-video",
    {"munge-video IN OUT", "write the scrambled copy of a video",
     "Writes OUT, IN with the byte order of its 1024-byte blocks reversed as a program's\n"
     "VideoEncrypted=\"1\" video is stored. Scrambling twice gives the file back.\n",
     "munge-video clip.avi clip-stored.avi"},
    &RunMungeVideo);

}  // namespace
