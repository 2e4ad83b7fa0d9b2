// The work loop against emulated units over the socket transport.
#include "hardware/Global.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/os/MmTime.h"
#include "tests/hardware/GlobalFixture.h"

namespace hwtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using unit_emu::UnitEmulator;

using GlobalTest = GlobalFixture;

// A beam and the first two report bytes expected while it alone is broken. Beams 0 to 5 clear
// their bit in the first byte, which idles at 0x3F: beam 0 gives 0x3E, beam 5 gives 0x1F. Beams 6
// and 7 set a bit in the second byte instead, 0x02 and 0x04, so the cases cover both senses.
struct BeamCase {
    int beam;
    std::uint8_t beamByte;
    std::uint8_t statusByte;
};

class BeamEdgeTest : public GlobalFixture, public testing::WithParamInterface<BeamCase> {};

// Each wait of 50 ms is ten cycles of the loop, so a loop that reported the level and not the
// change would log the break ten times. The report is peeked first, to tell a wrong emulator from
// a wrong controller.
TEST_P(BeamEdgeTest, BreakAndReleaseComeOnceEach) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    Run(50);
    EXPECT_THAT(log.Take(), IsEmpty()) << "an idle unit (0x3F, 0x00) gives no event";

    const BeamCase& c = GetParam();
    unit.SetBeam(c.beam, true);
    std::uint8_t report[usb::kReportSize];
    unit.PeekReport(report);
    EXPECT_EQ(report[0], c.beamByte);
    EXPECT_EQ(report[1], c.statusByte);
    Run(50);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, c.beam)));
    EXPECT_TRUE(global->TouchedControls());
    Run(50);
    EXPECT_THAT(log.Take(), IsEmpty()) << "no repeated event while the beam stays broken";
    EXPECT_FALSE(global->TouchedControls());
    unit.SetBeam(c.beam, false);
    Run(50);
    EXPECT_THAT(log.Take(), ElementsAre(Off(0, c.beam)));
}

INSTANTIATE_TEST_SUITE_P(Beams, BeamEdgeTest,
                         testing::Values(BeamCase{0, 0x3E, 0x00}, BeamCase{5, 0x1F, 0x00},
                                         BeamCase{6, 0x3F, 0x02}, BeamCase{7, 0x3F, 0x04}),
                         [](const auto& info) { return "Beam" + std::to_string(info.param.beam); });

// The third report byte is a signed movement: -3 travels as 0xFD and becomes -24. The program's
// volume is compared with its value before the turn, so the test does not depend on the default.
TEST_F(GlobalTest, VolumeMovementBecomesMasterVolumeTimesEight) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    unit.TurnVolume(-3);
    std::uint8_t report[usb::kReportSize];
    unit.PeekReport(report);
    EXPECT_EQ(report[2], 0xFD);
    const LONG before = program.GetMasterVolume();
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(Vol(-24)));
    EXPECT_EQ(program.GetMasterVolume(), before - 24) << "the program's own master volume";
    // A movement beyond one report's byte goes out over several.
    unit.TurnVolume(200);
    // Ten milliseconds are exactly two cycles. 200 does not fit a signed byte, so the first report
    // carries 127 and the second the remaining 73, together 1600, which is 200 times 8.
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(Vol(127 * 8), Vol(73 * 8)));
    EXPECT_TRUE(global->TouchedControls());
}

// A cycle comes every 5 ms, so 100 ms make 20 exchanges and 20 runs of the program's work. The
// beam broken while the loop was off is not lost: the first cycles after the start find it broken
// and report it once.
TEST_F(GlobalTest, LoopOffPollsNothingAndModeOneRunsTheProgramEachCycle) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start(false);
    unit.SetBeam(0, true);
    Run(100);
    EXPECT_EQ(unit.Exchanges(), 0u);
    EXPECT_EQ(log.WorkCycles(), 0);
    global->SetFlameOnState(true);
    Run(100);
    EXPECT_EQ(unit.Exchanges(), 20u);
    EXPECT_EQ(log.WorkCycles(), 20);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 0)));
}

