// Starting, replacing, looping and stopping segment states, with exact times.
#include <atomic>
#include <thread>

#include "EngineFixture.h"

namespace music_test {
namespace {

// Plays segments whose notes encode their own position and compares the result with times worked
// out by hand. The playing tests queue states through Play, move the clock with os::Advance or
// os::AdvanceTo, then ask IsPlaying and read the message log or the recorded output events. At the
// tempo used here 1536 clocks last one second, so 768 is 500 ms and a Counter segment runs for
// 2000 ms. Because the tests drive the clock themselves, start and end bounds can be checked to a
// single time unit.
class SegmentPlayTest : public EngineTest {
protected:
    // Length 3072, a note every 384 clocks: note value 60 + position / 384.
    ComPtr<music::CMusicSegment> Counter() {
        ComPtr<music::CSeqTrack> seq;
        auto seg = MakeSegment(3072, 0, &seq);
        // The last argument is the note's length in clocks. 100 is shorter than the 384 between
        // notes, so a note has ended before the next begins and neighbours never overlap within
        // one state.
        for (int i = 0; i < 8; ++i) seq->AddNote(i * 384, 0, static_cast<BYTE>(60 + i), 100, 100);
        return seg;
    }
    // Reads the log in its own order without telling states apart, so a test that plays several
    // note-carrying segments gets their values mixed.
    std::vector<int> NoteValues() {
        std::vector<int> v;
        for (const auto& m : log.Messages(DMUS_PMSGT_NOTE)) v.push_back(m.a);
        return v;
    }
    // The null segment leaves only the state to be asked about. S_OK covers a state that is cued
    // but not yet sounding, S_FALSE one that has ended or was stopped.
    HRESULT Playing(IDirectMusicSegmentState* s) { return perf->IsPlaying(nullptr, s); }
};

TEST_F(SegmentPlayTest, AHostThreadAsksAndConfiguresAStateWhileItPlays) {
    // The driver plays; another thread reads the seek position and sets the
    // track's play flag over and over. The seek only moves forward through
    // the segment, and every note plays once.
    auto seg = Counter();
    ComPtr<IDirectMusicSegmentState> state;
    // Start 768 is 500 ms and the length 2000 ms, so the 2500 ms advanced below reach exactly the
    // end of the segment.
    ASSERT_EQ(Play(seg.Get(), 0, 768, &state), S_OK);
    ComPtr<IDirectMusicSegmentState8> state8;
    ASSERT_SUCCEEDED(
        state->QueryInterface(IID_IDirectMusicSegmentState8, state8.ReleaseAndGetVoidAddress()));
    // Both atomics are shared with the host thread: done tells it to leave its loop, and backwards
    // carries its count back.
    std::atomic<bool> done{false};
    std::atomic<int> backwards{0};
    std::thread host([&] {
        MUSIC_TIME last = 0;
        while (!done.load()) {
            // Starting from -1 makes a GetSeek that writes nothing count as a backward step, since
            // last is never below 0 before the first reading.
            MUSIC_TIME seek = -1;
            state->GetSeek(&seek);
            if (seek < last || seek > 3072) ++backwards;
            last = seek;
            // The play flag is among the flags to turn on and none are to be turned off, so
            // however often this runs the list of notes must stay complete.
            state8->SetTrackConfig(GUID_NULL, 1, 0, DMUS_TRACKCONFIG_PLAY_ENABLED, 0);
        }
    });
    // Small steps give the host thread many chances to run between and during the engine's work;
    // one large step would leave far fewer points at which the two can meet.
    for (int ms = 0; ms < 2500; ms += 5) ASSERT_TRUE(os::Advance(5));
    done = true;
    host.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(NoteValues(), (std::vector<int>{60, 61, 62, 63, 64, 65, 66, 67}));
}

TEST_F(SegmentPlayTest, StartTimesBeforeTheEarliestAreRefusedWithoutAState) {
    ASSERT_TRUE(os::Advance(100));
    // Latency time 120 ms is clock 184, queue time 150 ms clock 230.
    ASSERT_EQ(LatencyMusic(), 184);
    ASSERT_EQ(QueueMusic(), 230);
    // A primary may start no earlier than the queue time and a secondary no earlier than the
    // latency time. Start 229 shows the difference: refused with flags 0, where the bound is 230,
    // but accepted as a secondary, where it is 184. The clock stands still during the loop, so
    // both bounds hold for each row.
    struct Case {
        DWORD flags;
        LONGLONG start;
        bool ok;
    } cases[] = {
        {0, 230, true},
        {0, 229, false},
        {DMUS_SEGF_SECONDARY, 184, true},
        {DMUS_SEGF_SECONDARY, 183, false},
        {DMUS_SEGF_SECONDARY, 229, true},
        {0x280, 184, true},
        {0x8280, 100, false},
    };
    auto seg = Counter();
    for (const Case& c : cases) {
        ComPtr<IDirectMusicSegmentState> state;
        HRESULT hr = Play(seg.Get(), c.flags, c.start, &state);
        if (c.ok) {
            ASSERT_EQ(hr, S_OK) << c.start;
            MUSIC_TIME start = 0;
            state->GetStartTime(&start);
            EXPECT_EQ(start, c.start);
        } else {
            EXPECT_EQ(hr, DMUS_E_TIME_PAST) << c.start;
            // A refused start must leave the caller's state pointer null, so that it cannot be
            // mistaken for a queued state.
            EXPECT_FALSE(state) << c.start;
        }
    }
    // Start 0: as soon as allowed.
    ComPtr<IDirectMusicSegmentState> primary, secondary;
    ASSERT_EQ(Play(seg.Get(), 0, 0, &primary), S_OK);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 0, &secondary), S_OK);
    MUSIC_TIME t = 0;
    primary->GetStartTime(&t);
    EXPECT_EQ(t, 230);
    secondary->GetStartTime(&t);
    EXPECT_EQ(t, 184);
}

