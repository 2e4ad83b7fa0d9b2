// Beams on the simulated clock: trigger timing, what each trigger type does on
// break, release and work, and the mends of the beam engine.
#include <cmath>
#include <cstdint>

#include "engine/Beam.h"
#include "engine/Song.h"
#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DSoundBuffer.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/engine/PlayFixture.h"

namespace playtest {
namespace {

// At 120 BPM a quarter lasts 500 ms, so 1 ms is 1.536 clocks. A bar is four quarters, 3072 clocks.
constexpr MUSIC_TIME kQuarter = 768;

class BeamPlay : public PlayTest {
protected:
    // One beam "B" with a four-bar file in its region "Default", at trigger 0.
    CBeam& OneBeam(const std::string& attributes, int bars = 4) {
        // The file must exist before the program that names it is loaded. Each call replaces the
        // fixture's program, so a beam reference from an earlier call is no longer valid.
        WriteMidi("a.mid", bars);
        Load(Beams({BeamXml("ID=\"1\" Name=\"B\" " + attributes, {{"Default", "a.mid"}})}) +
             Assign({{0, 1}}));
        return BeamNamed("B");
    }
    void Configure(CBeam& b, void (*set)(BeamConfig&)) {
        BeamConfig cfg;
        b.GetBeamConfig(&cfg);
        set(cfg);
        b.SetBeamConfig(&cfg);
    }
};

// The grid step is 3072 divided by the rate: rate 4 gives 768, and rate 8 as a triplet gives 384 *
// 2 / 3 = 256, so 1000 moves up to 4 * 256 = 1024. Start/stop rounds up and keeps a time already
// on the grid. Looped takes the nearest point: 1152 is 384 past 768, exactly half, and goes down,
// while 1200 goes up.
TEST_F(BeamPlay, StartAndStopTimesFollowTheGrid) {
    CBeam& b = OneBeam("Trigger=\"StartStop\"");
    struct Case {
        const char* what;
        LONG trigger;
        DWORD startRate;
        bool triplet;
        // True for a release, which checks the stop time. A pause release on the grid still waits
        // a full quarter, 1536 to 2304, while a momentary stop takes effect at the release itself.
        bool stop;
        MUSIC_TIME at, expected;
    } cases[] = {
        {"break before a quarter", TriggerStartStop, 4, false, false, 1000, 1536},
        {"break on a quarter", TriggerStartStop, 4, false, false, 1536, 1536},
        {"looped, nearest point in the past", TriggerLooped, 4, false, false, 1000, 768},
        {"looped, exactly half way", TriggerLooped, 4, false, false, 1152, 768},
        {"looped, past half way", TriggerLooped, 4, false, false, 1200, 1536},
        {"momentary pause release", TriggerMomentaryPause, 4, false, true, 1000, 1536},
        {"momentary pause release on the grid", TriggerMomentaryPause, 4, false, true, 1536, 2304},
        {"momentary stop release", TriggerMomentaryStop, 4, false, true, 1000, 1000},
        {"no start grid", TriggerStartStop, 0, false, false, 1000, 1000},
        {"triplet eighths", TriggerStartStop, 8, true, false, 1000, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeamConfig cfg;
        // The current configuration is read first so that only the fields under test change; each
        // case sets all three, so nothing carries over from the case before.
        b.GetBeamConfig(&cfg);
        cfg.Trigger = c.trigger;
        cfg.StartRate = c.startRate;
        cfg.StartTriplet = c.triplet;
        b.SetBeamConfig(&cfg);
        if (c.stop) {
            b.SetStopTrigger(c.at);
            b.CalcStopTime();
            EXPECT_EQ(b.GetStopTime(), c.expected);
        } else {
            b.SetStartTrigger(c.at);
            b.CalcStartTime();
            EXPECT_EQ(b.GetStartTime(), c.expected);
            EXPECT_EQ(b.GetSectionTime(), c.expected);
        }
    }
}

// Rate 16 makes a pulse 3072 / 16 = 192 clocks. Free wheeling counts it from the trigger, 1000 +
// 192 = 1192; bar aligned takes the first multiple of 192 after the delay has passed, 6 * 192 =
// 1152.
TEST_F(BeamPlay, SecondPulseIsFreeWheelingOrBarAligned) {
    CBeam& b = OneBeam("Trigger=\"Pulsed\" PulseRate=\"16\" PulseDelay=\"44\"");
    for (bool freeWheel : {true, false}) {
        SCOPED_TRACE(freeWheel ? "free wheel" : "bar aligned");
        BeamConfig cfg;
        b.GetBeamConfig(&cfg);
        cfg.FreeWheel = freeWheel;
        b.SetBeamConfig(&cfg);
        b.SetStartTrigger(1000);
        // Both calculations write the same start time, so the second pulse has to be worked out
        // after the first start; the check reads the later result.
        b.CalcStartTime();
        b.CalcSecondPulseStartTime();  // 44 ms at 120 BPM after 1000 is 1067
        EXPECT_EQ(b.GetStartTime(), freeWheel ? 1192 : 1152);
    }
}

TEST_F(BeamPlay, RetriggerLimitOfZeroIsTwentyMilliseconds) {
    CBeam& b = OneBeam("Trigger=\"OneShot\"");
    b.SetStartTrigger(1000);
    b.DebounceButton(0);
    // Kept before the second call overwrites it. The limit is 30.72 clocks and the fraction is
    // dropped, giving 1030.
    const MUSIC_TIME zero = b.GetDebounceTime();
    b.DebounceButton(20);
    EXPECT_EQ(zero, b.GetDebounceTime());
    EXPECT_EQ(zero, 1030);  // 20 ms of 1.536 clocks
}

// Whole loops are taken off the position until it is no later than the loop end, as far as the
// repeats allow. From 5500 with a loop of 2000, two loops lead to 1500 and leave 1 of 3 repeats.
// From 5000, one loop gives 3000, which is the loop end and is accepted. In the last case 333333
// loops of 6000 come off 2000000000, leaving 2000.
TEST_F(BeamPlay, SlaveAlignmentCountsLoopsAtOnce) {
    ComPtr<IDirectMusicSegment> seg;
    ASSERT_TRUE(
        SUCCEEDED(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                                   IID_IDirectMusicSegment, seg.ReleaseAndGetVoidAddress())));
    // The length has to cover the loop points and start points set below; the largest loop end is
    // 6000.
    seg->SetLength(6000);
    auto* seg8 = static_cast<IDirectMusicSegment8*>(seg.Get());
    struct Case {
        const char* what;
        MUSIC_TIME loopStart, loopEnd;
        DWORD repeats;
        MUSIC_TIME position, point;
        DWORD left;
    } cases[] = {
        {"two loops back", 1000, 3000, 3, 5500, 1500, 1},
        {"stops once inside the loop", 1000, 3000, 3, 5000, 3000, 2},
        {"no repeats left to take", 1000, 3000, 0, 5500, 5500, 0},
        {"the most repeats a file can ask", 0, 6000, 0xFFFFFFFFu, 2000000000, 2000,
         0xFFFFFFFFu - 333333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one segment, so the start point, loop and repeats left by the previous
        // case are replaced first.
        seg->SetStartPoint(0);
        ASSERT_TRUE(SUCCEEDED(seg->SetLoopPoints(c.loopStart, c.loopEnd)));
        seg->SetRepeats(c.repeats);
        CBeam::AlignWithMaster(seg8, c.position);
        MUSIC_TIME point = -1;
        DWORD left = 0;
        seg->GetStartPoint(&point);
        seg->GetRepeats(&left);
        EXPECT_EQ(point, c.point);
        EXPECT_EQ(left, c.left);
    }
    // A loop that ends where it starts is no loop: nothing is taken off.
    if (SUCCEEDED(seg->SetLoopPoints(1000, 1000))) {
        // Reached only if the engine accepts equal loop points; after a refusal the segment would
        // still have the loop of the last case.
        seg->SetRepeats(0xFFFFFFFFu);
        CBeam::AlignWithMaster(seg8, 5500);
        DWORD left = 0;
        seg->GetRepeats(&left);
        EXPECT_EQ(left, 0xFFFFFFFFu);
    }
}

TEST_F(BeamPlay, StartPauseResumesWhereItStopped) {
    CBeam& b = OneBeam("Trigger=\"StartPause\"");
    Run(100);
    program->BeamOn(8, 0, 0);
    program->BeamOff(8, 0, 0);
    Run(500);
    program->BeamOn(8, 0, 0);  // pause
    program->BeamOff(8, 0, 0);
    EXPECT_FALSE(b.Playing());
    Run(200);
    program->BeamOn(8, 0, 0);  // resume
    auto starts = trace.Of(PlayEvent::Start, "B");
    auto stops = trace.Of(PlayEvent::Stop, "B");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(stops.size(), 1u);
    // The played length runs from the actual start to the stop, not from the break. 500 ms are 768
    // clocks, so the bound of 700 leaves room for a start placed somewhat after its trigger.
    const MUSIC_TIME p = stops[0].e.mtAt - starts[0].e.mtStart;
    EXPECT_GT(p, 700);
    EXPECT_EQ(b.GetPausePoint(), p);
    // The second start enters the segment at the paused point, although 200 ms passed in between;
    // the first start entered at 0.
    EXPECT_EQ(starts[1].e.mtPoint, p);
    EXPECT_EQ(starts[0].e.mtPoint, 0);
}

// An ordinary momentary beam ends on release, but as a master it goes on, and only the next break
// ends it.
TEST_F(BeamPlay, MasterMomentaryKeepsPlayingOnRelease) {
    CBeam& b = OneBeam("Trigger=\"MomentaryStop\" Master=\"1\"");
    Run(50);
    program->BeamOn(8, 0, 0);
    Run(100);
    program->BeamOff(8, 0, 0);
    Run(100);
    EXPECT_TRUE(b.Playing());
    EXPECT_TRUE(b.IsPlaying());
    EXPECT_TRUE(trace.Of(PlayEvent::Stop, "B").empty());
    program->BeamOn(8, 0, 0);  // the next break stops it
    EXPECT_FALSE(b.Playing());
}

TEST_F(BeamPlay, PulsedReleaseCancelsQueuedPulses) {
    // Rate 8 is a pulse every 384 clocks, 250 ms, while the file lasts a bar, so pulses overlap
    // and fill several of the four slots.
    CBeam& b = OneBeam("Trigger=\"Pulsed\" PulseRate=\"8\" Poly=\"4\" PulseDelay=\"44\"", 1);
    Run(50);
    program->BeamOn(8, 0, 0);
    Run(1000);
    const DWORD before = b.GetPlayCount();
    program->BeamOff(8, 0, 0);
    const MUSIC_TIME stop = b.GetStopTime();
    // What remains held after the release must have started before the stop time; the lower play
    // count shows that queued slots were given up.
    for (MUSIC_TIME t : HeldStarts(b)) EXPECT_LT(t, stop);
    EXPECT_LT(b.GetPlayCount(), before);
    EXPECT_FALSE(b.Playing());
    // The trace says which starts never sounded: exactly those queued for the release or later.
    std::size_t late = 0;
    for (const auto& s : trace.Of(PlayEvent::Start, "B")) {
        if (s.e.mtStart < stop) continue;
        ++late;
        // Slots are used again, so a cancel is matched by slot and start time together. One match
        // for each late start, plus equal totals below, means no cancel was reported for a pulse
        // that had sounded.
        std::size_t found = 0;
        for (const auto& c : trace.Of(PlayEvent::Cancel, "B"))
            found += c.e.dwSlot == s.e.dwSlot && c.e.mtStart == s.e.mtStart;
        EXPECT_EQ(found, 1u) << s.e.mtStart;
    }
    // Without a late start the loop above would have checked nothing.
    EXPECT_GT(late, 0u);
    EXPECT_EQ(trace.Of(PlayEvent::Cancel, "B").size(), late);
    // Pulses were one interval apart, and each was queued ahead of its time.
    auto starts = trace.Of(PlayEvent::Start, "B");
    ASSERT_GE(starts.size(), 4u);
    // Begins at the third start because the gap between the first two depends on the pulse delay
    // and alignment, not on the interval alone.
    for (std::size_t i = 2; i < starts.size(); ++i)
        EXPECT_EQ(starts[i].e.mtStart - starts[i - 1].e.mtStart, b.GetPulse());
}

// Pulses shorter than the 5 ms work cycle: every one is queued, each at its own time.
TEST_F(BeamPlay, AFastPulseTrainLosesNoPulse) {
    // As fractions of a bar these are 12 clocks, about 7.8 ms, and 3 clocks, about 2 ms. A work
    // cycle covers 7.68 clocks, so at the higher rate a single cycle has to queue several pulses.
    for (DWORD rate : {256u, 1024u}) {
        SCOPED_TRACE(rate);
        // Every round loads a fresh program and an empty trace, so the starts counted below belong
        // to this rate alone.
        CBeam& b = OneBeam("Trigger=\"Pulsed\" PulseRate=\"" + std::to_string(rate) +
                           "\" Poly=\"4\" PulseDelay=\"44\"");
        Run(50);
        program->BeamOn(8, 0, 0);
        Run(500);
        program->BeamOff(8, 0, 0);
        const MUSIC_TIME stop = b.GetStopTime();
        auto starts = trace.Of(PlayEvent::Start, "B");
        ASSERT_GE(starts.size(), 3u);
        // From the second pulse on, one interval apart up to the release.
        for (std::size_t i = 2; i < starts.size(); ++i)
            ASSERT_EQ(starts[i].e.mtStart - starts[i - 1].e.mtStart, b.GetPulse()) << i;
        const MUSIC_TIME last = starts.back().e.mtStart;
        // The last pulse may lie at most two intervals before the stop, which shows that the train
        // kept up until the release.
        EXPECT_GE(last + b.GetPulse(), stop - b.GetPulse());
    }
}

TEST_F(BeamPlay, OneShotIgnoresABreakWithinItsRetriggerLimit) {
    CBeam& b = OneBeam("Trigger=\"OneShot\" Poly=\"4\" TriggerDebounce=\"66\"");
    Run(50);
    program->BeamOn(8, 0, 0);
    program->BeamOff(8, 0, 0);
    Run(30);
    // BeamOn is the left operand, so the break is made in any case. It may report either result,
    // as long as no second start follows.
    EXPECT_FALSE(program->BeamOn(8, 0, 0) && trace.Of(PlayEvent::Start, "B").size() > 1);
    program->BeamOff(8, 0, 0);
    EXPECT_EQ(trace.Of(PlayEvent::Start, "B").size(), 1u);
    // The next break comes 130 ms after the first, well past the limit of 66 ms.
    Run(100);
    program->BeamOn(8, 0, 0);
    EXPECT_EQ(trace.Of(PlayEvent::Start, "B").size(), 2u);
    EXPECT_TRUE(b.Playing());
}

// Twenty repeats are asked for, but ten slots allow only ten copies, all queued within the break
// itself.
TEST_F(BeamPlay, LoopedQueuesAtMostTenCopiesALoopApart) {
    CBeam& b = OneBeam(
        "Trigger=\"Looped\" LoopRepeats=\"20\" Poly=\"10\" StartRate=\"4\" LoopInterval=\"4\"");
    Run(300);
    // Read before the break, so the first start is measured against the moment the beam was
    // triggered; 100 clocks are about 65 ms.
    const MUSIC_TIME now = LatencyNow();
    program->BeamOn(8, 0, 0);
    auto starts = trace.Of(PlayEvent::Start, "B");
    ASSERT_EQ(starts.size(), 10u);
    EXPECT_LE(starts[0].e.mtStart - now, 100);  // as soon as possible
    // Finds the quarter nearest to the trigger, with exact halves going down: a trigger at 1000
    // gives 768, one at 1200 gives 1536. Later copies count from this point and not from the first
    // start, so the first one's delay does not shift the rest.
    const MUSIC_TIME grid = b.GetStartTriggerTime() - b.GetStartTriggerTime() % kQuarter;
    const MUSIC_TIME origin =
        (b.GetStartTriggerTime() - grid > kQuarter / 2) ? grid + kQuarter : grid;
    for (int k = 1; k < 10; ++k) EXPECT_EQ(starts[k].e.mtStart, origin + k * b.GetLoop()) << k;
    EXPECT_EQ(b.GetPlayCount(), 10u);
}

TEST_F(BeamPlay, StopLoopsStopsEveryLoopedBeam) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"L\" Trigger=\"Looped\" LoopRepeats=\"3\" Poly=\"4\"",
                        {{"Default", "a.mid"}}),
                BeamXml("ID=\"2\" Name=\"S\" Trigger=\"StopLoops\"", {{"Default", "a.mid"}})}) +
         Assign({{0, 1}, {1, 2}}));
    Run(50);
    program->BeamOn(8, 0, 0);
    Run(20);
    program->BeamOn(8, 0, 1);
    // One event stands for the whole beam, however many loop copies were still queued.
    EXPECT_EQ(trace.Of(PlayEvent::Stop, "L").size(), 1u);
    EXPECT_FALSE(BeamNamed("L").Playing());
}

