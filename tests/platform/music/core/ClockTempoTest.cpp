// Present times and the tempo map, on the simulated clock.
#include "EngineFixture.h"

namespace music_test {
namespace {

using ClockTest = EngineTest;

TEST_F(ClockTest, LatencyAndQueueTimesFollowTheClockAndTheirSettings) {
    ASSERT_TRUE(os::Advance(100));
    REFERENCE_TIME now = 0, latency = 0, queue = 0;
    MUSIC_TIME mtNow = 0;
    perf->GetTime(&now, &mtNow);
    perf->GetLatencyTime(&latency);
    perf->GetQueueTime(&queue);
    EXPECT_EQ(now, 100 * kMs);
    EXPECT_EQ(latency, 120 * kMs);
    EXPECT_EQ(queue, 150 * kMs);
    // 100 ms at 120 BPM (no tempo known): 153.6 clocks.
    EXPECT_EQ(mtNow, 153);

    perf->SetBumperLength(0);
    perf->GetQueueTime(&queue);
    EXPECT_EQ(queue, latency);  // never earlier than the latency time
    out->m_latency = 40 * kMs;  // the output asks for more time
    perf->GetLatencyTime(&latency);
    EXPECT_EQ(latency, 140 * kMs);
    DWORD ms = 0;
    perf->SetPrepareTime(321);
    perf->GetPrepareTime(&ms);
    EXPECT_EQ(ms, 321u);
}

TEST_F(ClockTest, DefaultTempoIs120AndConversionsAreInverses) {
    EXPECT_EQ(RefOf(768), 500 * kMs);
    EXPECT_EQ(RefOf(3072), 2000 * kMs);
    EXPECT_EQ(MusicOf(500 * kMs), 768);
    EXPECT_EQ(MusicOf(500 * kMs - 1), 767);
    for (MUSIC_TIME mt : {0, 1, 767, 768, 12345, 1000000}) EXPECT_EQ(MusicOf(RefOf(mt)), mt) << mt;
    DMUS_TEMPO_PARAM tempo{0, 120.0};
    EXPECT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, nullptr, &tempo), DMUS_E_NOT_FOUND);
}

TEST_F(ClockTest, ConversionsReadTheTempoMapAsPreparedAndChangeNothing) {
    // One measure looping for ever, from 768: 120 BPM for its first half, 60 for
    // its second, three seconds a measure. Playing it prepares its tempo 1024
    // measures ahead. Past that a conversion answers from the map as prepared,
    // where the tempo entering measure 1024 (120) goes on, and prepares nothing.
    auto seg = MakeSegment(3072);
    auto tempo = com::MakeCom<music::CTempoTrack>();
    tempo->AddTempo(0, 120.0);
    tempo->AddTempo(1536, 60.0);
    seg->InsertTrack(tempo.Get(), 1);
    ASSERT_SUCCEEDED(seg->SetRepeats(DMUS_SEG_REPEAT_INFINITE));
    ASSERT_SUCCEEDED(Play(seg.Get(), 0, 768));
    constexpr MUSIC_TIME kMeasure = 3072;
    EXPECT_EQ(RefOf(768 + 10 * kMeasure), (500 + 10 * 3000) * kMs);
    EXPECT_EQ(RefOf(768 + 1000 * kMeasure + 1536), (500 + 1000 * 3000 + 1000) * kMs);
    const MUSIC_TIME far = 768 + 2000 * kMeasure;
    const REFERENCE_TIME asPrepared = (500 + 1024 * 3000 + 976 * 2000) * kMs;
    EXPECT_EQ(RefOf(far), asPrepared);
    EXPECT_EQ(MusicOf(asPrepared), far);
    DMUS_TEMPO_PARAM p{0, 0};
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, far + 1536, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 120.0);
    EXPECT_EQ(RefOf(far), asPrepared);  // asking did not prepare more
}