TEST_F(SegmentPlayTest, ACuedStateIsPlayingAndSoundsAtItsTime) {
    auto seg = Counter();
    ComPtr<IDirectMusicSegmentState> state;
    // Start 3072 is 2000 ms, and the end at 6144 is 4000 ms.
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 3072, &state), S_OK);
    EXPECT_EQ(Playing(state.Get()), S_OK);  // cued for later counts
    // At 1000 ms the first note is still 950 ms away from being handed to the output, so nothing
    // may have arrived.
    ASSERT_TRUE(os::Advance(1000));
    EXPECT_TRUE(out->Events("on").empty());
    EXPECT_EQ(Playing(state.Get()), S_OK);
    // One reference time unit before the end the state must still count as playing; the next step
    // of 1 ms carries the clock past the end.
    ASSERT_TRUE(os::AdvanceTo(RefOf(3072 + 3072) - 1));
    EXPECT_EQ(Playing(state.Get()), S_OK);
    auto ons = out->Events("on");
    ASSERT_EQ(ons.size(), 8u);
    // The first note leaves at the queue time of its own time (2 s - 50 ms).
    EXPECT_EQ(ons[0].rt, 2000 * kMs);
    EXPECT_EQ(ons[0].arrivedAt, 1950 * kMs);
    EXPECT_EQ(ons[7].rt, RefOf(3072 + 7 * 384));
    ASSERT_TRUE(os::Advance(1));
    EXPECT_EQ(Playing(state.Get()), S_FALSE);
    // Each note-off at the end of its note.
    ASSERT_TRUE(os::Advance(500));
    auto offs = out->Events("off");
    ASSERT_EQ(offs.size(), 8u);
    EXPECT_EQ(offs[0].rt, RefOf(3072 + 100));
}