TEST_F(BeamPlay, MasterStartsAndEndsTheSongAndTheEndings) {
    WriteMidi("a.mid", 4);
    WriteMidi("end.mid", 1, 72);
    Load(Beams({BeamXml("ID=\"1\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\" StartRate=\"1\"",
                        {{"A", "a.mid"}, {"Ending", "end.mid"}}),
                BeamXml("ID=\"2\" Name=\"S\" Trigger=\"StartStop\" Slave=\"1\"",
                        {{"A", "a.mid"}, {"Ending", "end.mid"}})}) +
         Assign({{0, 1}, {1, 2}}) + "<Sections><Section Name=\"A\" Length=\"12288\" /></Sections>");
    Run(100);
    program->BeamOn(8, 0, 0);
    EXPECT_TRUE(program->IsSongPlaying());
    ASSERT_NE(program->GetCurrentSection(), nullptr);
    EXPECT_STREQ(program->GetCurrentSection()->GetName(), "A");
    auto start = trace.Of(PlayEvent::Start, "M");
    ASSERT_EQ(start.size(), 1u);
    // Start rate 1 makes the grid a whole bar, so both the start and the later stop must be
    // multiples of 3072.
    EXPECT_EQ(start[0].e.mtStart % 3072, 0);  // on the bar
    program->BeamOn(8, 0, 1);                 // the slave joins the section
    ASSERT_EQ(trace.Of(PlayEvent::Start, "S").size(), 1u);
    // 1536 clocks, half a bar, so the song is still inside its four-bar section when the master is
    // stopped.
    Run(1000);
    program->BeamOff(8, 0, 0);
    program->BeamOn(8, 0, 0);  // stops the master, the song and plays the endings
    EXPECT_FALSE(program->IsSongPlaying());
    auto stops = trace.Of(PlayEvent::Stop, "M");
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back().e.mtAt % 3072, 0);
    auto endings = trace.Of(PlayEvent::Ending);
    // One ending each for master and slave. The first begins exactly where the master stops,
    // leaving no gap.
    ASSERT_EQ(endings.size(), 2u);
    EXPECT_EQ(endings[0].e.mtStart, stops.back().e.mtAt);
    EXPECT_FALSE(BeamNamed("S").Playing());
}