TEST_F(GlobalTest, ButtonsStepOncePerPressWithinTheWindow) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    Run(300);  // past the window that starts with the controller
    // Holds the button, then lets go for two cycles, so that the loop sees the release and the
    // next call counts as a new press.
    auto press = [&](UnitEmulator::Button b, std::uint32_t holdMs) {
        unit.SetButton(b, true);
        Run(holdMs);
        unit.SetButton(b, false);
        Run(10);
    };
    press(UnitEmulator::kUp, 10);
    EXPECT_TRUE(global->TouchedControls());
    press(UnitEmulator::kUp, 10);  // 20 ms later: swallowed, but touched
    EXPECT_TRUE(global->TouchedControls());
    // Both presses were touches but only the first made a step, since the second came 20 ms after
    // it, inside the window. Reading the increment also resets it, hence the 0 on the next line.
    EXPECT_EQ(global->ReadProgramIncrement(), 1);
    EXPECT_EQ(global->ReadProgramIncrement(), 0);

    Run(300);
    press(UnitEmulator::kDown, 1000);  // held: one step only
    EXPECT_EQ(global->ReadProgramIncrement(), -1);
    Run(300);
    EXPECT_EQ(global->ReadProgramIncrement(), 0);
}

// The 500 ms go well past the 200 ms window, so it is not the window that holds the step back: a
// button already down at the first report is no press until a release has been seen.
TEST_F(GlobalTest, ButtonHeldAtStartCountsAfterItsFirstRelease) {
    UnitEmulator& unit = AddUnit("unit-0");
    unit.SetButton(UnitEmulator::kUp, true);
    Start();
    Run(500);
    EXPECT_EQ(global->ReadProgramIncrement(), 0);
    unit.SetButton(UnitEmulator::kUp, false);
    Run(10);
    unit.SetButton(UnitEmulator::kUp, true);
    Run(10);
    EXPECT_EQ(global->ReadProgramIncrement(), 1);
}

// The 200 ms window across the wrap of the millisecond counter.
struct WrapCase {
    const char* name;
    DWORD firstMs;  // counter value at the first, accepted press
    DWORD laterMs;  // the second press, this much later
    bool accepted;
};

// SetUp starts the clock at StartMs, here 300 ms before the wanted counter value. The test's first
// Run(300) then lands on firstMs and also leaves behind the window that opens with the controller.
class ButtonWrapTest : public GlobalFixture, public testing::WithParamInterface<WrapCase> {
protected:
    std::int64_t StartMs() const override { return std::int64_t{GetParam().firstMs} - 300; }
};

// The loop stays off and the presses go straight to SetProgramInc, so their times are exact to the
// millisecond and no unit is needed. Argument 0 steps up (+1) and 2 steps down (-1); the different
// signs show which press was counted.
TEST_P(ButtonWrapTest, SecondPressFollowsTheWindow) {
    const WrapCase& c = GetParam();
    Start(false);
    Run(300);
    ASSERT_EQ(timeGetTime(), c.firstMs);
    global->SetProgramInc(0);
    EXPECT_EQ(global->ReadProgramIncrement(), 1);
    Run(c.laterMs);
    global->SetProgramInc(2);
    EXPECT_EQ(global->ReadProgramIncrement(), c.accepted ? -1 : 0);
}