TEST_F(SegmentPlayTest, AWholeCloneAndItsOriginalKeepTheirOwnNotes) {
    // A program clones a file's segment for every region playing it; the clone shares
    // the notes until either side adds one.
    ComPtr<music::CSeqTrack> seq;
    auto original = MakeSegment(3072, 0, &seq);
    for (int i = 0; i < 4; ++i) seq->AddNote(i * 384, 0, static_cast<BYTE>(60 + i), 100, 100);
    auto cloneOf = [](IDirectMusicSegment* s) {
        ComPtr<IDirectMusicSegment> c;
        EXPECT_EQ(s->Clone(0, 0, c.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IDirectMusicTrack> t;
        EXPECT_EQ(
            c->GetTrack(CLSID_DirectMusicSeqTrack, 0xFFFFFFFFu, 0, t.ReleaseAndGetAddressOf()),
            S_OK);
        return ComPtr<music::CSeqTrack>(static_cast<music::CSeqTrack*>(t.Get()));
    };
    auto values = [](const ComPtr<music::CSeqTrack>& t) {
        std::vector<int> v;
        for (const auto& e : t->Events()) v.push_back(e.a);
        return v;
    };
    auto clone = cloneOf(original.Get());
    auto second = cloneOf(original.Get());
    seq->AddNote(1536, 0, 70, 100, 100);
    clone->AddNote(0, 0, 50, 100, 100);
    EXPECT_EQ(values(seq), (std::vector<int>{60, 61, 62, 63, 70}));
    EXPECT_EQ(values(clone), (std::vector<int>{60, 50, 61, 62, 63}));
    EXPECT_EQ(values(second), (std::vector<int>{60, 61, 62, 63}));
    // A part of a segment is a copy of its own, from the part's start.
    ComPtr<IDirectMusicSegment> part;
    ASSERT_EQ(original->Clone(384, 1152, part.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(
        Play(static_cast<music::CMusicSegment*>(part.Get()), DMUS_SEGF_SECONDARY, 768, &state),
        S_OK);
    ASSERT_TRUE(os::Advance(4000));
    EXPECT_EQ(NoteValues(), (std::vector<int>{61, 62}));
}

TEST_F(SegmentPlayTest, TheReplacedStateStopsWhereTheNewOneStarts) {
    auto a = Counter();
    auto b = Counter();
    ComPtr<IDirectMusicSegmentState> sa, sb;
    ASSERT_EQ(Play(a.Get(), DMUS_SEGF_SECONDARY, 768, &sa), S_OK);
    // Both states are secondaries, which can sound together, so it is the last argument that names
    // the state to be replaced. Time 1768 is position 1000 in a, and the note at position 1152
    // would fall on 1920 and must not sound.
    ASSERT_EQ(Play(b.Get(), DMUS_SEGF_SECONDARY, 768 + 1000, &sb, sa.Get()), S_OK);
    ASSERT_TRUE(os::Advance(4000));
    // a: positions 0, 384, 768 (before 1000); b: all eight.
    std::vector<MUSIC_TIME> times = NoteOnTimes();
    std::vector<MUSIC_TIME> expected = {768, 1152, 1536};
    for (int i = 0; i < 8; ++i) expected.push_back(1768 + i * 384);
    EXPECT_EQ(times, expected);
    EXPECT_EQ(Playing(sa.Get()), S_FALSE);
}

TEST_F(SegmentPlayTest, APrimaryReplacesTheRunningPrimaryAtItsStart) {
    auto p1 = Counter();
    auto p2 = Counter();
    ComPtr<IDirectMusicSegmentState> s1, s2;
    ASSERT_EQ(Play(p1.Get(), 0, 768, &s1), S_OK);
    // No state is named for replacement here: being primary is enough. The note of p1 at position
    // 768 falls exactly on 1536 and must be missing, because the old state ends just before the
    // time at which the new one starts.
    ASSERT_EQ(Play(p2.Get(), 0, 1536, &s2), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(1536)));
    EXPECT_EQ(Playing(s1.Get()), S_FALSE);
    EXPECT_EQ(Playing(s2.Get()), S_OK);
    IDirectMusicSegmentState* current = nullptr;
    ASSERT_EQ(perf->GetSegmentState(&current, 2000), S_OK);
    EXPECT_EQ(current, s2.Get());
    // GetSegmentState hands out a reference that the caller owns, and the raw pointer does not
    // give it back by itself.
    current->Release();
    ASSERT_TRUE(os::Advance(3000));
    std::vector<MUSIC_TIME> expected = {768, 1152};
    for (int i = 0; i < 8; ++i) expected.push_back(1536 + i * 384);
    EXPECT_EQ(NoteOnTimes(), expected);
}

// The played length is the part after the start point plus one loop length for each repeat that is
// reached. With repeats 1, loop 768 to 1536 and start point 1152 that is 3072 - 1152 + 768 = 2688.
// From start point 2000 the loop end is already behind, so the three repeats add nothing and 1072
// remain. Loop points 0 and 0 stand for the whole segment, so one repeat gives 6144.
struct LoopCase {
    DWORD repeats;
    MUSIC_TIME loopStart, loopEnd, startPoint;
    MUSIC_TIME playedLength;
    std::vector<int> notes;  // positions / 384 in the order played
};

// Adds the case parameter to the fixture, so Counter and NoteValues are available to each case.
class LoopTest : public SegmentPlayTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(LoopTest, LoopPointsAndRepeatsGiveThePlayedLength) {
    const LoopCase& c = GetParam();
    auto seg = Counter();
    ASSERT_EQ(seg->SetLoopPoints(c.loopStart, c.loopEnd), S_OK);
    ASSERT_EQ(seg->SetRepeats(c.repeats), S_OK);
    ASSERT_EQ(seg->SetStartPoint(c.startPoint), S_OK);
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(Play(seg.Get(), 0, 768, &state), S_OK);
    // Changes after the start do not reach the state.
    seg->SetRepeats(0);
    seg->SetLoopPoints(0, 0);
    MUSIC_TIME sp = -1;
    state->GetStartPoint(&sp);
    EXPECT_EQ(sp, c.startPoint);
    // Together the two checks pin the end exactly: still playing one unit before it, no longer
    // playing on it.
    ASSERT_TRUE(os::AdvanceTo(RefOf(768 + c.playedLength) - 1));
    EXPECT_EQ(Playing(state.Get()), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(768 + c.playedLength)));
    EXPECT_EQ(Playing(state.Get()), S_FALSE);
    // Running on for another second lets a surplus repeat show up as extra notes in the list.
    ASSERT_TRUE(os::Advance(1000));
    std::vector<int> notes;
    // Counter numbers its notes from 60, so subtracting 60 gives position / 384, the form used in
    // the table.
    for (int v : NoteValues()) notes.push_back(v - 60);
    EXPECT_EQ(notes, c.notes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopTest,
    ::testing::Values(LoopCase{0, 0, 0, 0, 3072, {0, 1, 2, 3, 4, 5, 6, 7}},
                      LoopCase{1, 0, 0, 0, 6144, {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}},
                      LoopCase{2, 768, 1536, 0, 4608, {0, 1, 2, 3, 2, 3, 2, 3, 4, 5, 6, 7}},
                      LoopCase{1, 768, 1536, 1152, 2688, {3, 2, 3, 4, 5, 6, 7}},
                      LoopCase{3, 768, 1536, 2000, 1072, {6, 7}},
                      LoopCase{0, 768, 1536, 384, 2688, {1, 2, 3, 4, 5, 6, 7}},
                      // Starting on the loop end with repeats left loops back at once,
                      // as the segment's own playing would at that point.
                      LoopCase{2, 768, 1536, 1536, 3072, {2, 3, 2, 3, 4, 5, 6, 7}}),
    [](const ::testing::TestParamInfo<LoopCase>& info) {
        // Names may hold only letters, digits and underscores and must differ within the suite.
        // The third case becomes repeats2_loop768to1536_from0.
        const LoopCase& c = info.param;
        const std::string loop = c.loopStart == c.loopEnd ? "whole"
                                                          : "loop" + std::to_string(c.loopStart) +
                                                                "to" + std::to_string(c.loopEnd);
        return "repeats" + std::to_string(c.repeats) + "_" + loop + "_from" +
               std::to_string(c.startPoint);
    });

TEST_F(SegmentPlayTest, SegmentValuesAreCheckedAgainstTheLength) {
    auto seg = Counter();
    // A start point must lie inside the segment, from 0 to length - 1, while a loop end may equal
    // the length because it is the first clock after the loop.
    EXPECT_EQ(seg->SetStartPoint(3072), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(seg->SetStartPoint(-1), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(seg->SetStartPoint(3071), S_OK);
    EXPECT_EQ(seg->SetLoopPoints(0, 3073), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(seg->SetLoopPoints(1000, 1000), DMUS_E_OUT_OF_RANGE);
    EXPECT_EQ(seg->SetLoopPoints(1000, 3072), S_OK);
    // An empty loop is refused at 1000 but accepted at 0 and 0, the pair that clears the loop
    // points.
    EXPECT_EQ(seg->SetLoopPoints(0, 0), S_OK);
    EXPECT_EQ(seg->SetLength(0), E_INVALIDARG);
    // Starting from 1 shows that GetLoopPoints really writes both zeros.
    MUSIC_TIME a = 1, b = 1;
    seg->GetLoopPoints(&a, &b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST_F(SegmentPlayTest, StopNowAtATimeAndEverything) {
    auto seg = Counter();
    ComPtr<IDirectMusicSegmentState> s1, s2, s3;
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &s1), S_OK);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &s2), S_OK);
    ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, 768, &s3), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(1000)));
    // Stop time 0 means now, so no clock step is needed before the state reports that it has
    // ended.
    ASSERT_EQ(perf->Stop(nullptr, s1.Get(), 0, 0), S_OK);
    EXPECT_EQ(Playing(s1.Get()), S_FALSE);  // at once
    ASSERT_EQ(perf->Stop(nullptr, s2.Get(), 1536, 0), S_OK);
    EXPECT_EQ(Playing(s2.Get()), S_OK);  // until then
    ASSERT_TRUE(os::AdvanceTo(RefOf(1536)));
    EXPECT_EQ(Playing(s2.Get()), S_FALSE);
    EXPECT_EQ(Playing(s3.Get()), S_OK);
    // Asked by segment instead of by state, the answer is S_OK as long as one of its states plays,
    // which here is s3 alone.
    EXPECT_EQ(perf->IsPlaying(seg.Get(), nullptr), S_OK);
    ASSERT_EQ(perf->StopEx(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Playing(s3.Get()), S_FALSE);
    EXPECT_EQ(perf->IsPlaying(seg.Get(), nullptr), S_FALSE);
    // Notes still sounding were ended; none started after its state stopped.
    ASSERT_TRUE(os::Advance(3000));
    EXPECT_EQ(out->Events("on").size(), out->Events("off").size());
    // The stop of everything falls at 1536, so a note at that time may already be on its way, but
    // the next one at 1920 must not appear.
    for (const auto& m : log.Messages(DMUS_PMSGT_NOTE)) EXPECT_LT(m.mtTime, 1536 + 384);
}

// A busy queue: states start and stop all the while, as beams do. Each stop
// takes its state's queued notes out from among everyone else's; every other
// note still comes, each before its time, and none of a state after its stop.
TEST_F(SegmentPlayTest, StopsInABusyQueueLeaveEveryOtherNoteOnTime) {
    ComPtr<music::CSeqTrack> seq;
    auto seg = MakeSegment(1536, 0, &seq);
    for (int i = 0; i < 64; ++i)  // a note every 24 clocks, on four channels
        seq->AddNote(i * 24, static_cast<DWORD>(i % 4), static_cast<BYTE>(40 + i), 100, 30);
    struct Started {
        ComPtr<IDirectMusicSegmentState> state;
        MUSIC_TIME start;
        MUSIC_TIME stop;  // 0: plays out
    };
    std::vector<Started> states;
    for (int round = 0; round < 12; ++round) {
        const MUSIC_TIME start = QueueMusic() + 40 + (round % 3) * 7;
        for (int k = 0; k < 3; ++k) {
            Started st{nullptr, start + k * 11, 0};
            ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, st.start, &st.state), S_OK);
            states.push_back(st);
        }
        ASSERT_TRUE(os::Advance(60));
        // Stop one of the older states now and another at a later time.
        Started& now = states[states.size() - 3 - (round % 2)];
        if (!now.stop) {
            // What is due by the queue time is with the output already, and sounds.
            now.stop = std::max(now.start, QueueMusic());
            ASSERT_EQ(perf->Stop(nullptr, now.state.Get(), 0, 0), S_OK);
        }
        Started& later = states[states.size() - 1];
        later.stop = QueueMusic() + 200 + round * 13;
        ASSERT_EQ(perf->Stop(nullptr, later.state.Get(), later.stop, 0), S_OK);
    }
    ASSERT_TRUE(os::Advance(3000));
    // The notes each state should have played, by its start and stop.
    std::size_t expected = 0;
    for (const Started& st : states)
        for (int i = 0; i < 64; ++i)
            if (!st.stop || st.start + i * 24 < st.stop) ++expected;
    const auto ons = out->Events("on");
    EXPECT_EQ(ons.size(), expected);
    // Each handed over exactly at its queue time: one stuck behind a later
    // entry would come late.
    const REFERENCE_TIME lead = kLatency + kBumperMs * kMs;
    int late = 0;
    for (const auto& e : ons) late += e.arrivedAt != e.rt - lead;
    EXPECT_EQ(late, 0);
    EXPECT_EQ(out->Events("off").size(), ons.size());
}

