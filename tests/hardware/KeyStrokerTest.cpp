// Keystroke output on the simulated clock, through a recording input backend.
#include "hardware/KeyStroker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/hardware/HardwareTestSupport.h"

namespace hwtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class KeyStrokerTest : public testing::Test {
protected:
    // Starting the clock at 0 makes the recorded times equal to the milliseconds advanced in the
    // test.
    void SetUp() override { ASSERT_TRUE(os::UseSimulatedClock(0)); }
    void TearDown() override {
        // The keystroker has to go before the count, since the check is about what its destructor
        // leaves behind; the wall clock returns last, for the tests that follow.
        ks.reset();
        EXPECT_EQ(os::LiveTimerCount(), 0u) << "no repeat timer outlives its keystroker";
        os::UseWallClock();
    }
    // Presses unit 1, beam 7, the highest valid record, lets simulated time pass and releases. The
    // press is at 0 and the release at ms. A failed assertion here leaves only this helper, not
    // the calling test.
    void Hold(DWORD code, std::uint32_t ms) {
        ks->SetBeamMap(1, 7, code);
        ks->SendKey(1, 7, true);
        ASSERT_TRUE(os::Advance(ms));
        ks->SendKey(1, 7, false);
    }
    std::shared_ptr<RecordingInjector> rec = std::make_shared<RecordingInjector>();
    std::unique_ptr<CKeyStroker> ks = std::make_unique<CKeyStroker>(rec);
};

TEST_F(KeyStrokerTest, HeldKeyRepeatsEvery100MsThenReleasesOnce) {
    Hold(0x41, 350);
    using E = InputEvent;
    // Over 350 ms the repeats fall at 100, 200 and 300. They are downs with no up between them,
    // and the single up comes at the release, not on the 100 ms grid.
    EXPECT_THAT(rec->Events(), ElementsAre(E{E::Key, 0x41, true, 0}, E{E::Key, 0x41, true, 100},
                                           E{E::Key, 0x41, true, 200}, E{E::Key, 0x41, true, 300},
                                           E{E::Key, 0x41, false, 350}));
    EXPECT_EQ(os::LiveTimerCount(), 0u);
}

TEST_F(KeyStrokerTest, OnlyTheLowByteNamesTheKey) {
    // 0x141 and 0x41 share the low byte 0x41, so the higher bits must not reach the injector.
    Hold(0x141, 50);
    using E = InputEvent;
    EXPECT_THAT(rec->Events(), ElementsAre(E{E::Key, 0x41, true, 0}, E{E::Key, 0x41, false, 50}));
}

TEST_F(KeyStrokerTest, HeldMoveRepeatsEvery10MsAndMovesOnceMoreAtTheRelease) {
    Hold(CKeyStroker::kMouseUp, 55);
    std::vector<InputEvent> ev = rec->Events();
    // In 55 ms the moves come at 0, 10, 20, 30, 40 and 50, which makes six; the release adds the
    // seventh at 55.
    ASSERT_EQ(ev.size(), 7u) << "seven pixels in all";
    for (std::size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].kind, InputEvent::Move);
        EXPECT_EQ(ev[i].code, -1) << "one pixel up";
        EXPECT_EQ(ev[i].ms, i < 6 ? static_cast<std::int64_t>(i * 10) : 55);
    }
}

TEST_F(KeyStrokerTest, ButtonsPressAndReleaseWithoutTimersAndUnusedCodesSendNothing) {
    ks->SetBeamMap(0, 0, CKeyStroker::kLeftButton);
    ks->SendKey(0, 0, true);
    EXPECT_EQ(os::LiveTimerCount(), 0u);
    ks->SendKey(0, 0, false);
    // Each code is pressed and not released, so a repeat timer started by the press would still be
    // alive when the count is read.
    for (DWORD code : {0x1005u, 0x100Au, 0u}) {
        ks->SetBeamMap(0, 1, code);
        ks->SendKey(0, 1, true);
        EXPECT_EQ(os::LiveTimerCount(), 0u);
    }
    using E = InputEvent;
    EXPECT_THAT(rec->Events(), ElementsAre(E{E::Button, 0, true, 0}, E{E::Button, 0, false, 0}));
}

TEST_F(KeyStrokerTest, OutOfRangeRecordsAreIgnored) {
    // Units run 0..1 and beams 0..7, so 2 and 8 are the first values past the end. Reading such a
    // record gives 0, and pressing it sends nothing.
    ks->SetBeamMap(2, 0, 0x41);
    ks->SetBeamMap(0, 8, 0x41);
    EXPECT_EQ(ks->GetBeamMap(2, 0), 0u);
    EXPECT_EQ(ks->GetBeamMap(0, 8), 0u);
    ks->SendKey(2, 0, true);
    ks->SendKey(0, 8, true);
    EXPECT_THAT(rec->Events(), IsEmpty());
}

TEST_F(KeyStrokerTest, AllOffReleasesKeysAndButtonsEnabledOrNot) {
    ks->SetBeamMap(0, 0, 0x41);
    ks->SetBeamMap(0, 1, CKeyStroker::kRightButton);
    ks->SendKey(0, 0, true);
    ks->SendKey(0, 1, true);
    ks->SetEnabled(false);
    ks->SendKey(0, 0, false);  // disabled: even a release does nothing
    EXPECT_EQ(rec->HeldCount(), 2);
    // Works although output is disabled; otherwise what was pressed before disabling could not be
    // let go.
    ks->AllOff();
    EXPECT_EQ(rec->HeldCount(), 0);
    EXPECT_EQ(os::LiveTimerCount(), 0u);
    // A repeat timer left running would fire three times in 300 ms. The four events are two
    // presses and two releases.
    ASSERT_TRUE(os::Advance(300));
    EXPECT_EQ(rec->Events().size(), 4u) << "no repeat after AllOff";
}

// A break arriving while the host switches output off must not leave a key down
// and repeating: switching off is one step under the records' lock.
TEST(KeyStrokerRaceTest, BreaksRacingTheSwitchOffLeaveNothingHeld) {
    // One recorder serves all rounds. That works because a round that passes ends with nothing
    // held, so the count always speaks of the current round.
    auto rec = std::make_shared<RecordingInjector>();
    for (int round = 0; round < 200; ++round) {
        CKeyStroker ks(rec);
        ks.SetBeamMap(0, 0, 0x41);
        // Either order is fine: if the press wins, the switch-off releases it; if the switch-off
        // wins, the press finds output disabled and sends nothing.
        std::thread loop([&] { ks.SendKey(0, 0, true); });
        ks.AllOffAndDisable();
        loop.join();
        ks.SendKey(0, 0, true);  // disabled now: nothing
        ASSERT_FALSE(ks.IsEnabled());
        // FAIL returns from the test at once, so the key is let go before it.
        if (rec->HeldCount() != 0) {
            ks.SetEnabled(true);
            ks.AllOff();
            FAIL() << "a key stayed down in round " << round;
        }
    }
    EXPECT_EQ(os::LiveTimerCount(), 0u);
}

}  // namespace
}  // namespace hwtest
