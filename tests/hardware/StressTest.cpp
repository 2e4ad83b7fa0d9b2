// The work loop on the wall clock against threaded units while the host swaps
// units, changes programs, swaps a program's beams and sends keystrokes: run
// under ThreadSanitizer to check the locking; in every build nothing may stay held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "document/Program.h"
#include "platform/os/MessageBox.h"
#include "tests/hardware/HardwareTestSupport.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace hwtest {
namespace {

TEST(WorkLoopStressTest, SwapsProgramChangesAndKeystrokesTogether) {
    ASSERT_TRUE(os::UseWallClock());
    fixtures::TempDir dir;
    usb::SetUnitDirectory(dir.dir());
    // Answers OK at once, so a message box raised during the run cannot hold it up.
    os::SetMessageBoxHandler([](const os::MessageBoxRequest&) { return IDOK; });
    unit_emu::UnitEmulator a(dir / "unit-0", unit_emu::Serving::Thread);
    unit_emu::UnitEmulator b(dir / "unit-1", unit_emu::Serving::Thread);
    ASSERT_EQ(a.Start(), 0);
    ASSERT_EQ(b.Start(), 0);
    auto keys = std::make_shared<RecordingInjector>();
    // Declared outside the controller's scope, so both programs outlive the controller that points
    // to them.
    CProgram progA, progB;
    {
        CGlobal global;
        // The recorder goes in before any record is set or the loop is switched on, so it sees the
        // keystrokes from the first one.
        global.KeyStroker().SetInjector(keys);
        for (int u = 0; u < 2; ++u) {
            // Beams 0..7 get codes 0x41..0x48 on both units, so the two units press the same keys.
            for (int beam = 0; beam < 8; ++beam) global.SetBeamKeystroke(u, beam, 0x41 + beam);
        }
        global.SetBeamKeystroke(1, 7, 0x1000);  // a repeating move too
        global.SetActiveProgram(&progA, 1);
        global.SetActivated(false);
        global.SetFlameOnState(true);

        std::atomic<bool> stop{false};
        std::thread beams([&] {
            // Unit a goes through its beams in order. Unit b steps by 3, which shares no factor
            // with 8, so it also reaches all eight: 0, 3, 6, 1, 4, 7, 2, 5.
            for (int i = 0; !stop; ++i) {
                a.ToggleBeam(i % 8);
                b.ToggleBeam((i * 3) % 8);
                if (i % 5 == 0) a.TurnVolume(1);
                // Down in one round of seven and up in the other six, so presses keep coming as
                // new ones.
                a.SetButton(unit_emu::UnitEmulator::kUp, i % 7 == 0);
                std::this_thread::sleep_for(std::chrono::microseconds(700));
            }
        });
        std::thread swaps([&] {
            for (int i = 0; !stop; ++i) {
                // Runs whether or not progA is the active program at that moment, so the swap also
                // meets program changes.
                progA.SetSwappedBeams(i % 2 == 0);
                std::this_thread::sleep_for(std::chrono::microseconds(1300));
            }
        });
        // The calls take turns, one per round, for at least 300 * 1.5 ms = 450 ms. The swap value
        // alternates: true at 0, false at 6, true at 12. The programs alternate too: progB at 1,
        // progA at 7.
        for (int i = 0; i < 300; ++i) {
            switch (i % 6) {
                case 0:
                    global.SetUnitSwap(i % 12 == 0);
                    break;
                case 1:
                    global.SetActiveProgram(i % 4 == 1 ? &progB : &progA, i % 100);
                    break;
                case 2:
                    global.SetActivated(i % 8 == 2);
                    break;
                case 3:
                    global.SendKeystroke(0, i % 8, i % 2 == 1);
                    break;
                case 4:
                    global.CheckDevices();
                    break;
                case 5:
                    global.ReadProgramIncrement();
                    global.TouchedControls();
                    break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1500));
        }
        // Both threads use the units, progA and the flag by reference, so they must end before any
        // of these goes out of scope.
        stop = true;
        beams.join();
        swaps.join();
        global.SetActiveProgram(nullptr, 0);
        // Checked while the controller still lives, so its destructor cannot be what let the keys
        // go.
        EXPECT_EQ(keys->HeldCount(), 0) << "switching keystrokes off lets go of everything";
        EXPECT_FALSE(global.KeyStroker().IsEnabled());
    }
    // Counted after the controller's scope has closed, because its loop timer may run until then.
    EXPECT_EQ(os::LiveTimerCount(), 0u) << "the loop's and the repeat timers are gone";
    // Shows that the loop really talked to a unit; without this the test could pass with no
    // traffic at all.
    EXPECT_GT(a.Exchanges() + b.Exchanges(), 0u);
    // The handler and the unit directory are shared by the whole process, so they are put back for
    // later tests.
    os::SetMessageBoxHandler({});
    usb::SetUnitDirectory("");
}

}  // namespace
}  // namespace hwtest
