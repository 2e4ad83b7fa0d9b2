// Messages per second through the performance's scheduler: a segment of dense
// notes played on the simulated clock, through 0, 1 or 4 pass-through tools,
// into an output that only counts. Each note is one message through the graph
// and two output events (note-on, note-off).
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/com/ClassFactory.h"
#include "platform/music/core/MusicSegment.h"
#include "platform/music/core/Performance.h"
#include "platform/music/core/SeqTrack.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"

namespace {

// Does no work beyond adding to one counter, which keeps the cost of the output out of the
// measurement. SetMasterVolume is not an event and leaves the count alone.
class CCountingOutput final : public com::ComObject<music::IMusicOutput> {
public:
    void NoteOn(REFERENCE_TIME, DWORD, BYTE, BYTE) override { ++events; }
    void NoteOff(REFERENCE_TIME, DWORD, BYTE) override { ++events; }
    void MidiShort(REFERENCE_TIME, DWORD, BYTE, BYTE, BYTE) override { ++events; }
    void Patch(REFERENCE_TIME, DWORD, BYTE, BYTE, BYTE) override { ++events; }
    void SysEx(REFERENCE_TIME, DWORD, const BYTE*, DWORD) override { ++events; }
    void CurveValue(REFERENCE_TIME, DWORD, BYTE, BYTE, WORD, LONG) override { ++events; }
    void WaveStart(REFERENCE_TIME, DWORD, DWORD, IUnknown*, REFERENCE_TIME, REFERENCE_TIME, LONG,
                   LONG) override {
        ++events;
    }
    void WaveStop(REFERENCE_TIME, DWORD) override { ++events; }
    void SetMasterVolume(LONG) override {}
    REFERENCE_TIME WriteLatency() override { return os::MsToTicks(10); }
    std::int64_t events = 0;
};

// The least a tool can do: stamp the message and send it on unchanged. Its delivery type is fixed
// at construction, so one class serves both halves of the tool chain.
class CPassTool final : public com::ComObject<IDirectMusicTool8> {
public:
    explicit CPassTool(DWORD delivery) : m_delivery(delivery) {}
    HRESULT Init(IDirectMusicGraph*) override { return S_OK; }
    HRESULT GetMsgDeliveryType(DWORD* p) override {
        *p = m_delivery;
        return S_OK;
    }
    HRESULT GetMediaTypeArraySize(DWORD* p) override {
        *p = 0;
        return S_OK;
    }
    HRESULT GetMediaTypes(DWORD**, DWORD) override { return S_OK; }
    HRESULT ProcessPMsg(IDirectMusicPerformance*, DMUS_PMSG* msg) override {
        // Without the stamp the requeued message would not advance to the next tool. One that
        // can't be stamped is freed.
        if (!msg->pGraph || FAILED(msg->pGraph->StampPMsg(msg))) return DMUS_S_FREE;
        return DMUS_S_REQUEUE;
    }
    HRESULT Flush(IDirectMusicPerformance*, DMUS_PMSG*, REFERENCE_TIME) override { return S_OK; }
    HRESULT Clone(IDirectMusicTool**) override { return E_NOTIMPL; }

private:
    DWORD m_delivery;
};

// tools: pass-through tools in the segment's graph; the first half are
// immediate, the rest at queue time, as real tool chains mix them.
void BM_Scheduler(benchmark::State& state) {
    const int tools = static_cast<int>(state.range(0));
    constexpr int kNotes = 4000;
    constexpr MUSIC_TIME kSpacing = 12;  // 64 notes per quarter: a dense load
    // Time moves only through os::Advance, so a run takes as long as the processing does, not as
    // long as the music. The clock and the null output are set up before the performance is
    // created.
    os::UseSimulatedClock(0);
    music::SoundOutputConfig cfg;
    cfg.kind = music::SoundOutputConfig::Kind::Null;
    cfg.soundFont = "none";
    music::SetSoundOutput(cfg);
    ComPtr<IDirectMusicPerformance8> perf;
    CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                     IID_IDirectMusicPerformance8, perf.ReleaseAndGetVoidAddress());
    if (!perf || FAILED(perf->InitAudio(nullptr, nullptr, nullptr, DMUS_APATH_DYNAMIC_STEREO, 64,
                                        DMUS_AUDIOF_ALL, nullptr))) {
        state.SkipWithError("no performance");
        // SkipWithError only marks the run as failed and does not leave the function; without this
        // return the code below would use a missing performance.
        return;
    }
    auto out = com::MakeCom<CCountingOutput>();
    ComPtr<IDirectMusicAudioPath> path;
    perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf());
    dynamic_cast<music::CAudioPath*>(path.Get())->SetOutput(out.Get());
    // Only the scheduler is measured: the synthesizer stops rendering.
    ComPtr<IDirectMusicPort> port;
    if (SUCCEEDED(path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0,
                                        IID_IDirectMusicPort, port.ReleaseAndGetVoidAddress())))
        port->Activate(FALSE);

    auto seg = com::MakeCom<music::CMusicSegment>();
    auto seq = com::MakeCom<music::CSeqTrack>();
    // Notes cycle through 16 channels and the pitches 40 to 79, each ending where the next begins.
    // Note 45 starts at tick 540 on channel 13 with pitch 45.
    for (int i = 0; i < kNotes; ++i)
        seq->AddNote(i * kSpacing, static_cast<DWORD>(i % 16), static_cast<BYTE>(40 + i % 40), 100,
                     kSpacing);
    seg->InsertTrack(seq.Get(), 1);
    seg->SetLength(kNotes * kSpacing);
    auto graph = com::MakeCom<music::CToolGraph>();
    // With 4 tools, 0 and 1 are immediate and 2 and 3 run at queue time. With 1 tool, tools / 2 is
    // 0, so the single tool runs at queue time.
    for (int t = 0; t < tools; ++t)
        graph->InsertTool(com::MakeCom<CPassTool>(t < tools / 2 ? DMUS_PMSGF_TOOL_IMMEDIATE
                                                                : DMUS_PMSGF_TOOL_QUEUE)
                              .Get(),
                          nullptr, 0, -1);
    seg->SetGraph(graph.Get());

    std::int64_t messages = 0;
    for (auto _ : state) {
        // Each iteration plays the whole segment under a new segment state, which the loop below
        // polls in steps of 100 simulated milliseconds until playback ends.
        ComPtr<IDirectMusicSegmentState> s;
        perf->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(seg.Get()), nullptr, nullptr, 0, 0,
                            s.ReleaseAndGetAddressOf(), nullptr, nullptr);
        while (perf->IsPlaying(nullptr, s.Get()) == S_OK) os::Advance(100);
        // Leaves time for events still on their way to the output, so they don't spill into the
        // next iteration.
        os::Advance(200);
        // The rate counts notes, not output events; a note that gets through adds two of those to
        // the counter.
        messages += kNotes;
    }
    state.SetItemsProcessed(messages);
    // This is a total over all iterations of the run, about 8000 per iteration when the notes all
    // arrive, and not a rate.
    state.counters["output_events"] = static_cast<double>(out->events);
    // The performance closes while its sound configuration is still in place; only then is the
    // default restored for whatever runs next.
    perf->CloseDown();
    music::SetSoundOutput({});
}
// The run without tools is the baseline: the extra time of the other two is what their tools cost.
BENCHMARK(BM_Scheduler)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