// A press counts when more than 200 ms have passed, so 201 is accepted and 200 is not. 0xFFFFFF37
// plus 201 is exactly 0 after the wrap, and 0xFFFFFF00 plus 300 is 44. In the 10 ms case the
// counter has not wrapped yet, but the window's end has (0xFFFFFFC0 plus 200 is 136): comparing
// the time with that end would accept the press, while an unsigned difference of the two times
// refuses it.
INSTANTIATE_TEST_SUITE_P(
    Wrap, ButtonWrapTest,
    testing::Values(WrapCase{"After201MsLandingOnTheWrap", 0xFFFFFF37u, 201, true},
                    WrapCase{"After300MsPastTheWrap", 0xFFFFFF00u, 300, true},
                    WrapCase{"After200MsPastTheWrap", 0xFFFFFFC0u, 200, false},
                    WrapCase{"After10MsWhenTheWindowWraps", 0xFFFFFFC0u, 10, false},
                    WrapCase{"After201MsFarFromTheWrap", 5000u, 201, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A display mode and program number with the two bytes the unit must then receive.
struct DisplayCase {
    const char* name;
    DWORD mode;
    LONG program;
    std::uint8_t tens;
    std::uint8_t units;
};

class DisplayTest : public GlobalFixture, public testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTest, UnitShowsTheGlyphs) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    const DisplayCase& c = GetParam();
    // No simulated time passes between Start and Run(5), so mode and number are both in place
    // before the first cycle sends anything.
    global->SetLEDDisplay(c.mode);
    global->SetProgramNumber(c.program);
    Run(5);
    EXPECT_EQ(unit.DisplayTens(), c.tens);
    EXPECT_EQ(unit.DisplayUnits(), c.units);
}

// Numbers on either side of 0 to 99 (-1 and 100) give the same pair of bytes. The two letter modes
// differ only in the top bit of the units byte, 0x41 against 0xC1. An unknown mode writes nothing,
// so the unit still shows the zeros it had.
INSTANTIATE_TEST_SUITE_P(Modes, DisplayTest,
                         testing::Values(DisplayCase{"Blank", 0, 7, 0xFF, 0x7F},
                                         DisplayCase{"Seven", 1, 7, 0xC0, 0x78},
                                         DisplayCase{"FortyTwo", 1, 42, 0x99, 0x24},
                                         DisplayCase{"NinetyNine", 1, 99, 0x98, 0x18},
                                         DisplayCase{"Negative", 1, -1, 0xBF, 0x3F},
                                         DisplayCase{"Hundred", 1, 100, 0xBF, 0x3F},
                                         DisplayCase{"LettersPointLit", 3, 7, 0x90, 0x41},
                                         DisplayCase{"LettersPointDark", 4, 7, 0x90, 0xC1},
                                         DisplayCase{"UnknownModeKeepsBytes", 9, 7, 0x00, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first spin position lasts 20 exchanges: it is still there at 100 ms and the exchange at 105
// ms shows the next. Meanwhile a beam and the volume give no event and the program's work count
// stands still, yet the button is counted. The 300 ms at the start put that press outside the
// button window.
TEST_F(GlobalTest, ModeTwoSpinsIgnoresBeamsButReadsButtons) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    Run(300);
    global->SetLEDDisplay(2);
    const int work = log.WorkCycles();
    Run(5);
    EXPECT_EQ(unit.DisplayTens(), 0xFD);  // segment b first
    EXPECT_EQ(unit.DisplayUnits(), 0x7D);
    Run(95);
    EXPECT_EQ(unit.DisplayTens(), 0xFD);  // 20 exchanges per segment
    Run(5);
    EXPECT_EQ(unit.DisplayTens(), 0xFB);
    unit.SetBeam(2, true);
    unit.TurnVolume(5);
    unit.SetButton(UnitEmulator::kUp, true);
    Run(50);
    EXPECT_THAT(log.Take(), IsEmpty());
    EXPECT_EQ(log.WorkCycles(), work);
    EXPECT_EQ(global->ReadProgramIncrement(), 1);
}

// The program's swap flag is noticed by the next cycle, not by the setter. That one cycle releases
// the held beam and, finding it still broken, breaks it again, so Off and On arrive together and
// nothing follows.
TEST_F(GlobalTest, ProgramSwapReleasesHeldBeamsAndKeys) {
    UnitEmulator& a = AddUnit("unit-0");
    AddUnit("unit-1");
    Start();
    // Keystrokes go out only while the host is not activated, and a new controller counts it as
    // activated.
    global->SetActivated(false);
    global->SetBeamKeystroke(0, 2, 0x41);
    a.SetBeam(2, true);
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 2)));
    EXPECT_EQ(keys->HeldCount(), 1);
    program.SetSwappedBeams(true);
    Run(5);
    // Released at its position under the new swap state (identity map: the same).
    EXPECT_THAT(log.Take(), ElementsAre(Off(0, 2), On(0, 2)));
    Run(20);
    EXPECT_THAT(log.Take(), IsEmpty());
}