// On the wall clock the queue time moves on between a master's trigger and its
// start; a start refused as too late is placed just after now, and the song
// counts its sections from there, on the same grid as the secondaries.
TEST_F(BeamPlay, SongFollowsAMasterStartedLate) {
    WriteMidi("a.mid", 4);
    Load(Beams({BeamXml("ID=\"1\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\"",
                        {{"A", "a.mid"}, {"B", "a.mid"}})}) +
         Assign({{0, 1}}) +
         "<Sections><Section Name=\"A\" Length=\"3072\" /><Section Name=\"B\" "
         "Length=\"3072\" /></Sections>");
    Run(100);
    IDirectMusicPerformance8* perf = program->GetPerformance();
    DWORD bumper = 0;
    // The bumper is part of the distance between latency time and queue time, so lengthening it
    // moves the queue time without moving the clock. The old length is kept to be put back after
    // the break.
    perf->GetBumperLength(&bumper);
    // Time passing between the trigger and the start: the queue moves 30 ms on.
    trace.onEvent = [&](const PlayEvent& e) {
        if (e.kind == PlayEvent::SongStart) perf->SetBumperLength(bumper + 30);
    };
    program->BeamOn(8, 0, 0);
    // The hook refers to local variables of this test and must not stay installed in the recorder
    // beyond them.
    trace.onEvent = nullptr;
    perf->SetBumperLength(bumper);
    auto starts = trace.Of(PlayEvent::Start, "M");
    ASSERT_EQ(starts.size(), 1u);
    const MUSIC_TIME placed = starts[0].e.mtStart;
    // Makes sure the late path was really taken; with an on-time start the checks below would
    // prove nothing about it.
    ASSERT_GT(placed, starts[0].e.mtTrigger);  // the late start was taken
    EXPECT_EQ(program->GetSong().GetSectionStart(), placed);
    // 3840 clocks: past the end of the first section at 3072 but short of the second at 6144.
    Run(2500);
    auto advances = trace.Of(PlayEvent::Advance);
    ASSERT_FALSE(advances.empty());
    EXPECT_EQ(advances[0].section, "B");
    EXPECT_EQ(advances[0].e.mtAt, placed + 3072);
}

