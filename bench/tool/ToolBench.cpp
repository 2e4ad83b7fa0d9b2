// Note messages per second through the segment tool, with a mix that overrides
// the channel and a beam MIDI output that takes every copy. Each iteration
// allocates, stamps and frees one message on a real performance; the baseline
// does the same without the tool, so the difference is what the tool costs.
#include <benchmark/benchmark.h>

#include "audio/BeamMidiOut.h"
#include "audio/Segment.h"
#include "audio/SegmentTool.h"
#include "platform/com/ClassFactory.h"
#include "platform/os/ClockDomain.h"

namespace {

// Takes the copies as a beam's list would, without keeping them.
class CCountingMidiOut final : public IBeamMidiOut {
public:
    IDirectMusicPort* GetMidiPort() const override { return nullptr; }
    void QueueMidiMsg(REFERENCE_TIME, REFERENCE_TIME, MUSIC_TIME, DWORD dwMsg, DWORD) override {
        m_dwLast = dwMsg;
        ++m_nQueued;
    }
    DWORD m_dwLast = 0;
    std::int64_t m_nQueued = 0;
};

struct Rig {
    Rig() {
        os::UseSimulatedClock(0);
        CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                         IID_IDirectMusicPerformance8, perf.ReleaseAndGetVoidAddress());
        perf->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO, 64, DMUS_AUDIOF_ALL,
                        nullptr);
        CoCreateInstance(CLSID_DirectMusicGraph, nullptr, CLSCTX_INPROC, IID_IDirectMusicGraph,
                         graph.ReleaseAndGetVoidAddress());
        tool = com::MakeCom<CSegmentTool>();
        CMix mix;
        mix.m_abOverride[1] = true;
        mix.m_alMIDIChannel[1] = 4;
        tool->SetSegment(&segment);
        tool->SetMix(&mix);
        tool->SetChannelOffset(2);
        tool->SetPlayValues(-300, 2, &mix);
        tool->SetMidiOut(&out, true, true);
        graph->InsertTool(tool.Get(), nullptr, 0, 0);
    }
    ~Rig() {
        tool->SetSegment(nullptr);
        perf->CloseDown();
    }
    DMUS_PMSG* Note(MUSIC_TIME mt) {
        DMUS_PMSG* msg = nullptr;
        perf->AllocPMsg(sizeof(DMUS_NOTE_PMSG), &msg);
        auto* note = static_cast<DMUS_NOTE_PMSG*>(msg);
        note->dwType = DMUS_PMSGT_NOTE;
        note->dwPChannel = 1;
        note->mtTime = mt;
        note->dwFlags = DMUS_PMSGF_MUSICTIME;
        note->mtDuration = 384;
        note->bMidiValue = 60;
        note->bVelocity = 100;
        graph->StampPMsg(msg);
        return msg;
    }

    ComPtr<IDirectMusicPerformance8> perf;
    ComPtr<IDirectMusicGraph> graph;
    ComPtr<CSegmentTool> tool;
    CSegment segment;
    CCountingMidiOut out;
};

void BM_MessageWithoutTool(benchmark::State& state) {
    Rig rig;
    MUSIC_TIME mt = 0;
    for (auto _ : state) {
        DMUS_PMSG* msg = rig.Note(mt += 96);
        benchmark::DoNotOptimize(msg->dwPChannel);
        rig.perf->FreePMsg(msg);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageWithoutTool);

void BM_ToolNoteWithMixAndPort(benchmark::State& state) {
    Rig rig;
    MUSIC_TIME mt = 0;
    for (auto _ : state) {
        DMUS_PMSG* msg = rig.Note(mt += 96);
        benchmark::DoNotOptimize(rig.tool->ProcessPMsg(rig.perf.Get(), msg));
        rig.perf->FreePMsg(msg);
    }
    if (rig.out.m_nQueued != static_cast<std::int64_t>(state.iterations()) ||
        (rig.out.m_dwLast & 0xFF) != 0x94)
        state.SkipWithError("the tool did not queue every note on its mix channel");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolNoteWithMixAndPort);

}  // namespace

BENCHMARK_MAIN();
