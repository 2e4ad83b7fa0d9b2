// Which beams a position reaches and which segment a start plays, and a beam's
// MIDI output: its two lists, their order and what leaves them when.
#include "engine/Beam.h"
#include "engine/Song.h"
#include "platform/music/DMusicPerformance.h"
#include "tests/engine/PlayFixture.h"

namespace playtest {
namespace {

class Dispatch : public PlayTest {};

TEST_F(Dispatch, PositionsFindTheirBeamsInListOrderWithTheirVolume) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"One\"", {{"Default", "a.mid"}}),
                BeamXml("ID=\"2\" Name=\"Two\"", {{"Default", "a.mid"}}),
                BeamXml("ID=\"4\" Name=\"Other\"", {{"Default", "a.mid"}})}) +
         "<BeamAssignments><Assign Unit=\"0\" Beam=\"3\" To=\"3\" /><Assign Unit=\"1\" "
         "Beam=\"3\" To=\"4\" /><Assign Unit=\"0\" Beam=\"8\" To=\"4\" /></BeamAssignments>"
         "<TriggerVolumes><Volume Unit=\"0\" Beam=\"3\" Value=\"-120\" /></TriggerVolumes>");
    struct Case {
        const char* what;
        bool swapped;
        int unit, trigger;
        DWORD index;
        const char* beam;
    } cases[] = {
        {"first", false, 0, 3, 0, "One"},
        {"second", false, 0, 3, 1, "Two"},
        {"past the last", false, 0, 3, 2, ""},
        {"other unit", false, 1, 3, 0, "Other"},
        {"swapped", true, 1, 3, 0, "One"},
        {"swapped back", true, 0, 3, 0, "Other"},
        {"shared trigger", false, 1, 8, 0, "Other"},
        {"shared, swapped", true, 1, 8, 0, "Other"},
        {"no trigger 9", false, 0, 9, 0, ""},
        {"no unit 2", false, 2, 3, 0, ""},
        {"no unit -1", false, -1, 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program->m_bBeamsSwapped = c.swapped;
        const CBeam* b = program->GetDisplayBeam(c.unit, c.trigger, c.index);
        EXPECT_EQ(b ? std::string(b->GetName()) : std::string(), c.beam);
    }
    EXPECT_EQ(program->GetBeamState(0, 3), 1);
    EXPECT_EQ(program->GetBeamState(0, 4), 0);
    EXPECT_EQ(program->GetBeamState(0, 9), 0);
    program->m_bBeamsSwapped = false;
    program->GetDisplayBeam(0, 3, 1);
    EXPECT_EQ(BeamNamed("Two").GetAssignedVolume(), -120);
}

TEST_F(Dispatch, SwapStateChangesOnlyWhenPermittedAndIsReadOnce) {
    WriteMidi("a.mid", 1);
    Load(Beams({BeamXml("ID=\"1\" Name=\"One\"", {{"Default", "a.mid"}})}));
    program->EnableSwapping(false);
    program->SetSwappedBeams(true);
    EXPECT_FALSE(program->AreBeamsSwapped());
    EXPECT_FALSE(program->ChangedSwapState());
    program->EnableSwapping(true);
    program->SetSwappedBeams(true);
    EXPECT_TRUE(program->ChangedSwapState());
    EXPECT_FALSE(program->ChangedSwapState());
}

TEST_F(Dispatch, AMasterStartsTheSongBeforeItsPositionsSlaveLooksUpTheSection) {
    WriteMidi("a.mid", 4);
    WriteMidi("d.mid", 4, 40);
    // The slave comes first in the list, the master first in the break.
    Load(Beams({BeamXml("ID=\"2\" Name=\"S\" Trigger=\"StartStop\" Slave=\"1\"",
                        {{"Default", "d.mid"}, {"A", "a.mid"}}),
                BeamXml("ID=\"1\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\"",
                        {{"A", "a.mid"}})}) +
         Assign({{0, 3}}) + "<Sections><Section Name=\"A\" Length=\"12288\" /></Sections>");
    Run(50);
    EXPECT_TRUE(program->BeamOn(8, 0, 0));
    auto starts = trace.Of(PlayEvent::Start);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].beam, "M");
    EXPECT_EQ(starts[1].beam, "S");
    EXPECT_EQ(starts[1].e.pSegment, BeamNamed("S").GetRegion("A")->GetSegmentList().GetHead());
    EXPECT_TRUE(program->BeamPlaying(0, 0));
    EXPECT_TRUE(program->IsBeamPlaying(0, 0));
    EXPECT_TRUE(program->IsBeamBlocked(0, 0));
    // A paused song continues in the section after the running one.
    const LONG position = program->PauseSong(true);
    EXPECT_FALSE(program->IsSongPlaying());
    EXPECT_EQ(position, 1);                            // Default, A, Ending
    EXPECT_TRUE(program->ContinueSong(position + 2));  // past Ending, round to Default: A
    EXPECT_STREQ(program->GetCurrentSection()->GetName(), "A");
    EXPECT_TRUE(BeamNamed("S").Playing());
}

