// The host's controller object.
#include <gtest/gtest.h>

#include "hardware/Global.h"
#include "include/QV_BackEnd.h"
#include "tests/fixtures/WaveWriter.h"
#include "tests/hardware/HardwareTestSupport.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace hwtest {
namespace {

class MGlobalTest : public testing::Test {
protected:
    // The unit must be listening before the controller is built: the controller connects on its
    // own, and the tests count that as the first connection. The listener is set afterwards, so
    // the log starts with the finished controller.
    void SetUp() override {
        ASSERT_TRUE(os::UseSimulatedClock(0));
        usb::SetUnitDirectory(dir.dir());
        unit = std::make_unique<unit_emu::UnitEmulator>(dir / "unit-0", unit_emu::Serving::Pump);
        ASSERT_EQ(unit->Start(), 0);
        glob = std::make_unique<QV_BackEnd::MGlobal>();
        glob->Native()->SetWorkListener(&log);
    }
    void TearDown() override {
        // The controller goes first, while the unit it is connected to and the log it reports to
        // still exist.
        glob.reset();
        unit.reset();
        usb::SetUnitDirectory("");
        os::UseWallClock();
    }
    fixtures::TempDir dir;
    std::unique_ptr<unit_emu::UnitEmulator> unit;
    WorkLog log;
    std::unique_ptr<QV_BackEnd::MGlobal> glob;
};

TEST_F(MGlobalTest, KeystrokeRecordsAreBoundedAndTheBeamMapNeedsSixteenEntries) {
    glob->SetBeamKeystroke(0, 7, 0x41);
    // Units 2 and -1 are both outside 0..1. The writes are dropped without an error, and reading a
    // record out of range gives 0.
    glob->SetBeamKeystroke(2, 0, 0x42);
    glob->SetBeamKeystroke(-1, 0, 0x42);
    EXPECT_EQ(glob->GetBeamKeystroke(0, 7), 0x41);
    EXPECT_EQ(glob->GetBeamKeystroke(0, 8), 0);
    EXPECT_EQ(glob->GetBeamKeystroke(2, 0), 0);

    // Entry i holds 15 - i, so physical beam 0 maps to 15. Seventeen entries are one more than
    // needed and are accepted; fifteen are refused as a whole, which leaves beam 0 mapped to 0.
    std::vector<int32_t> reversed(17);
    for (int i = 0; i < 17; ++i) reversed[i] = 15 - i;
    EXPECT_FALSE(glob->SetBeamMap(std::vector<int32_t>(reversed.begin(), reversed.begin() + 15)));
    EXPECT_EQ(glob->Native()->Physical2Logical(0, false), 0) << "nothing copied";
    EXPECT_TRUE(glob->SetBeamMap(reversed));
    EXPECT_EQ(glob->Native()->Physical2Logical(0, false), 15);
}

TEST_F(MGlobalTest, ActivateRunsTheLoopAndTheStepIsReadOnce) {
    QV_BackEnd::MProgram prog;
    glob->SetActiveProgram(&prog, 3);
    unit->SetButton(unit_emu::UnitEmulator::kUp, true);
    ASSERT_TRUE(os::Advance(300));
    EXPECT_EQ(glob->ReadProgramIncrement(), 0) << "loop still off";
    // The button is let go before the loop starts, so the press further down is a new one that the
    // running loop sees from its beginning.
    unit->SetButton(unit_emu::UnitEmulator::kUp, false);
    glob->Activate(true);
    ASSERT_TRUE(os::Advance(10));
    unit->SetButton(unit_emu::UnitEmulator::kUp, true);
    ASSERT_TRUE(os::Advance(10));
    // Reading clears: the first call reports the touch and the second finds nothing. The step
    // below behaves the same way, 1 and then 0.
    EXPECT_TRUE(glob->TouchedControls());
    EXPECT_FALSE(glob->TouchedControls());
    EXPECT_EQ(glob->ReadProgramIncrement(), 1);
    EXPECT_EQ(glob->ReadProgramIncrement(), 0);
    // The 3 given with the program is shown with two digits and a point.
    EXPECT_EQ(unit->DisplayText(), "03.");
    // The controller outlives this local program, so it has to drop its pointer before the test
    // returns.
    glob->SetActiveProgram(nullptr, 0);
}

TEST_F(MGlobalTest, SameUnitSwapValueDoesNotReopenAndCheckDevicesCountsOpenUnits) {
    glob->SetUnitSwap(false);
    // Still the connection made in SetUp: setting the value already in force does not reopen, and
    // neither does CheckDevices. A changed value does, which brings the count to 2.
    EXPECT_EQ(unit->Connections(), 1u);
    EXPECT_EQ(glob->CheckDevices(), 1);
    EXPECT_EQ(unit->Connections(), 1u);
    glob->SetUnitSwap(true);
    EXPECT_EQ(unit->Connections(), 2u);
}

TEST_F(MGlobalTest, WaveLengthOfTheHostsFile) {
    // 22050 mono samples at 22050 per second last exactly 1 second. The path is widened character
    // by character, which holds for plain ASCII paths. A missing file gives 0.0, not an error.
    std::string path = dir / "tone.wav";
    ASSERT_EQ(fixtures::WriteWaveFile(path, {22050, 1, fixtures::WaveSampleFormat::Int16},
                                      std::vector<float>(22050)),
              S_OK);
    EXPECT_DOUBLE_EQ(glob->GetWaveFileLengthSeconds(std::u16string(path.begin(), path.end())), 1.0);
    EXPECT_EQ(glob->GetWaveFileLengthSeconds(u"/no/such/file.wav"), 0.0);
}

}  // namespace
}  // namespace hwtest
