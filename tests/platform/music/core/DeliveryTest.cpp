// What reaches the output when a note ends where the next begins, when stops and
// replacements meet messages not yet delivered, and when work is due before the
// engine's next cycle.
#include <ostream>

#include "EngineFixture.h"
#include "platform/music/files/SegmentFile.h"

namespace music_test {
namespace {

using DeliveryTest = EngineTest;

// One block of the synthesizer at 44.1 kHz, in reference time.
constexpr REFERENCE_TIME kBlock = 64 * 10'000'000LL / 44100;

std::size_t IndexOf(const std::vector<OutEvent>& events, const std::string& what,
                    REFERENCE_TIME rt) {
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].what == what && events[i].rt == rt) return i;
    return events.size();
}

TEST_F(DeliveryTest, TheReleaseOfAnEndingNoteReachesTheOutputBeforeTheStrikeThatBeginsWithIt) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(3072, 0, &seq);
    // Short notes: the second note is queued before the first one's release.
    for (int i = 0; i < 4; ++i) seq->AddNote(i * 96, 0, 60, 100, 96);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::Advance(3000));
    const auto events = out->Events();
    for (int i = 1; i < 4; ++i) {
        const REFERENCE_TIME at = RefOf(768 + i * 96);
        const std::size_t off = IndexOf(events, "off", at), on = IndexOf(events, "on", at);
        ASSERT_LT(on, events.size()) << i;
        EXPECT_LT(off, on) << "note " << i;
    }
}

TEST_F(DeliveryTest, AStopRequestedBeforeItsNotesAreDeliveredEndsThemAtTheStopTime) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(6144, 0, &seq);
    seq->AddNote(768, 0, 60, 100, 3072);  // prepared, not yet with the output
    seq->AddNote(1536, 0, 62, 100, 768);  // starts at the stop time: never sounds
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &state), S_OK);
    ASSERT_TRUE(os::Advance(20));
    ASSERT_TRUE(out->Events("on").empty());
    ASSERT_EQ(perf->Stop(nullptr, state.Get(), 768 + 1536, 0), S_OK);
    ASSERT_TRUE(os::Advance(5000));
    auto ons = out->Events("on");
    ASSERT_EQ(ons.size(), 1u);
    auto offs = out->Events("off");
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].rt, RefOf(768 + 1536));
}

struct Replacement {
    std::string name;
    DWORD flags;
    bool cuts;  // what the replaced state already delivered ends at the new start
};

void PrintTo(const Replacement& r, std::ostream* os) {
    *os << r.name;
}

class ReplacedState : public EngineTest, public ::testing::WithParamInterface<Replacement> {};

// Without NOINVALIDATE the state replaced ends where the new one starts; with
// it, what it sounds before then rings to its own end. What it would have
// started from the new start on never sounds either way.
TEST_P(ReplacedState, EndsWhereTheNewStateStartsOrRingsOnWithoutInvalidation) {
    ComPtr<music::CSeqTrack> seq;
    auto first = MakeSegment(6144, 0, &seq);
    seq->AddNote(0, 0, 60, 100, 6000);
    seq->AddNote(768, 0, 64, 100, 6000);   // not yet delivered at the replacement
    seq->AddNote(1536, 0, 67, 100, 6000);  // due at the new start
    ComPtr<IDirectMusicSegmentState> a;
    ASSERT_EQ(Play(first.Get(), DMUS_SEGF_SECONDARY, 768, &a), S_OK);
    ASSERT_TRUE(os::Advance(100));
    auto second = MakeSegment(768);
    const MUSIC_TIME at = 768 + 1536;
    ASSERT_EQ(Play(second.Get(), DMUS_SEGF_SECONDARY | GetParam().flags, at, nullptr, a.Get()),
              S_OK);
    ASSERT_TRUE(os::Advance(8000));
    ASSERT_EQ(out->Events("on").size(), 2u);
    auto offs = out->Events("off");
    ASSERT_EQ(offs.size(), 2u);
    for (const auto& off : offs) {
        const MUSIC_TIME own = (off.a == 60 ? 768 : 1536) + 6000;
        EXPECT_EQ(off.rt, RefOf(GetParam().cuts ? at : own)) << off.a;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ReplacedState,
    ::testing::Values(Replacement{"Invalidating", 0, true},
                      Replacement{"NoInvalidate", DMUS_SEGF_NOINVALIDATE, false}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return info.param.name; });

TEST_P(ReplacedState, LoopCopiesOfAWaveSoundOneAtATimeOrOverlapWithoutInvalidation) {
    music::SegmentFileData data;
    data.kind = music::SegmentFileData::Kind::Wave;
    data.wave.channels = 1;
    data.wave.sampleRate = 44100;
    data.wave.frames = 44100 * 2;
    data.wave.samples.assign(data.wave.frames, 0.25f);
    auto wave = com::MakeCom<music::CMusicSegment>();
    ASSERT_EQ(wave->LoadFrom(data), S_OK);
    // Each copy is queued a beat after the one before, replacing it.
    ComPtr<IDirectMusicSegmentState> previous;
    for (int i = 0; i < 3; ++i) {
        ComPtr<IDirectMusicSegmentState> copy;
        ASSERT_EQ(Play(wave.Get(), DMUS_SEGF_SECONDARY | GetParam().flags, 768 + i * 768, &copy,
                       previous.Get()),
                  S_OK);
        previous = copy;
    }
    ASSERT_TRUE(os::Advance(5000));
    auto starts = out->Events("wave");
    ASSERT_EQ(starts.size(), 3u);
    auto stops = out->Events("wavestop");
    for (int i = 0; i < 3; ++i) {
        // Where the voice ends: its length as given, or a stop sent after it.
        REFERENCE_TIME end = starts[i].rt + starts[i].c * kMs;
        for (const auto& s : stops)
            if (s.a == starts[i].a) end = std::min(end, s.rt);
        const REFERENCE_TIME expected = i < 2 && GetParam().cuts
                                            ? RefOf(768 + (i + 1) * 768)
                                            : RefOf(768 + i * 768) + 2000 * kMs;
        EXPECT_EQ(end, expected) << "copy " << i;
    }
}

// Between two cycles of the engine, a start at once and a stop now reach the
// output in time for the latency time, not at the next cycle.
TEST_F(DeliveryTest, AStartAtOnceAndAStopNowLandWithinABlockOfTheLatencyTime) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(6144, 0, &seq);
    seq->AddNote(0, 0, 60, 100, 6000);
    ASSERT_TRUE(os::AdvanceTo(os::ClockNow() + 1002 * kMs + 3 * kMs / 10));
    REFERENCE_TIME latency = 0;
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_SUCCEEDED(perf->GetLatencyTime(&latency));
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 0, &state), S_OK);
    ASSERT_TRUE(os::AdvanceBy(kMs / 10));
    auto ons = out->Events("on");
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_GE(ons[0].rt, latency);
    EXPECT_LE(ons[0].rt - latency, kBlock);
    ASSERT_TRUE(os::AdvanceBy(500 * kMs + 17 * kMs / 10));
    ASSERT_SUCCEEDED(perf->GetLatencyTime(&latency));
    ASSERT_EQ(perf->StopEx(state.Get(), 0, 0), S_OK);
    ASSERT_TRUE(os::AdvanceBy(kMs / 10));
    auto offs = out->Events("off");
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_GE(offs[0].rt, latency);
    EXPECT_LE(offs[0].rt - latency, kBlock);
}

}  // namespace
}  // namespace music_test