// Notes and waves already handed to the output (due within the bumper) for
// times after the stop must not be ended before they begin.
TEST_F(SegmentPlayTest, AStopNeverEndsANoteOrWaveBeforeItsStart) {
    struct Case {
        const char* name;
        bool now;  // Stop at time 0, else at the first note's time
    } cases[] = {{"now", true}, {"at", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<music::CSeqTrack> seq;
        auto seg = MakeSegment(3072, 0, &seq);
        seq->AddNote(0, 1, 60, 100, 200);
        // 20 clocks are about 13 ms, close enough that both notes are handed over ahead of time
        // and far enough that a stop can fall between them.
        seq->AddNote(20, 1, 62, 100, 200);  // about 13 ms later
        // Taken from the current queue time because the clock has moved on when the second case
        // runs.
        MUSIC_TIME at = QueueMusic() + 768;
        ComPtr<IDirectMusicSegmentState> state;
        ASSERT_EQ(Play(seg.Get(), DMUS_SEGF_SECONDARY, at, &state), S_OK);
        // Both note-ons are with the output once the queue time passed the second.
        ASSERT_TRUE(os::AdvanceTo(RefOf(at + 20) - 50 * kMs));
        // Counted before the stop, so the check further down asks for one note-off for each
        // note-on that was already handed over.
        std::size_t ons = out->Events("on").size();
        if (c.now) {
            // With 20 ms of latency, 15 ms before the first note puts the latency time 5 ms after
            // that note's start and about 8 ms before the second's. An end placed at the latency
            // time would therefore come too early for the second note.
            ASSERT_TRUE(os::AdvanceTo(RefOf(at) - 15 * kMs));
            ASSERT_EQ(perf->Stop(nullptr, state.Get(), 0, 0), S_OK);
        } else {
            ASSERT_EQ(perf->Stop(nullptr, state.Get(), at, 0), S_OK);
        }
        ASSERT_TRUE(os::Advance(1000));
        auto all = out->Events();
        // Indexed by note value; it keeps the latest start seen, which a later note-off of the
        // same value must not precede.
        REFERENCE_TIME lastOn[128] = {};
        int offs = 0;
        for (const auto& e : all) {
            if (e.what == "on") lastOn[e.a] = e.rt;
            if (e.what == "off") {
                ++offs;
                EXPECT_GE(e.rt, lastOn[e.a]) << "note " << e.a;
            }
        }
        EXPECT_EQ(static_cast<std::size_t>(offs), ons);
        EXPECT_EQ(perf->IsPlaying(nullptr, state.Get()), S_FALSE);
        // A fresh output keeps the events of the first case out of the counts of the second. It
        // must be set on the default path as well as in the fixture, or the test would read an
        // output that nobody plays to.
        out = com::MakeCom<CRecordingOutput>(kLatency);
        ComPtr<IDirectMusicAudioPath> path;
        ASSERT_SUCCEEDED(perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf()));
        dynamic_cast<music::CAudioPath*>(path.Get())->SetOutput(out.Get());
    }
}

