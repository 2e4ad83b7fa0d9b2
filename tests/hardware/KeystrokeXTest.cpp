// The whole road of a beam keystroke: a break on a unit, the work loop, the
// keystroke generator with the session's own backend (XTest on an Xvfb
// display), a key press and release in the focused window.
#include "tests/platform/input/XvfbFixture.h"
// clang-format off
#include <X11/keysym.h>
// clang-format on
#include <stdlib.h>

#include "document/Program.h"
#include "hardware/Global.h"
#include "platform/usb/UnitSocket.h"
#include "tests/fixtures/TempDir.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace {

using BeamKeystrokeXTest = inputtest::XvfbFixture;

TEST_F(BeamKeystrokeXTest, BeamBreakPressesTheKeyInTheFocusedWindow) {
    FocusedWindow();
    ASSERT_EQ(::setenv("DISPLAY", display.c_str(), 1), 0);
    ASSERT_TRUE(os::UseSimulatedClock(0));
    fixtures::TempDir dir;
    usb::SetUnitDirectory(dir.dir());
    unit_emu::UnitEmulator unit(dir / "unit-0", unit_emu::Serving::Pump);
    ASSERT_EQ(unit.Start(), 0);
    CProgram program;
    {
        CGlobal global;
        global.SetBeamKeystroke(0, 2, 0x5A);  // Z
        global.SetActiveProgram(&program, 1);
        global.SetActivated(false);
        global.SetFlameOnState(true);
        unit.SetBeam(2, true);
        ASSERT_TRUE(os::Advance(5));
        unit.SetBeam(2, false);
        ASSERT_TRUE(os::Advance(5));
    }
    XEvent ev;
    ASSERT_TRUE(NextEvent(KeyPress, &ev));
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), static_cast<KeySym>(XK_z));
    ASSERT_TRUE(NextEvent(KeyRelease, &ev));
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), static_cast<KeySym>(XK_z));
    unit.Stop();
    usb::SetUnitDirectory("");
    os::UseWallClock();
}

}  // namespace