// With no song running a slave looks for the region "Default" and does not fall back on "Verse",
// even though that is the region with a file.
TEST_F(BeamPlay, SlaveWithoutSongPlaysItsDefaultRegionUnflagged) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"S\" Trigger=\"StartStop\" Slave=\"1\"",
                        {{"Verse", "a.mid"}})}) +
         Assign({{0, 1}}));
    Run(50);
    program->BeamOn(8, 0, 0);  // the region "Default" the reader added is empty
    EXPECT_TRUE(trace.Of(PlayEvent::Start, "S").empty());
    EXPECT_FALSE(BeamNamed("S").Playing());
}

// A held synchronised pulsed beam through a minute of song; a host's stop
// passes time 0 and must not make the beam queue every pulse since the start.
TEST_F(BeamPlay, StopSongAfterAMinuteStartsAtMostTwoPulses) {
    // The slave also has a "Default" region, so it still has something to play once the song and
    // its section are gone.
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\"", {{"A", "a.mid"}}),
                BeamXml("ID=\"2\" Name=\"P\" Trigger=\"Pulsed\" Slave=\"1\" PulseRate=\"16\"",
                        {{"A", "a.mid"}, {"Default", "a.mid"}})}) +
         Assign({{0, 1}, {1, 2}}) + "<Sections><Section Name=\"A\" Length=\"12288\" /></Sections>");
    Run(50);
    program->BeamOn(8, 0, 0);
    program->BeamOn(8, 0, 1);
    // A minute is 92160 clocks, or 480 pulses of 192. Counting again from time 0 would queue
    // hundreds of starts where two are allowed.
    Run(60000);
    const std::size_t before = trace.Of(PlayEvent::Start, "P").size();
    const MUSIC_TIME now = LatencyNow();
    program->StopSong(0);
    Run(10);
    auto starts = trace.Of(PlayEvent::Start, "P");
    EXPECT_LE(starts.size() - before, 2u);
    // Events are only appended during the test, so the count taken before the stop is the index of
    // the first new start.
    for (std::size_t i = before; i < starts.size(); ++i) EXPECT_GE(starts[i].e.mtStart, now);
    EXPECT_GE(BeamNamed("P").GetStartTime(), now);
}