// A primary at 768 with 120 BPM from its start and 60 BPM from its beat 3.
class TempoMapTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        seg = MakeSegment(4 * 3072);
        auto tempo = com::MakeCom<music::CTempoTrack>();
        tempo->AddTempo(0, 120.0);
        tempo->AddTempo(1536, 60.0);
        seg->InsertTrack(tempo.Get(), 1);
        ASSERT_SUCCEEDED(Play(seg.Get(), 0, 768, &state));
    }
    ComPtr<music::CMusicSegment> seg;
    ComPtr<IDirectMusicSegmentState> state;
};

TEST_F(TempoMapTest, BothConversionsAcrossATempoChange) {
    struct Case {
        MUSIC_TIME mt;
        REFERENCE_TIME rt;
    } cases[] = {
        {0, 0},
        {768, 500 * kMs},
        {2304, 1500 * kMs},        // the change: 2304 clocks at 120
        {2304 + 768, 2500 * kMs},  // one beat at 60 is a second
        {2304 + 384, 2000 * kMs},
        {2304 + 1, 1500 * kMs + 13021},  // 1/768 s rounded up to the tick
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefOf(c.mt), c.rt) << c.mt;
        EXPECT_EQ(MusicOf(c.rt), c.mt) << c.mt;
    }
    EXPECT_EQ(MusicOf(2500 * kMs - 1), 2304 + 767);
    for (MUSIC_TIME mt = 2200; mt < 2400; ++mt) EXPECT_EQ(MusicOf(RefOf(mt)), mt) << mt;

    DMUS_TEMPO_PARAM p{0, 0};
    MUSIC_TIME next = 0;
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 2000, &next, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 120.0);
    EXPECT_EQ(p.mtTime, 768 - 2000);
    EXPECT_EQ(next, 304);
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 3000, &next, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 60.0);
    EXPECT_EQ(p.mtTime, 2304 - 3000);
}

TEST_F(TempoMapTest, AStoppedPrimaryTakesItsLaterTempoChangesWithIt) {
    // Playing the primary read its change at 2304 into the map.
    ASSERT_EQ(RefOf(2304 + 768) - RefOf(2304), 1000 * kMs);
    ASSERT_TRUE(os::AdvanceTo(RefOf(1000)));
    struct Case {
        const char* how;
        MUSIC_TIME stopAt;  // 0: now
    } cases[] = {{"at 2000", 2000}, {"now", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(perf->Stop(nullptr, state.Get(), c.stopAt, 0), S_OK);
        // The tempo in force when it stopped goes on: 120 BPM.
        EXPECT_EQ(RefOf(2304 + 768) - RefOf(2304), 500 * kMs);
        DMUS_TEMPO_PARAM p{0, 0};
        ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 3000, nullptr, &p), S_OK);
        EXPECT_EQ(p.dblTempo, 120.0);
    }
    // Times before the stop keep their values.
    EXPECT_EQ(RefOf(768), 500 * kMs);
}

