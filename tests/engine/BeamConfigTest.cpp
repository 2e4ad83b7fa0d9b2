/*
 * Checks what a beam works out from its configuration, and how it takes in segments and is copied.
 * The table tests start each case from a new beam's own defaults, change a few fields and pass the
 * result through SetBeamConfig, so a derived value that moves does so because of those fields. The
 * remaining tests cover the default region that AddSegment creates and which program a copied beam
 * and its segments belong to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "document/Program.h"
#include "engine/Beam.h"

namespace {

// Times are in ticks with 3072 to a whole note: the default 1/16 pulse is 3072 / 16 = 192, and a
// step or loop of 768 is a quarter note.
TEST(BeamConfig, DefaultsDeriveTheDocumentedValues) {
    CBeam b;
    EXPECT_EQ(b.GetPulse(), 192);
    EXPECT_EQ(b.GetStartGrid(), 1);
    EXPECT_EQ(b.GetStep(), 768);
    EXPECT_EQ(b.GetLoop(), 768);
    EXPECT_EQ(b.GetSegstateCount(), 4u);
    EXPECT_EQ(b.GetPlayFlags(), 0x80u);
    EXPECT_STREQ(b.GetDescription(), "Pulse = 1/16 Note");
    EXPECT_FALSE(b.Config().AllowEmbeddedTempo);
}

// A triplet takes two thirds of the plain length, rounded down: rate 12 gives 256, then 170, and a
// start rate of 8 gives 384, then 256. Step is interval times multiplier, 3072 / 8 * 3 = 1152. A
// rate of 0, or one so high that the division yields 0, ends as 1 tick, so no length is ever zero
// here.
TEST(BeamConfig, DerivedValuesTable) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*set)(BeamConfig&);
        MUSIC_TIME pulse, startGrid, step, loop;
        // The slot count follows Poly for one-shot and looped beams, down to 0, but stays 1 for
        // start/stop and for primary mode whatever Poly says. The largest Poly must stop at
        // kMaxSegStates.
        DWORD slots, flags;
    } cases[] = {
        {"triplet pulse of 12", [](BeamConfig& c) { c.PulseRate = 12, c.PulseTriplet = true; }, 170,
         1, 768, 768, 4, 0x80},
        {"pulse rate above 3072", [](BeamConfig& c) { c.PulseRate = 4000; }, 1, 1, 768, 768, 4,
         0x80},
        {"pulse rate 0", [](BeamConfig& c) { c.PulseRate = 0; }, 1, 1, 768, 768, 4, 0x80},
        {"triplet start grid of 8", [](BeamConfig& c) { c.StartRate = 8, c.StartTriplet = true; },
         192, 256, 768, 768, 4, 0x80},
        {"step and loop multipliers",
         [](BeamConfig& c) { c.StepInterval = 8, c.StepMult = 3, c.LoopInterval = 0; }, 192, 1,
         1152, 1, 4, 0x80},
        {"looped without voices", [](BeamConfig& c) { c.Trigger = TriggerLooped, c.Poly = 0; }, 192,
         1, 768, 768, 0, 0x80},
        {"one shot of three", [](BeamConfig& c) { c.Trigger = TriggerOneShot, c.Poly = 3; }, 192, 1,
         768, 768, 3, 0x80},
        {"pulsed primary", [](BeamConfig& c) { c.Mode = ModePrimary, c.Poly = 6; }, 192, 1, 768,
         768, 1, 0},
        {"controlling, no cut-off",
         [](BeamConfig& c) { c.Mode = ModeControlling, c.NoCutOff = true; }, 192, 1, 768, 768, 4,
         0x8280},
        {"start/stop", [](BeamConfig& c) { c.Trigger = TriggerStartStop, c.Poly = 5; }, 192, 1, 768,
         768, 1, 0x80},
        {"one shot of a thousand", [](BeamConfig& c) { c.Trigger = TriggerOneShot, c.Poly = 1000; },
         192, 1, 768, 768, 1000, 0x80},
        {"pulsed with the largest poly is capped, not wrapped",
         [](BeamConfig& c) { c.Poly = 0xFFFFFFFFu; }, 192, 1, 768, 768, CBeam::kMaxSegStates, 0x80},
    };
    for (const Case& c : cases) {
        CBeam b;
        BeamConfig cfg;
        // Read the defaults first; SetBeamConfig takes the whole structure, so the fields a case
        // leaves alone need valid values.
        b.GetBeamConfig(&cfg);
        c.set(cfg);
        b.SetBeamConfig(&cfg);
        EXPECT_EQ(b.GetPulse(), c.pulse) << c.what;
        EXPECT_EQ(b.GetStartGrid(), c.startGrid) << c.what;
        EXPECT_EQ(b.GetStep(), c.step) << c.what;
        EXPECT_EQ(b.GetLoop(), c.loop) << c.what;
        EXPECT_EQ(b.GetSegstateCount(), c.slots) << c.what;
        EXPECT_EQ(b.GetPlayFlags(), c.flags) << c.what;
    }
}

// Step is switched on for every trigger, and SetBeamConfig itself clears it for those that cannot
// step. The pulsed text gains "Stepped" while the one-shot text does not, although both keep the
// flag. The unlisted trigger 42 yields two spaces and leaves Step alone.
TEST(BeamConfig, DescriptionsTable) {
    struct Case {
        LONG trigger;
        const char* text;
        bool stepKept;
    } cases[] = {
        {TriggerStartStop, "Start/Stop", false},
        {TriggerStartPause, "Start/Pause", false},
        {TriggerMomentaryStop, "Momentary/Stop", false},
        {TriggerMomentaryPause, "Momentary/Pause", false},
        {TriggerPulsed, "Pulse = 1/16 Note Stepped", true},
        {TriggerOneShot, "One Shot", true},
        {TriggerSongAdvance, "Song Advance", false},
        {TriggerSwapSounds, "Swap Sounds", false},
        {TriggerLooped, "Loop 3", true},
        {TriggerStopLoops, "Stop Loops", true},
        {42, "  ", true},
    };
    for (const Case& c : cases) {
        CBeam b;
        BeamConfig cfg;
        b.GetBeamConfig(&cfg);
        cfg.Trigger = c.trigger;
        cfg.Step = true;
        // Only the looped text shows this number, as "Loop 3".
        cfg.LoopRepeats = 3;
        b.SetBeamConfig(&cfg);
        EXPECT_STREQ(b.GetDescription(), c.text) << c.trigger;
        EXPECT_EQ(b.Config().Step, c.stepKept) << c.trigger;
    }
}

TEST(BeamConfig, AddSegmentMakesTheDefaultRegionAtTheHead) {
    CBeam b;
    b.SetName("Drums");
    // Verse goes in first, so that finding the default region at the head proves it was put in
    // front and not appended.
    auto verse = std::make_unique<CRegion>();
    verse->SetName("Verse");
    b.GetRegionList().AddTail(std::move(verse));
    ASSERT_TRUE(b.AddSegment(std::make_unique<CSegment>()));
    // The second call must reuse the region made by the first: two segments in it, and still two
    // regions in all.
    ASSERT_TRUE(b.AddSegment(std::make_unique<CSegment>()));
    CRegion* def = b.GetRegionList().GetHead();
    EXPECT_STREQ(def->GetName(), "Default");
    EXPECT_STREQ(def->GetTitle(), "Drums");
    EXPECT_STREQ(def->GetComment(), "Pulse = 1/16 Note");
    EXPECT_EQ(def->GetSegmentList().GetLength(), 2u);
    EXPECT_EQ(b.GetRegionList().GetLength(), 2u);
    // The casts pick the overload, since a bare nullptr would fit both. With no section or name
    // given, the default region is the answer.
    EXPECT_EQ(b.GetRegion(static_cast<const CSection*>(nullptr)), def);
    EXPECT_EQ(b.GetRegion(static_cast<const char*>(nullptr)), def);
}

TEST(BeamConfig, CopyKeepsTheTargetsProgram) {
    CProgram source, target;
    CBeam* a = source.AllocateBeam();
    a->SetName("Lead");
    a->AddSegment(std::make_unique<CSegment>());
    // Tied to the source on purpose, so the check on the copied segment shows that Copy moved it
    // to the target's program.
    a->GetRegionList().GetHead()->GetSegmentList().GetHead()->SetProgram(&source);
    CBeam b;
    b.SetProgram(&target);
    ASSERT_TRUE(b.Copy(*a));
    EXPECT_EQ(b.GetProgram(), &target);
    EXPECT_EQ(b.GetID(), a->GetID());
    EXPECT_STREQ(b.GetName(), "Lead");
    const CSegment* s = b.GetRegionList().GetHead()->GetSegmentList().GetHead();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetProgram(), &target);

    // CreateCopy has no existing target whose program could be kept, so the new beam stays with
    // the source's.
    auto c = a->CreateCopy();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetProgram(), &source);
}

}  // namespace
