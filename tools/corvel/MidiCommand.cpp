// corvel midi FILE [--trace]: plays a MIDI file as the primary segment on the
// simulated clock, as fast as it computes. --trace prints one line per message
// leaving the tool graphs: "rt_ms mt type pchannel fields...".
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/music/MessageLog.h"
#include "platform/music/Performance.h"
#include "platform/music/Segment.h"
#include "platform/music/Streams.h"
#include "platform/os/ClockDomain.h"
#include "tools/corvel/Command.h"

namespace {

struct MidiOptions {
    std::string file;
    bool trace = false;
};

bool ParseOptions(int argc, char** argv, MidiOptions* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--trace") {
            o->trace = true;
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "corvel midi: unknown option '%s'\n", a.c_str());
            return false;
        } else if (o->file.empty()) {
            o->file = a;
        } else {
            std::fprintf(stderr, "corvel midi: more than one file given\n");
            return false;
        }
    }
    if (o->file.empty()) std::fprintf(stderr, "usage: corvel midi FILE [--trace]\n");
    return !o->file.empty();
}

// Prints each message as it leaves, so a long file streams its trace.
class CTracePrinter final : public music::IMessageObserver {
public:
    void OnMessageOut(const DMUS_PMSG& msg, REFERENCE_TIME rtStart) override {
        m_log.OnMessageOut(msg, rtStart);
        for (const auto& line : m_log.TraceLines()) std::printf("%s\n", line.c_str());
        m_log.Clear();
    }

private:
    music::CMessageLog m_log;
};

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "corvel midi: %s (0x%08X)\n", what, static_cast<unsigned>(hr));
    return 1;
}

int RunMidi(int argc, char** argv) {
    MidiOptions options;
    if (!ParseOptions(argc, argv, &options)) return 2;
    if (!os::UseSimulatedClock(0)) {
        std::fprintf(stderr, "corvel midi: the simulated clock is not available\n");
        return 1;
    }
    ComPtr<IStream> stream;
    HRESULT hr = music::CreateFileStream(options.file, STGM_READ, stream.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return Fail(("cannot open " + options.file).c_str(), hr);
    auto segment = com::MakeCom<music::CMusicSegment>();
    hr = segment->Load(stream.Get());
    if (FAILED(hr)) return Fail(("cannot read " + options.file).c_str(), hr);

    ComPtr<IDirectMusicPerformance8> perf;
    hr = CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                          IID_IDirectMusicPerformance8, perf.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return Fail("no performance", hr);
    hr = perf->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO, 64, DMUS_AUDIOF_ALL,
                         nullptr);
    if (FAILED(hr)) return Fail("the performance did not start", hr);
    CTracePrinter printer;
    if (options.trace) music::SetMessageObserver(perf.Get(), &printer);

    ComPtr<IDirectMusicSegmentState> state;
    hr = perf->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(segment.Get()), nullptr, nullptr, 0,
                             0, state.ReleaseAndGetAddressOf(), nullptr, nullptr);
    if (FAILED(hr)) {
        perf->CloseDown();
        return Fail("the segment did not start", hr);
    }
    // Play to the end, then let the last notes end; an hour at most.
    const os::ClockTicks limit = os::ClockNow() + os::MsToTicks(3600 * 1000);
    while (perf->IsPlaying(nullptr, state.Get()) == S_OK && os::ClockNow() < limit) os::Advance(10);
    os::Advance(2000);
    music::SetMessageObserver(perf.Get(), nullptr);
    perf->CloseDown();
    std::fflush(stdout);
    return 0;
}

const corvel_tool::CommandRegistrar kMidi("midi", "midi FILE [--trace]", &RunMidi);

}  // namespace