TEST_F(BeamPlay, StartPauseResumesAtItsTruePositionAfterStopPerformance) {
    CBeam& b = OneBeam("Trigger=\"StartPause\"");
    Run(100);
    program->BeamOn(8, 0, 0);
    program->BeamOff(8, 0, 0);
    Run(800);
    const LONG position = program->PauseSong(false);
    const MUSIC_TIME started = trace.Of(PlayEvent::Start, "B")[0].e.mtStart;
    // The clock moves only in Run, so this is the very time at which StopPerformance acts.
    const MUSIC_TIME stopAt = LatencyNow();
    program->StopPerformance();
    EXPECT_EQ(b.GetPausePoint(), stopAt - started);
    // Time spent stopped must not count: the resumed start has to use the point held from before
    // this wait.
    Run(500);
    program->ContinueSong(position);
    auto starts = trace.Of(PlayEvent::Start, "B");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].e.mtPoint, stopAt - started);
    EXPECT_TRUE(b.Playing());
}

// Trigger 3 of unit 0 holds identifiers 1 and 2, Swap and X; trigger 3 of unit 1 holds 4 and 8,
// mask 12, Y and Z. The break swaps the units while it is being handled, and must still reach Swap
// and X alone.
TEST_F(BeamPlay, SwapBeamBreakReachesOnlyItsPositionsBeams) {
    WriteMidi("a.mid", 4);
    Load(Beams({BeamXml("ID=\"1\" Name=\"Swap\" Trigger=\"SwapSounds\"", {{"Default", "a.mid"}}),
                BeamXml("ID=\"2\" Name=\"X\" Trigger=\"MomentaryStop\"", {{"Default", "a.mid"}}),
                BeamXml("ID=\"4\" Name=\"Y\" Trigger=\"MomentaryStop\"", {{"Default", "a.mid"}}),
                BeamXml("ID=\"8\" Name=\"Z\" Trigger=\"MomentaryStop\"", {{"Default", "a.mid"}})}) +
         "<BeamAssignments><Assign Unit=\"0\" Beam=\"3\" To=\"3\" />"
         "<Assign Unit=\"1\" Beam=\"3\" To=\"12\" /></BeamAssignments>");
    Run(50);
    program->BeamOn(8, 0, 3);
    EXPECT_TRUE(program->AreBeamsSwapped());
    EXPECT_TRUE(BeamNamed("X").IsBlocked());
    EXPECT_FALSE(BeamNamed("Z").IsBlocked());
    EXPECT_FALSE(BeamNamed("Y").IsBlocked());
    // With the units swapped, unit 1's trigger 3 is where those beams now are.
    program->BeamOff(8, 1, 3);
    EXPECT_FALSE(BeamNamed("X").IsBlocked());
    EXPECT_FALSE(BeamNamed("Swap").IsBlocked());
    EXPECT_FALSE(BeamNamed("X").Playing());
}

