#include "hardware/MidiMap.h"

#include <gtest/gtest.h>

namespace {

midi::MidiEvent Msg(int status, int d1, int d2) {
    midi::MidiEvent e;
    e.size = 3;
    e.bytes[0] = static_cast<std::uint8_t>(status);
    e.bytes[1] = static_cast<std::uint8_t>(d1);
    e.bytes[2] = static_cast<std::uint8_t>(d2);
    return e;
}

using A = CMidiMap::Action;

struct Case {
    midi::MidiEvent e;
    A::Kind kind;
    LONG unit, beam;
    bool on;
};

TEST(MidiMap, TheDefaultIsSixteenPadsTwoProgramNotesAndTheVolumeController) {
    CMidiMap map;
    const Case cases[] = {
        {Msg(0x90, 36, 100), A::kBeam, 0, 0, true},
        {Msg(0x80, 36, 64), A::kBeam, 0, 0, false},
        {Msg(0x99, 43, 1), A::kBeam, 0, 7, true},
        {Msg(0x90, 44, 90), A::kBeam, 1, 0, true},
        {Msg(0x90, 51, 0), A::kBeam, 1, 7, false},
        {Msg(0x90, 52, 80), A::kProgramUp, 0, 0, true},
        {Msg(0x90, 53, 80), A::kProgramDown, 0, 0, true},
        {Msg(0x90, 35, 80), A::kNone, 0, 0, true},
        {Msg(0xA0, 36, 80), A::kNone, 0, 0, false},
    };
    for (const Case& c : cases) {
        const A a = map.Map(c.e);
        EXPECT_EQ(a.kind, c.kind) << int(c.e.bytes[1]);
        if (c.kind == A::kBeam) {
            EXPECT_EQ(a.lUnit, c.unit);
            EXPECT_EQ(a.lBeam, c.beam);
            EXPECT_EQ(a.bOn, c.on) << int(c.e.bytes[1]);
        }
    }
    // A knob's first value only says where it stands; its moves are steps.
    EXPECT_EQ(map.Map(Msg(0xB0, 7, 64)).kind, A::kNone);
    A turned = map.Map(Msg(0xB0, 7, 67));
    EXPECT_EQ(turned.kind, A::kVolume);
    EXPECT_EQ(turned.lSteps, 3 * CMidiMap::kStepsPerValue);
    EXPECT_EQ(map.Map(Msg(0xB0, 7, 60)).lSteps, -7 * CMidiMap::kStepsPerValue);
    EXPECT_EQ(map.Map(Msg(0xB0, 1, 10)).kind, A::kNone);
}

TEST(MidiMap, AMapFileNamesNotesControllerAndChannel) {
    CMidiMap map;
    std::string error;
    ASSERT_TRUE(
        map.Parse("# a small controller\n"
                  "channel 10\n"
                  "note 60 unit 1 beam 3   # the big pad\n"
                  "note 61 program down\n"
                  "\n"
                  "cc 74 volume -4\n",
                  &error))
        << error;
    const A pad = map.Map(Msg(0x99, 60, 100));
    EXPECT_EQ(pad.kind, A::kBeam);
    EXPECT_EQ(pad.lUnit, 1);
    EXPECT_EQ(pad.lBeam, 3);
    EXPECT_EQ(map.Map(Msg(0x90, 60, 100)).kind, A::kNone) << "another channel";
    EXPECT_EQ(map.Map(Msg(0x99, 36, 100)).kind, A::kNone) << "the default pads are gone";
    EXPECT_EQ(map.Map(Msg(0x99, 61, 100)).kind, A::kProgramDown);
    map.Map(Msg(0xB9, 74, 10));
    EXPECT_EQ(map.Map(Msg(0xB9, 74, 12)).lSteps, -8);
}

TEST(MidiMap, ABadLineIsNamedAndLeavesTheMapAsItWas) {
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"note 128 unit 0 beam 0", "line 1: a note is 0..127"},
        {"note 36 unit 2 beam 0", "line 1: a unit is 0 or 1"},
        {"\nnote 36 unit 0 beam 8", "line 2: a beam is 0..7"},
        {"note 36 unit 0", "line 1: expected"},
        {"note x program up", "line 1: a note is 0..127"},
        {"note 36 program sideways", "line 1: a program note steps up or down"},
        {"channel 0", "line 1: a channel is 1..16 or any"},
        {"channel 17", "line 1: a channel is 1..16 or any"},
        {"cc 7 volume 1000", "line 1: volume steps are -100..100"},
        {"cc 7 volume 2x", "line 1: volume steps are -100..100"},
        {"pedal 64", "line 1: expected"},
    };
    for (const auto& b : bad) {
        CMidiMap map;
        std::string error;
        EXPECT_FALSE(map.Parse(b.text, &error)) << b.text;
        EXPECT_EQ(error.rfind(b.message, 0), 0u) << b.text << " gave " << error;
        EXPECT_EQ(map.Map(Msg(0x90, 36, 100)).kind, A::kBeam) << "the default stays";
    }
    CMidiMap map;
    std::string error;
    EXPECT_FALSE(map.Parse(std::string(CMidiMap::kMaxFileBytes + 1, '#'), &error));
    EXPECT_FALSE(map.Load("/nonexistent/corvel.map", &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