// Positions are unit times 8 plus beam. With the units swapped the lookup goes half a turn (8) on,
// through the map, and half a turn back: 8 becomes 0, the map gives 1, and the result is 9.
// Position 0 goes through the untouched entry 8 and comes back as 0.
TEST_F(GlobalTest, SwappedBeamMapLookupIsTheMapConjugatedByAHalfTurn) {
    AddUnit("unit-0");
    UnitEmulator& b = AddUnit("unit-1");
    Start();
    LONG map[16];
    for (int i = 0; i < 16; ++i) map[i] = i;
    std::swap(map[0], map[1]);
    global->SetBeamMap(map);
    for (int p = 0; p < 16; ++p) {
        EXPECT_EQ(global->Physical2Logical(p, false), map[p]);
    }
    EXPECT_EQ(global->Physical2Logical(8, true), 9);
    EXPECT_EQ(global->Physical2Logical(9, true), 8);
    EXPECT_EQ(global->Physical2Logical(0, true), 0);
    program.SetSwappedBeams(true);
    Run(5);
    // Beam 0 of the second unit is position 8, which the swapped lookup turns into 9: unit 1, beam
    // 1.
    b.SetBeam(0, true);
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(1, 1)));
}

// Both indices lead to unit 0, with the swap on or off; a swap that sent beams to a second unit
// here would lose them.
TEST_F(GlobalTest, WithOneUnitTheUnitSwapChangesNothing) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    EXPECT_EQ(global->MapUnit(0), 0u);
    EXPECT_EQ(global->MapUnit(1), 0u);
    global->SetUnitSwap(true);
    EXPECT_EQ(global->MapUnit(0), 0u);
    EXPECT_EQ(global->MapUnit(1), 0u);
    unit.SetBeam(3, true);
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 3)));
}

TEST_F(GlobalTest, UnitSwapWithABeamHeldReleasesItOnceAndLeavesNoKeyDown) {
    UnitEmulator& a = AddUnit("unit-0");
    AddUnit("unit-1");
    Start();
    global->SetActivated(false);
    global->SetBeamKeystroke(0, 4, 0x41);
    a.SetBeam(4, true);
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 4)));
    EXPECT_EQ(keys->HeldCount(), 1);

    // Unlike the program's swap, this one acts within the call: the release, under the old unit
    // number, and the key going up are there before any time passes. The units are opened anew,
    // which is the second connection counted below.
    global->SetUnitSwap(true);
    EXPECT_THAT(log.Take(), ElementsAre(Off(0, 4)));
    EXPECT_EQ(keys->HeldCount(), 0);
    // The beam is still broken: it now breaks at unit 1.
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(On(1, 4)));
    EXPECT_EQ(a.Connections(), 2u);
}

// Units are numbered in the order of their names. A rescan that finds the same units must leave
// the connection alone; one that renumbers them must release held beams under the old number
// first, or the release would never match its break.
TEST_F(GlobalTest, RescanWithABeamHeldReleasesItOnceAndLeavesNoKeyDown) {
    UnitEmulator& a = AddUnit("unit-a");
    Start();
    global->SetActivated(false);
    global->SetBeamKeystroke(0, 4, 0x41);
    a.SetBeam(4, true);
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 4)));
    EXPECT_EQ(global->CheckDevices(), 1) << "same units: nothing reopened";
    EXPECT_EQ(a.Connections(), 1u);
    EXPECT_THAT(log.Take(), IsEmpty());

    AddUnit("unit-0");  // sorts first: "unit-a" becomes unit 1
    EXPECT_EQ(global->CheckDevices(), 2);
    EXPECT_THAT(log.Take(), ElementsAre(Off(0, 4)));
    EXPECT_EQ(keys->HeldCount(), 0);
    Run(10);
    EXPECT_THAT(log.Take(), ElementsAre(On(1, 4)));
}