// The beam has an "Ending" region with a file, so it is the lack of slots that keeps it silent.
// The break falls while the song's end still lies 100 clocks ahead.
TEST_F(BeamPlay, EndingOfABeamWithoutSlotsPlaysNothing) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"O\" Trigger=\"OneShot\" Poly=\"0\"",
                        {{"Default", "a.mid"}, {"Ending", "a.mid"}})}) +
         Assign({{0, 1}}));
    Run(50);
    program->EndSong(LatencyNow() + 100);
    program->BeamOn(8, 0, 0);
    EXPECT_TRUE(trace.Of(PlayEvent::Ending).empty());
    EXPECT_TRUE(trace.Of(PlayEvent::Start).empty());
}

TEST_F(BeamPlay, AutomaticStartPressBreaksTheSharedTriggerFiftyMillisecondsLater) {
    WriteMidi("a.mid", 4);
    Load(Beams({BeamXml("ID=\"1\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\"",
                        {{"A", "a.mid"}})}) +
         "<BeamAssignments><Assign Unit=\"0\" Beam=\"8\" To=\"1\" /></BeamAssignments>"
         "<Sections><Section Name=\"A\" Length=\"12288\" /></Sections>");
    // Activation pressed once already; a second press plays it again.
    EXPECT_TRUE(program->IsSongPlaying());
    program->StopSong(0);
    Run(20);
    // The press is a release at once and a break 50 ms later. The waits of 45 and 10 ms lie on
    // either side of that moment.
    program->AutoPlay();
    EXPECT_TRUE(program->AutoPlaying());
    EXPECT_EQ(trace.Of(PlayEvent::Release).size(), 1u);
    Run(45);
    EXPECT_TRUE(trace.Of(PlayEvent::Start).empty());
    Run(10);
    auto breaks = trace.Of(PlayEvent::Break);
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_EQ(breaks[0].e.lSource, 1);
    EXPECT_EQ(breaks[0].e.lTrigger, 8);
    // Reference time counts units of 100 ns, 10000 to a millisecond. The exact match works because
    // the simulated clock stops at every 5 ms step.
    EXPECT_EQ(breaks[0].e.rtNow - trace.Of(PlayEvent::Release)[0].e.rtNow, 50 * 10000);
    EXPECT_FALSE(program->AutoPlaying());
    EXPECT_TRUE(program->IsSongPlaying());
}