TEST_F(TempoMapTest, StoppingThePrimaryKeepsWhereTheMasterTempoBegan) {
    // Double speed from the queue time (1612) at 1 s, then the primary stops now
    // (1536): committed times do not move, and its change at 2304 is gone.
    ASSERT_TRUE(os::Advance(1000));
    float factor = 2.0f;
    ASSERT_SUCCEEDED(perf->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    const MUSIC_TIME times[] = {1536, 1600, 1612, 2000};
    REFERENCE_TIME before[4];
    for (int i = 0; i < 4; ++i) before[i] = RefOf(times[i]);
    ASSERT_EQ(perf->Stop(nullptr, state.Get(), 0, 0), S_OK);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(RefOf(times[i]), before[i]) << times[i];
    EXPECT_EQ(RefOf(2304 + 768) - RefOf(2304), 250 * kMs);  // 120 BPM at double speed
}

TEST_F(TempoMapTest, ATempoSetBeforeTheMasterTempoBeganKeepsWhereItBegan) {
    // Double speed from the queue time (1612) at 1 s; then a controlling tempo
    // of 90 BPM from the latency time (1566): 90 up to 1612, twice 90 after.
    ASSERT_TRUE(os::Advance(1000));
    float factor = 2.0f;
    ASSERT_SUCCEEDED(perf->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    auto control = MakeSegment(1, 90.0);
    ASSERT_SUCCEEDED(Play(control.Get(), 0x8280, 0));
    ASSERT_EQ(LatencyMusic(), 1566);
    EXPECT_EQ(RefOf(1566), 10195313);               // 1566 clocks at 120, rounded up
    EXPECT_EQ(RefOf(1612) - RefOf(1566), 399306);   // 46 clocks at 90
    EXPECT_EQ(RefOf(2000) - RefOf(1612), 1684028);  // 388 clocks at 180
}

TEST_F(TempoMapTest, MasterTempoScalesFromTheQueueTimeOn) {
    // At 1 s the queue time is 1050 ms: music time 1612 at 120 BPM.
    ASSERT_TRUE(os::Advance(1000));
    const MUSIC_TIME from = 1612;
    ASSERT_EQ(MusicOf(1050 * kMs), from);
    REFERENCE_TIME beforeFrom = RefOf(from);
    float factor = 2.0f;
    ASSERT_SUCCEEDED(perf->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    float read = 0;
    ASSERT_SUCCEEDED(perf->GetGlobalParam(GUID_PerfMasterTempo, &read, sizeof read));
    EXPECT_EQ(read, 2.0f);
    // Times already committed do not move; later ones run twice as fast.
    EXPECT_EQ(RefOf(from), beforeFrom);
    EXPECT_EQ(RefOf(768), 500 * kMs);
    // 692 clocks at 240 effective BPM, rounded up to the tick.
    EXPECT_EQ(RefOf(2304) - RefOf(from), 2252605);
    EXPECT_EQ(RefOf(2304 + 768) - RefOf(2304), 5000 * kMs / 10);  // 60 BPM x 2: half a second
    EXPECT_EQ(MusicOf(RefOf(2304) + 2500 * kMs / 10), 2304 + 384);
    // The tempo parameter stays the music's own.
    DMUS_TEMPO_PARAM p{0, 0};
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 3000, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 60.0);
    float bad = 0.0f;
    EXPECT_EQ(perf->SetGlobalParam(GUID_PerfMasterTempo, &bad, sizeof bad), E_INVALIDARG);
}

TEST_F(TempoMapTest, TheMasterTempoGoesOnUnderANewPrimarysTempo) {
    float factor = 0.5f;
    ASSERT_SUCCEEDED(perf->SetGlobalParam(GUID_PerfMasterTempo, &factor, sizeof factor));
    auto next = MakeSegment(3072, 90.0);
    ASSERT_SUCCEEDED(Play(next.Get(), 0, 20000));
    // 90 BPM at half speed: a beat lasts 4/3 s.
    EXPECT_EQ(RefOf(20000 + 768) - RefOf(20000), 13333334);
    DMUS_TEMPO_PARAM p{0, 0};
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 20100, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 90.0);
    EXPECT_EQ(p.mtTime, -100);
}

TEST_F(TempoMapTest, AControllingSegmentOverridesTheTempoAndItLasts) {
    auto control = com::MakeCom<music::CMusicSegment>();
    auto tempo = com::MakeCom<music::CTempoTrack>();
    DMUS_TEMPO_PARAM p{0, 90.0};
    ASSERT_SUCCEEDED(tempo->SetParam(GUID_TempoParam, 0, &p));
    control->InsertTrack(tempo.Get(), 0xFFFFFFFF);
    ASSERT_SUCCEEDED(Play(control.Get(), 0x8280, 1536));
    // From 1536 at 90 BPM: the primary's own change at 2304 is overridden
    // while the control plays (one clock) and comes back at 2304 after it.
    EXPECT_EQ(RefOf(1536), 1000 * kMs);
    EXPECT_EQ(RefOf(1536 + 768) - RefOf(1536), 6666667);  // one beat at 90, rounded up
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 2000, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 90.0);
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 2400, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 60.0);
}

}  // namespace
}  // namespace music_test