// A socket file without a listener takes no unit number: unit-1 becomes unit 0, and no message box
// appears. A unit that exists but is busy keeps its number, as the next test shows.
TEST_F(GlobalTest, StaleSocketForUnitZeroDoesNotSilenceUnitOne) {
    AddStaleSocket("unit-0");
    UnitEmulator& b = AddUnit("unit-1");
    Start();
    EXPECT_EQ(global->NumUnits(), 1u);
    b.SetBeam(1, true);
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 1)));
    EXPECT_THAT(boxes, IsEmpty());
}

TEST_F(GlobalTest, UnitThatFailsToOpenDoesNotSilenceTheOtherAndIsReopenedByARescan) {
    AddUnit("unit-0");
    UnitEmulator& b = AddUnit("unit-1");
    usb::UnitConnection other;  // another program holds unit 0
    // A unit serves one connection at a time, so holding it here makes the controller's own
    // attempt fail as busy.
    ASSERT_EQ(other.Open(dir / "unit-0"), 0);
    Start();
    EXPECT_EQ(global->NumUnits(), 2u);
    EXPECT_EQ(global->OpenUnits(), 1u);
    ASSERT_EQ(boxes.size(), 1u);
    // A search from the end limited to position 0 is a prefix test; whatever follows in the box's
    // text is left open.
    EXPECT_EQ(boxes[0].rfind("Failed to open Device|Device or resource busy", 0), 0u) << boxes[0];

    b.SetBeam(0, true);
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(1, 0)));
    EXPECT_EQ(global->CheckDevices(), 1) << "the open units, not the slots in use";

    other.Close();
    EXPECT_EQ(global->CheckDevices(), 2);
    EXPECT_EQ(global->OpenUnits(), 2u);
}

TEST_F(GlobalTest, ShortReplyFailsTheExchangeAndChangesNothing) {
    UnitEmulator& a = AddUnit("unit-0");
    UnitEmulator& b = AddUnit("unit-1");
    Start();
    // Replies of 6 bytes, shorter than a report, without delay. The four exchanges in 20 ms show
    // that the loop keeps asking after a failure, and a refused reply leaves the beam's known
    // state alone, so the first full reply still yields the break.
    a.SetFaults({6, 0});
    a.SetBeam(0, true);
    b.SetBeam(0, true);
    Run(20);
    EXPECT_THAT(log.Take(), ElementsAre(On(1, 0))) << "unit 0's replies are refused";
    EXPECT_EQ(a.Exchanges(), 4u);
    a.SetFaults({});
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 0)));
}