TEST_F(BeamPlay, TempoRefusesWhatTheEngineCannotPlay) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"B\"", {{"Default", "a.mid"}})}),
         "UseTempo=\"1\" TempoRange=\"1.0\"");
    Run(20);
    program->SetTempoBPM(180.0f);
    // The control works in octaves of tempo: log2(180 / 120) is 0.58496, divided by the range of
    // 1.0.
    EXPECT_NEAR(program->GetTempo(), 0.58496f, 1e-4);
    EXPECT_NEAR(program->GetTempoBPM(), 180.0f, 0.01);
    const float before = program->GetTempoBPM();
    // A NaN fails every comparison and can slip through a plain range check, so each entry point
    // is tried with one, besides zero and a negative tempo.
    program->SetMasterTempo(std::nanf(""));
    program->SetTempoBPM(0.0f);
    program->SetTempoBPM(-5.0f);
    program->SetTempoBPM(std::nanf(""));
    EXPECT_FALSE(program->PlayTempo(0.0));
    EXPECT_FALSE(program->PlayTempo(std::nan("")));
    program->SetNominalTempoBPM(std::nanf(""));
    Run(20);
    EXPECT_TRUE(std::isfinite(program->GetTempoBPM()));
    EXPECT_FLOAT_EQ(program->GetTempoBPM(), before);
    // The range limits how far the control reaches.
    program->SetTempoRange(0.5f);
    // Twice the base tempo would need a control value of 1 / 0.5 = 2. It is held at 1, which gives
    // 120 * 2^0.5, about 169.7.
    program->SetTempoBPM(240.0f);
    EXPECT_FLOAT_EQ(program->GetTempo(), 1.0f);
    EXPECT_NEAR(program->GetTempoBPM(), 169.7f, 0.1);
    // A played base tempo sounds once the engine reaches it.
    EXPECT_TRUE(program->PlayTempo(90.0));
    Run(100);
    // The control is still at 1 with a range of 0.5, so the new base of 90 is also raised by the
    // square root of 2.
    EXPECT_NEAR(program->GetTempoBPM(), 90.0f * std::sqrt(2.0f), 0.1);
}