// A region of two segments of 3 and 2 steps (whole notes), stepped through.
TEST_F(Dispatch, SegmentChoiceWalksStepsAndRegions) {
    WriteMidi("three.mid", 3);
    WriteMidi("two.mid", 2);
    WriteMidi("free.mid", 1);
    Load(Beams({"<Beam ID=\"1\" Name=\"P\" Trigger=\"Pulsed\" Step=\"1\" StepInterval=\"1\">"
                "<Regions><Region Name=\"Default\"><Segments><Segment File=\"three.mid\" />"
                "<Segment File=\"two.mid\" /></Segments></Region><Region Name=\"Other\">"
                "<Segments><Segment File=\"free.mid\" /></Segments></Region></Regions></Beam>",
                BeamXml("ID=\"2\" Name=\"F\"", {{"FreeRun", "free.mid"}}),
                BeamXml("ID=\"4\" Name=\"N\"", {{"Verse", "free.mid"}}),
                BeamXml("ID=\"8\" Name=\"S\" Trigger=\"StartStop\" Slave=\"1\"",
                        {{"Default", "free.mid"}}),
                BeamXml("ID=\"16\" Name=\"M\" Trigger=\"StartStop\" Master=\"1\"",
                        {{"Verse", "free.mid"}})}) +
         "<Sections><Section Name=\"Verse\" Length=\"12288\" /></Sections>");
    CBeam& p = BeamNamed("P");
    const CSegmentList& items = p.GetRegion("Default")->GetSegmentList();
    const CSegment* three = items.GetHead();
    const CSegment* two = three->GetNext();
    struct Case {
        DWORD index;
        const CSegment* segment;
        MUSIC_TIME point;
    } cases[] = {{0, three, 0},  {1, three, 3072}, {2, three, 6144}, {3, two, 0},
                 {4, two, 3072}, {5, three, 0},    {7, three, 6144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        CSegment* s = p.GetSegmentAtIndex(c.index);
        ASSERT_EQ(s, c.segment);
        MUSIC_TIME point = -1;
        s->GetSegment()->GetStartPoint(&point);
        EXPECT_EQ(point, c.point);
    }
    // Another region starts over at its first item; the host's focus is such a change.
    CRegion* other = p.GetRegion("Other");
    program->BeamSetFocusRegion(reinterpret_cast<std::uintptr_t>(&p),
                                reinterpret_cast<std::uintptr_t>(other));
    EXPECT_EQ(p.GetFocusRegion(), other);
    EXPECT_EQ(p.GetSegmentAtIndex(3), other->GetSegmentList().GetHead());
    // Another beam's region is no region of this beam.
    program->BeamSetFocusRegion(
        reinterpret_cast<std::uintptr_t>(&p),
        reinterpret_cast<std::uintptr_t>(BeamNamed("F").GetRegion("FreeRun")));
    EXPECT_EQ(p.GetFocusRegion(), other);
    p.Clear();
    EXPECT_EQ(p.GetFocusRegion(), nullptr);  // cleared with the regions it pointed into

    // A free beam whose "Default" holds nothing (reading gives every beam with regions an
    // empty one) plays its "FreeRun"; without either, nothing; also without "Default" at all.
    EXPECT_EQ(BeamNamed("F").GetNextSegment(),
              BeamNamed("F").GetRegion("FreeRun")->GetSegmentList().GetHead());
    EXPECT_EQ(BeamNamed("N").GetNextSegment(), nullptr);
    for (const char* name : {"F", "N"})
        BeamNamed(name).GetRegionList().Remove(BeamNamed(name).GetRegion("Default"));
    EXPECT_EQ(BeamNamed("F").GetNextSegment(),
              BeamNamed("F").GetRegion("FreeRun")->GetSegmentList().GetHead());
    EXPECT_EQ(BeamNamed("N").GetNextSegment(), nullptr);
    // While Verse runs, a synchronised beam without a Verse region stays silent,
    // even with a "Default" one.
    Run(50);
    program->BeamOn(8, 0, 4);  // nothing assigned there: start the song by hand
    ASSERT_TRUE(program->StartSong(LatencyNow(), 0));
    EXPECT_EQ(BeamNamed("S").GetNextSegment(), nullptr);
    program->StopSong(0);
    EXPECT_NE(BeamNamed("S").GetNextSegment(), nullptr);
}

class MidiOut : public PlayTest {
protected:
    // A one-shot beam with the MIDI output "out", broken so that it plays a
    // file without notes: what the lists hold is what a test puts there.
    CBeam& Playing(DWORD poly = 1) {
        WriteMidi("a.mid", 0);
        Load(Beams({BeamXml("ID=\"1\" Name=\"B\" Trigger=\"OneShot\" MidiOutPort=\"out\" Poly=\"" +
                                std::to_string(poly) + "\"",
                            {{"Default", "a.mid"}})}) +
             Assign({{0, 1}}));
        CBeam& b = BeamNamed("B");
        EXPECT_NE(b.GetMidiPort(), nullptr);
        Run(20);
        program->BeamOn(8, 0, 0);
        EXPECT_TRUE(b.Playing());
        Run(20);
        trace.events.clear();
        return b;
    }
    REFERENCE_TIME Now() const {
        REFERENCE_TIME rt = 0;
        program->GetPerformance()->GetLatencyTime(&rt);
        return rt;
    }
    std::vector<DWORD> Sent() const {
        std::vector<DWORD> out;
        for (const Event& e : trace.Of(PlayEvent::Midi)) out.push_back(e.e.dwMessage);
        return out;
    }
};

TEST_F(MidiOut, SentInTimeOrderNewestFirstAmongEqualTimesAndNoteOnsGetTheirNoteOff) {
    CBeam& b = Playing();
    const REFERENCE_TIME t = Now();
    b.QueueMidiMsg(t + 2, 0, 0, 0x000007B0, 5);          // controller, queued first
    b.QueueMidiMsg(t + 2, 0, 0, 0x000A07B0, 5);          // same time, queued later
    b.QueueMidiMsg(t + 1, t + 50000, 0, 0x00643C91, 5);  // note-on, channel 1
    b.SendDueMidi(t);
    EXPECT_TRUE(Sent().empty());
    b.SendDueMidi(t + 2);
    EXPECT_EQ(Sent(), (std::vector<DWORD>{0x00643C91, 0x000A07B0, 0x000007B0}));
    EXPECT_EQ(b.GetPendingNoteOffCount(), 1u);
    b.SendDueMidi(t + 50000);
    EXPECT_EQ(Sent().back(), 0x00003C91u);
    EXPECT_EQ(b.GetPendingNoteOffCount(), 0u);
}

TEST_F(MidiOut, PolyphonyCutsTheEarliestEndingVoices) {
    CBeam& b = Playing(1);
    const REFERENCE_TIME t = Now() + 10'000'000;
    b.QueueMidiNoteOff(t + 1, 0x3C80, 7);
    b.QueueMidiNoteOff(t + 2, 0x3E80, 7);
    b.QueueMidiNoteOff(t + 3, 0x4080, 9);
    b.QueueMidiNoteOff(t + 4, 0x4380, 9);
    b.EnforceMidiPolyphony(Now());
    EXPECT_EQ(Sent(), (std::vector<DWORD>{0x3C80, 0x3E80}));
    EXPECT_EQ(b.GetPendingNoteOffCount(), 2u);
}

TEST_F(MidiOut, KillSendsEveryNoteOffAndDropsTheRest) {
    CBeam& b = Playing();
    const REFERENCE_TIME t = Now() + 10'000'000;
    for (int i = 0; i < 3; ++i) b.QueueMidiNoteOff(t + i, 0x3C80 + (i << 8), 1);
    for (int i = 0; i < 5; ++i) b.QueueMidiMsg(t + i, 0, 0, 0x00643C90, 1);
    b.KillMidiNotes(0);
    EXPECT_EQ(Sent().size(), 3u);
    EXPECT_EQ(b.GetPendingMidiCount(), 0u);
    EXPECT_EQ(b.GetPendingNoteOffCount(), 0u);
}

TEST_F(MidiOut, AReleasedOneShotDropsWhatFellDueButSendsItsNoteOffs) {
    CBeam& b = Playing();
    program->BeamOff(8, 0, 0);
    EXPECT_FALSE(b.Playing());
    const REFERENCE_TIME t = Now();
    b.QueueMidiNoteOff(t + 100, 0x3C80, 1);
    b.QueueMidiMsg(t + 100, t + 200, 0, 0x00643C90, 1);
    trace.events.clear();
    Run(50);
    // The note-off went out; the note-on due meanwhile did not, and will not at
    // the next break.
    EXPECT_EQ(Sent(), (std::vector<DWORD>{0x3C80}));
    EXPECT_EQ(b.GetPendingMidiCount(), 0u);
    Run(100);
    program->BeamOn(8, 0, 0);
    program->GetBeamList().GetHead()->SendDueMidi(Now());
    for (DWORD m : Sent()) EXPECT_NE(m, 0x00643C90u);
}

}  // namespace
}  // namespace playtest
