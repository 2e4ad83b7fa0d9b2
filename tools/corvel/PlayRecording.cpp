/*
 * Starts, stops and saves a live recording by asking the program for its record state, where 2
 * means running.
 */
#include "tools/corvel/PlayRecording.h"

#include <cstdio>
#include <filesystem>

#include "platform/os/Text.h"

namespace corvel_tool {

// The file name is asked for after the recording has stopped. A failed start is only reported in
// the returned text.
std::string ToggleRecording(QV_BackEnd::MProgram& program) {
    if (program.GetRecordState() == 2) {
        program.StopRecording();
        return "recorded " + os::Utf16ToUtf8(program.GetRecordFileName());
    }
    if (program.StartRecording()) return "recording";
    return "cannot record: no capture filter in the program's audio path";
}

void KeepRecording(QV_BackEnd::MProgram& program) {
    if (!program.HaveRecordFile()) return;
    const std::string from = os::Utf16ToUtf8(program.GetRecordFileName());
    // No name or no file means nothing to keep, and the function returns silently.
    if (from.empty() || !std::filesystem::exists(from)) return;
    const std::string to = "corvel-play-record.wav";
    // With an error code copy_file does not throw, so the caller's shutdown goes on after a failed
    // copy.
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        std::fprintf(stderr, "corvel play: cannot keep the recording %s: %s\n", from.c_str(),
                     ec.message().c_str());
    else
        std::printf("corvel play: the recording is kept in %s\n", to.c_str());
}

}  // namespace corvel_tool