// A unit answering after the exchange's wait: each late reply is the next
// cycle's report, so its breaks and releases all arrive, each once.
TEST_F(GlobalTest, SlowUnitsLateRepliesDeliverEveryEdge) {
    // The unit answers from a thread of its own; served by the pump inside the exchange, it could
    // not be late. Its delay is twice the time the controller waits.
    UnitEmulator& a = AddUnit("unit-0", unit_emu::Serving::Thread);
    Start();
    a.SetFaults({usb::kReportSize, 2 * usb::kExchangeTimeoutUs});
    // Cycles in wall time too: the unit's thread answers on it.
    auto cyclesUntilSeen = [&] {
        std::vector<WorkEvent> seen;
        for (int i = 0; i < 100 && seen.empty(); ++i) {
            auto t0 = std::chrono::steady_clock::now();
            Run(5);
            // The cycle gives up after the time-out; a generous bound catches a hang.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            seen = log.Take();
        }
        return seen;
    };
    a.SetBeam(0, true);
    EXPECT_THAT(cyclesUntilSeen(), ElementsAre(On(0, 0))) << "the break, once";
    a.SetBeam(0, false);
    EXPECT_THAT(cyclesUntilSeen(), ElementsAre(Off(0, 0))) << "the release, once";
    // Late replies still on their way would show up in these ten cycles as repeated events.
    for (int i = 0; i < 10; ++i) {
        Run(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    EXPECT_THAT(log.Take(), IsEmpty());
}

// Beam 3 of unit 1 is position 11, which the reversing map turns into 15 - 11 = 4, so the log says
// unit 0, beam 4. The key is still 0x42, the one set for unit 1, beam 3. After the program swaps
// its units the same beam sends 0x43, set for unit 0.
TEST_F(GlobalTest, BeamKeystrokesFollowTheReportingDeviceNotTheBeamMap) {
    AddUnit("unit-0");
    UnitEmulator& b = AddUnit("unit-1");
    Start();
    global->SetActivated(false);
    global->SetBeamKeystroke(1, 3, 0x42);
    global->SetBeamKeystroke(0, 3, 0x43);
    LONG map[16];
    for (int i = 0; i < 16; ++i) map[i] = 15 - i;
    global->SetBeamMap(map);
    b.SetBeam(3, true);
    Run(5);
    b.SetBeam(3, false);
    Run(5);
    EXPECT_THAT(log.Take(), ElementsAre(On(0, 4), Off(0, 4)));
    program.SetSwappedBeams(true);
    Run(5);
    b.SetBeam(3, true);
    Run(5);
    std::vector<InputEvent> ev = keys->Events();
    // Down and up of the first break, then the down of the second, whose beam is still broken.
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].code, 0x42);
    EXPECT_EQ(ev[1].code, 0x42);
    EXPECT_EQ(ev[2].code, 0x43) << "program's units swapped: the other unit's record";
}

TEST_F(GlobalTest, KeystrokesFlowOnlyWithAProgramAndTheHostInactive) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    global->SetBeamKeystroke(0, 0, 0x41);
    unit.SetBeam(0, true);
    Run(5);
    EXPECT_THAT(keys->Events(), IsEmpty()) << "the host counts as activated at first";
    // The beam is released and broken anew because a key goes down with the break itself;
    // deactivating the host under a broken beam would not show it.
    unit.SetBeam(0, false);
    global->SetActivated(false);
    Run(5);
    unit.SetBeam(0, true);
    Run(5);
    EXPECT_EQ(keys->HeldCount(), 1);
    global->SetActiveProgram(nullptr, 0);
    EXPECT_EQ(keys->HeldCount(), 0) << "held keys go up before output stops";
    EXPECT_FALSE(global->KeyStroker().IsEnabled());
}

// The key is held when the controller goes, so destruction has to end both the loop's timer and
// the key's repeat and send the key up. The exchange count standing still over 50 ms confirms that
// no cycle runs afterwards, and the new connection succeeds only if the old one was closed.
TEST_F(GlobalTest, DestructionStopsTheLoopFirstThenLetsGoOfKeysAndUnits) {
    UnitEmulator& unit = AddUnit("unit-0");
    Start();
    global->SetActivated(false);
    global->SetBeamKeystroke(0, 0, 0x41);
    unit.SetBeam(0, true);
    Run(5);
    ASSERT_EQ(keys->HeldCount(), 1);
    EXPECT_EQ(os::LiveTimerCount(), 2u) << "the loop and the key's repeat";
    global.reset();
    EXPECT_EQ(os::LiveTimerCount(), 0u);
    EXPECT_EQ(keys->HeldCount(), 0) << "no key stays down in other applications";
    const std::uint64_t exchanges = unit.Exchanges();
    Run(50);
    EXPECT_EQ(unit.Exchanges(), exchanges);
    usb::UnitConnection next;
    EXPECT_EQ(next.Open(unit.Path()), 0) << "the unit was closed and is free";
}

}  // namespace
}  // namespace hwtest