TEST_F(SegmentPlayTest, ANewPrimaryCutsSoundingNotesUnlessNoInvalidate) {
    for (DWORD extra : {0u, DMUS_SEGF_NOINVALIDATE}) {
        log.Clear();
        ComPtr<music::CSeqTrack> seq;
        auto pad = MakeSegment(3072, 0, &seq);
        // The pad is a secondary, so the new primary does not replace its state. Its note lasts
        // 3000 clocks, almost 2 seconds, and still sounds when the primary starts.
        seq->AddNote(0, 1, 50, 100, 3000);
        MUSIC_TIME at = QueueMusic() + 100;
        ASSERT_EQ(Play(pad.Get(), DMUS_SEGF_SECONDARY, at), S_OK);
        ASSERT_TRUE(os::Advance(300));
        auto empty = MakeSegment(768);
        MUSIC_TIME cut = QueueMusic() + 10;
        ASSERT_EQ(Play(empty.Get(), extra, cut), S_OK);
        // The output keeps its events across both rounds of the loop, so only the growth since
        // this point belongs to the current one.
        std::size_t before = out->Events("off").size();
        ASSERT_TRUE(os::Advance(4000));
        auto offs = out->Events("off");
        ASSERT_EQ(offs.size(), before + 1);
        // Without the flag the note ends where the primary starts; with it the note keeps its full
        // length of 3000.
        REFERENCE_TIME expected = extra ? RefOf(at + 3000) : RefOf(cut);
        EXPECT_EQ(offs.back().rt, expected) << extra;
    }
}

TEST_F(SegmentPlayTest, AnInvalidatedSecondaryGoesOnOnceFromTheNewStart) {
    auto layer = Counter();
    ASSERT_EQ(Play(layer.Get(), DMUS_SEGF_SECONDARY, 768), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(768 + 500)));
    // Prepared well beyond 2000 by now; the new primary throws that away.
    auto primary = MakeSegment(768);
    // The layer's notes at 768, 1152 and 1536 lie before the new start at 1768, and the one at
    // 1920 lies after it. That note and the later ones have to be produced again, each once and at
    // its old time, with no early note repeated.
    ASSERT_EQ(Play(primary.Get(), 0, 768 + 1000), S_OK);
    ASSERT_TRUE(os::Advance(3000));
    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<int> notes;
    // The primary has no notes, so every value in the log comes from the layer.
    for (int v : NoteValues()) notes.push_back(v - 60);
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(NoteOnTimes().back(), 768 + 7 * 384);
}

}  // namespace
}  // namespace music_test