TEST_F(BeamPlay, NominalTempoComesFromTheSongAndPitchFollowsTheTempo) {
    music::MidiFileWriter w(0);
    w.Tempo(0, 0, 90.0);
    w.Note(0, 0, 700, 0, 60, 100);
    w.EndOfTrack(0, 3072);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "slow.mid")));
    WriteMidi("a.mid", 1);
    // The first start/stop beam with a region for the first ordinary section sets it.
    Load(Beams({BeamXml("ID=\"1\" Name=\"P\"", {{"A", "a.mid"}}),
                BeamXml("ID=\"2\" Name=\"S\" Trigger=\"StartStop\"", {{"A", "slow.mid"}})}) +
             "<Sections><Section Name=\"A\" Length=\"3072\" /></Sections>",
         "UseTempo=\"1\" LockPitch=\"1\"");
    EXPECT_FALSE(program->NominalTempoEnabled());
    // Asking for the nominal tempo is what enables it, so the order of these three checks matters.
    // Beam P comes first and has the same region, but it is not a start/stop beam and is passed
    // over.
    EXPECT_NEAR(program->GetNominalTempoBPM(), 90.0f, 0.01f);  // as the file keeps it, in µs
    EXPECT_TRUE(program->NominalTempoEnabled());

    // Returns 0 if the path yields no buffer, so a failed lookup cannot pass for a correct
    // frequency.
    auto frequency = [&] {
        ComPtr<IDirectSoundBuffer> buffer;
        DWORD hz = 0;
        if (SUCCEEDED(program->GetPath()->GetObjectInPath(
                DMUS_PCHANNEL_ALL, DMUS_PATH_BUFFER, 0, GUID_All_Objects, 0, IID_IDirectSoundBuffer,
                buffer.ReleaseAndGetVoidAddress())))
            buffer->GetFrequency(&hz);
        return hz;
    };
    program->SetMasterTempo(0.5f);
    // Half an octave raises 44100 Hz by the square root of 2; the cast drops the fraction, giving
    // 62366.
    EXPECT_EQ(frequency(), static_cast<DWORD>(1.4142135f * 44100.0f));
    program->m_bLockPitch = false;
    // Changing the flag alone applies nothing, so the same tempo is set again to bring the buffer
    // back to its normal rate.
    program->SetMasterTempo(0.5f);
    EXPECT_EQ(frequency(), 44100u);
    program->m_bUseTempo = false;
    program->SetMasterTempo(0.9f);
    EXPECT_FLOAT_EQ(program->GetTempo(), 0.9f);
    EXPECT_NEAR(program->GetTempoBPM() / 120.0f, 1.0f, 1e-5);  // the control is off
}

TEST_F(BeamPlay, MasterVolumeLimitsAndTriggerVolumes) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"B\"", {{"Default", "a.mid"}})}) + Assign({{3, 1}}));
    program->SetMasterVolume(-100);
    // -100 + 200 would be 100 and is held at 0; below, -1080 - 5000 is held at -3600.
    program->ChangeMasterVolume(200);
    EXPECT_EQ(program->GetMasterVolume(), 0);
    program->SetMasterVolume(-1080);
    program->ChangeMasterVolume(-5000);
    EXPECT_EQ(program->GetMasterVolume(), -3600);
    // Added to -3600 this goes below the 32-bit range; the sum must still end at the lower limit
    // and not wrap round to a loud value.
    program->ChangeMasterVolume(INT32_MIN);
    EXPECT_EQ(program->GetMasterVolume(), -3600);

    program->SetBeamVolume(0, 3, -250);
    EXPECT_EQ(program->GetBeamVolume(0, 3), -250);
    ASSERT_NE(program->GetDisplayBeam(0, 3, 0), nullptr);
    // The volume belongs to the trigger, and beam B takes it because it is assigned to trigger 3
    // of unit 0.
    EXPECT_EQ(BeamNamed("B").GetAssignedVolume(), -250);
    // Swapped units redirect only the index: unit 0 now writes row 1 of the table, while trigger 8
    // stays in row 0 and reads back the same through unit 1.
    program->m_bBeamsSwapped = true;
    program->SetBeamVolume(0, 3, -7);  // unit 1's entry
    EXPECT_EQ(program->m_alTriggerVolume[1][3], -7);
    program->SetBeamVolume(1, 8, -9);  // trigger 8 is unit 0's either way
    EXPECT_EQ(program->m_alTriggerVolume[0][8], -9);
    EXPECT_EQ(program->GetBeamVolume(1, 8), -9);
    // Neither unit 2 nor trigger 9 was given a volume, and both read as 0.
    EXPECT_EQ(program->GetBeamVolume(2, 3), 0);
    EXPECT_EQ(program->GetBeamVolume(0, 9), 0);
}

}  // namespace
}  // namespace playtest
