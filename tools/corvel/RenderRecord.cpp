// corvel render --record FILE: records the performance through the capture
// filters of the program's audio path, from activation to the end of the render,
// with DoRecord every 20 ms of simulated time, and copies the recording to FILE:
// the program's own record.wav goes when the program is cleared.
#include <sys/stat.h>
#include <cstdio>
#include <memory>
#include <string>

#include "include/QV_BackEnd.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/Files.h"
#include "platform/os/Text.h"
#include "tools/corvel/RenderScript.h"

namespace corvel_tool {
namespace {

constexpr std::int64_t kRecordPeriodMs = 20;

struct Recording {
    std::string dest;
    os::TimerId timer = 0;
};

bool StartRecording(RenderContext& ctx, Recording& rec) {
    QV_BackEnd::MProgram* prog = ctx.program;
    if (prog->GetRecordState() == 0) {
        std::fprintf(stderr,
                     "corvel render: --record: the program's audio path holds no capture "
                     "filter (is it registered? corvel register)\n");
        return false;
    }
    if (!prog->StartRecording()) {
        std::fprintf(stderr, "corvel render: --record: cannot create record.wav in %s\n",
                     os::Utf16ToUtf8(prog->GetDirName()).c_str());
        return false;
    }
    // A timer on the simulated clock: it runs between the same blocks in every render.
    rec.timer = os::StartTimer(os::MsToTicks(kRecordPeriodMs), os::MsToTicks(kRecordPeriodMs),
                               [prog](os::TimerId) { prog->DoRecord(); });
    if (!rec.timer) {
        std::fprintf(stderr, "corvel render: --record: no timer for the recording\n");
        prog->StopRecording();
        return false;
    }
    return true;
}

void FinishRecording(RenderContext& ctx, Recording& rec) {
    if (rec.timer) os::StopTimer(rec.timer);
    rec.timer = 0;
    QV_BackEnd::MProgram* prog = ctx.program;
    if (!prog || prog->GetRecordState() != 2) return;
    prog->DoRecord();
    prog->StopRecording();
    const std::string made = os::Utf16ToUtf8(prog->GetRecordFileName());
    struct stat st {};
    if (made.empty() || ::stat(made.c_str(), &st) != 0) {
        std::fprintf(stderr, "corvel render: --record: the recording %s is missing\n",
                     made.c_str());
        return;
    }
    if (!os::CopyFile(made, rec.dest, false)) {
        std::fprintf(stderr, "corvel render: --record: cannot copy %s to %s\n", made.c_str(),
                     rec.dest.c_str());
        return;
    }
    const double seconds = st.st_size > 44 ? double(st.st_size - 44) / 176400.0 : 0.0;
    std::printf("recording: %s (%lld bytes, %.3f s); %s is removed with the program\n",
                rec.dest.c_str(), static_cast<long long>(st.st_size), seconds, made.c_str());
}

bool ApplyRecord(RenderContext& ctx, const std::string& value, std::string* error) {
    if (value.empty()) {
        *error = "--record wants the file to keep the recording in";
        return false;
    }
    auto rec = std::make_shared<Recording>();
    rec->dest = value;
    ctx.afterActivate.push_back([rec](RenderContext& c) { return StartRecording(c, *rec); });
    ctx.atEnd.push_back([rec](RenderContext& c) { FinishRecording(c, *rec); });
    return true;
}

const RenderOptionRegistrar kRecordOption{
    "--record", true,
    "--record FILE      record through the capture filters (DoRecord every 20 ms) into FILE",
    ApplyRecord};

}  // namespace
}  // namespace corvel_tool
