// What the output receives for curves and waves, and the engine on the wall clock.
#include <chrono>
#include <thread>

#include "EngineFixture.h"
#include "platform/music/files/SegmentFile.h"

namespace music_test {
namespace {

using OutputEventsTest = EngineTest;

// A segment of a constant mono wave at 44.1 kHz.
void LoadWave(std::uint64_t frames, ComPtr<music::CMusicSegment>* seg) {
    music::SegmentFileData data;
    data.kind = music::SegmentFileData::Kind::Wave;
    data.wave.channels = 1;
    data.wave.sampleRate = 44100;
    data.wave.frames = frames;
    data.wave.samples.assign(frames, 0.25f);
    *seg = com::MakeCom<music::CMusicSegment>();
    ASSERT_EQ((*seg)->LoadFrom(data), S_OK);
}

TEST_F(OutputEventsTest, ACurveArrivesAsValuesFromStartToEnd) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(3072, 0, &seq);
    // Controller 11 from 0 to 100 over a beat (500 ms), linear.
    seq->AddCurve(0, 2, DMUS_CURVET_CCCURVE, 11, DMUS_CURVES_LINEAR, 768, 0, 100);
    seq->AddCurve(768, 2, DMUS_CURVET_PBCURVE, 0, DMUS_CURVES_INSTANT, 0, 0, 12000);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::Advance(3000));
    auto values = out->Events("curve");
    ASSERT_GE(values.size(), 3u);
    const OutEvent& first = values.front();
    EXPECT_EQ(first.rt, 500 * kMs);
    EXPECT_EQ(first.b, 11);
    EXPECT_EQ(first.c, 0);
    // Rising, evenly spaced, ending on the end value at the curve's end.
    int last = -1;
    REFERENCE_TIME lastRt = 0;
    std::size_t cc = 0;
    for (const auto& v : values) {
        if (v.a != DMUS_CURVET_CCCURVE) continue;
        ++cc;
        EXPECT_GE(v.c, last);
        EXPECT_GE(v.rt, lastRt);
        last = v.c;
        lastRt = v.rt;
    }
    EXPECT_EQ(last, 100);
    EXPECT_EQ(lastRt, 1000 * kMs);
    EXPECT_EQ(cc, 101u);  // one per value: a step is longer than the finest spacing
    const OutEvent& bend = values.back();
    EXPECT_EQ(bend.a, DMUS_CURVET_PBCURVE);
    EXPECT_EQ(bend.c, 12000);
    EXPECT_EQ(bend.rt, 1000 * kMs);
    EXPECT_EQ(log.Messages(DMUS_PMSGT_CURVE).size(), 2u);
}

TEST_F(OutputEventsTest, AWaveSegmentStartsAVoiceAndAStopEndsIt) {
    ComPtr<music::CMusicSegment> seg;
    ASSERT_NO_FATAL_FAILURE(LoadWave(44100 * 2, &seg));
    MUSIC_TIME length = 0;
    seg->GetLength(&length);
    EXPECT_EQ(length, 3072);  // two seconds at 120 BPM
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &state), S_OK);
    ASSERT_TRUE(os::Advance(1000));
    auto waves = out->Events("wave");
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].rt, 500 * kMs);
    EXPECT_EQ(waves[0].c, 2000);  // duration in ms
    ASSERT_EQ(perf->Stop(nullptr, state.Get(), 0, 0), S_OK);
    ASSERT_TRUE(os::Advance(100));
    auto stops = out->Events("wavestop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].a, waves[0].a);  // the same voice
    // A stop now wakes the engine: the voice ends at the latency time of the stop.
    EXPECT_EQ(stops[0].rt, 1000 * kMs + kLatency);

    // Played from a start point, the wave starts that far in.
    ASSERT_EQ(seg->SetStartPoint(1536), S_OK);
    MUSIC_TIME at = QueueMusic() + 10;
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, at), S_OK);
    ASSERT_TRUE(os::Advance(1000));
    waves = out->Events("wave");
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[1].b, 1000);  // offset into the wave, ms
    EXPECT_EQ(waves[1].c, 1000);
}

TEST_F(OutputEventsTest, AStopNeverEndsAWaveBeforeItStarts) {
    // A quarter-second wave that loops once: its second voice is with the
    // output (inside the bumper) when the state stops just before it begins.
    ComPtr<music::CMusicSegment> seg;
    ASSERT_NO_FATAL_FAILURE(LoadWave(44100 / 4, &seg));
    MUSIC_TIME length = 0;
    seg->GetLength(&length);
    ASSERT_EQ(length, 384);
    ASSERT_EQ(seg->SetRepeats(1), S_OK);
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &state), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(768 + 384) - 40 * kMs));
    auto waves = out->Events("wave");
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[1].rt, RefOf(768 + 384));
    ASSERT_EQ(perf->Stop(nullptr, state.Get(), 0, 0), S_OK);
    ASSERT_TRUE(os::Advance(500));
    auto stops = out->Events("wavestop");
    ASSERT_EQ(stops.size(), 2u);
    for (const auto& stop : stops) {
        for (const auto& w : waves)
            if (w.a == stop.a) {
                EXPECT_GE(stop.rt, w.rt) << "voice " << w.a;
            }
    }
}

TEST_F(OutputEventsTest, AWaveThatOutlivesItsStateStopsWithIt) {
    // Measured at 120 BPM, two seconds of wave are 3072 clocks; at double
    // speed the state plays out after one second while the wave sounds on.
    ComPtr<music::CMusicSegment> seg;
    ASSERT_NO_FATAL_FAILURE(LoadWave(44100 * 2, &seg));
    float factor = 2.0f;
    ASSERT_SUCCEEDED(perf->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    enum class How { Everything, Segment, State };
    for (How how : {How::Everything, How::Segment, How::State}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::size_t stopsBefore = out->Events("wavestop").size();
        ComPtr<IDirectMusicSegmentState> state;
        MUSIC_TIME at = QueueMusic() + 100;
        ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, at, &state), S_OK);
        ASSERT_TRUE(os::AdvanceTo(RefOf(at) + 1500 * kMs));
        ASSERT_EQ(perf->IsPlaying(nullptr, state.Get()), S_FALSE);
        ASSERT_EQ(out->Events("wavestop").size(), stopsBefore);
        REFERENCE_TIME now = os::ClockNow();
        if (how == How::Everything) {
            ASSERT_EQ(perf->StopEx(nullptr, 0, 0), S_OK);
        } else if (how == How::Segment) {
            ASSERT_EQ(perf->Stop(seg.Get(), nullptr, 0, 0), S_OK);
        } else {
            ASSERT_EQ(perf->Stop(nullptr, state.Get(), 0, 0), S_OK);
        }
        ASSERT_TRUE(os::Advance(100));
        auto stops = out->Events("wavestop");
        ASSERT_EQ(stops.size(), stopsBefore + 1);
        EXPECT_EQ(stops.back().a, out->Events("wave").back().a);
        EXPECT_GE(stops.back().rt, now + kLatency);
        EXPECT_LE(stops.back().rt, now + kLatency + 5 * kMs);
        ASSERT_TRUE(os::Advance(1000));
    }
}

TEST(WallClockEngineTest, TheEngineRunsOnItsOwnThreadOnTheWallClock) {
    ASSERT_TRUE(os::UseWallClock());
    ComPtr<IDirectMusicPerformance8> perf;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicPerformance8, perf.ReleaseAndGetVoidAddress()),
              S_OK);
    ASSERT_EQ(perf->Init(nullptr, nullptr, nullptr), S_OK);
    auto out = com::MakeCom<CRecordingOutput>(0);
    music::SetPerformanceOutput(perf.Get(), out.Get());
    music::CMessageLog log;
    music::SetMessageObserver(perf.Get(), &log);
    DMUS_PMSG* msg = nullptr;
    ASSERT_EQ(perf->AllocPMsg(64, &msg), S_OK);
    msg->dwType = DMUS_PMSGT_PATCH;
    msg->dwPChannel = 4;
    ASSERT_EQ(perf->SendPMsg(msg), S_OK);
    // No timing is checked: only that the engine's thread moves the message.
    for (int i = 0; i < 400 && out->Events("patch").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(out->Events("patch").size(), 1u);
    music::SetMessageObserver(perf.Get(), nullptr);
    EXPECT_EQ(log.Messages().size(), 1u);
    perf->CloseDown();
    EXPECT_EQ(os::LiveTimerCount(), 0u);
}

}  // namespace
}  // namespace music_test
