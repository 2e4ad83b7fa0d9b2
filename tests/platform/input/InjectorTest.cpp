// Key and mouse injection: the key table, XTest under Xvfb, uinput where allowed.
#include "platform/input/Injector.h"

// gtest before X11: X11's macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/input/KeyTable.h"
#include "tests/platform/input/XvfbFixture.h"

namespace {

// Checks the table from virtual keys to X keysyms and Linux key codes, then sends keys and buttons
// through both injection backends and reads them back from the receiving end. The XTest case reads
// from a focused window on a private Xvfb server, the uinput case from the event device the
// injector creates. Each backend test opens its receiver before injecting, since neither would see
// earlier events. Where the machine lacks Xvfb or access to the devices, the tests skip instead of
// failing.
TEST(KeyTableTest, CoversTheKeyGroupsOnceEach) {
    struct Case {
        std::uint8_t vk;
        std::uint32_t keysym;
        std::uint16_t code;
    };
    // The letters, digits and function keys are sampled at both ends of their runs, so a shifted
    // run shows up: F1 is 0x70 and F24 is 0x70 + 23 = 0x87.
    for (const Case& c :
         {Case{0x41, XK_a, KEY_A}, Case{0x5A, XK_z, KEY_Z}, Case{0x30, XK_0, KEY_0},
          Case{0x39, XK_9, KEY_9}, Case{0x70, XK_F1, KEY_F1}, Case{0x87, XK_F24, KEY_F24},
          Case{0x25, XK_Left, KEY_LEFT}, Case{0x28, XK_Down, KEY_DOWN},
          Case{0x20, XK_space, KEY_SPACE}, Case{0x0D, XK_Return, KEY_ENTER},
          Case{0x1B, XK_Escape, KEY_ESC}, Case{0x09, XK_Tab, KEY_TAB},
          Case{0x10, XK_Shift_L, KEY_LEFTSHIFT}, Case{0xA3, XK_Control_R, KEY_RIGHTCTRL},
          Case{0x60, XK_KP_0, KEY_KP0}, Case{0x6B, XK_KP_Add, KEY_KPPLUS}}) {
        const input::KeyMapping* m = input::LookupVirtualKey(c.vk);
        ASSERT_NE(m, nullptr) << int(c.vk);
        EXPECT_EQ(m->keysym, c.keysym) << int(c.vk);
        EXPECT_EQ(m->linuxCode, c.code) << int(c.vk);
    }
    EXPECT_EQ(input::LookupVirtualKey(0x00), nullptr);
    EXPECT_EQ(input::LookupVirtualKey(0xFF), nullptr);
    std::size_t n = 0;
    const input::KeyMapping* all = input::KeyMappings(&n);
    // insert reports false for a value already in the set, which exposes a virtual key listed
    // twice.
    std::set<std::uint8_t> seen;
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(seen.insert(all[i].vk).second) << int(all[i].vk);
}

using XvfbTest = inputtest::XvfbFixture;

TEST_F(XvfbTest, XTestDeliversKeyAndButtonToTheFocusedWindow) {
    // XTest keys go to whichever window has the focus, so this must come before the first
    // injection. It also puts the pointer at (100, 100), which the button check relies on.
    FocusedWindow();
    XEvent ev;
    std::string error;
    auto injector = input::OpenXTest(display.c_str(), &error);
    ASSERT_NE(injector, nullptr) << error;
    injector->Key(0x41, true);
    injector->Key(0x41, false);
    // NextEvent discards events of other types while it waits, so the press has to be awaited
    // before the release.
    ASSERT_TRUE(NextEvent(KeyPress, &ev));
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), static_cast<KeySym>(XK_a));
    ASSERT_TRUE(NextEvent(KeyRelease, &ev));
    EXPECT_EQ(XLookupKeysym(&ev.xkey, 0), static_cast<KeySym>(XK_a));

    injector->MouseMove(5, -3);
    injector->Button(input::MouseButton::Right, true);
    injector->Button(input::MouseButton::Right, false);
    ASSERT_TRUE(NextEvent(ButtonPress, &ev));
    EXPECT_EQ(ev.xbutton.button, 3u);
    // The move is relative: 100 + 5 = 105 and 100 - 3 = 97.
    EXPECT_EQ(ev.xbutton.x, 105);
    EXPECT_EQ(ev.xbutton.y, 97);
    ASSERT_TRUE(NextEvent(ButtonRelease, &ev));
}

TEST(XTestOpenTest, UnreachableDisplayIsRefusedWithAReason) {
    std::string error;
    EXPECT_EQ(input::OpenXTest(":999999", &error), nullptr);
    // The reason must name the display that was asked for.
    EXPECT_NE(error.find(":999999"), std::string::npos) << error;
}

TEST(UinputTest, InjectedKeyComesOutOfTheVirtualDevice) {
    if (::access("/dev/uinput", W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is not writable here: the uinput backend cannot be tested";
    }
    std::string error;
    auto injector = input::OpenUinput(&error);
    ASSERT_NE(injector, nullptr) << error;
    // The newest event device is ours.
    std::string newest;
    std::filesystem::file_time_type when{};
    for (const auto& e : std::filesystem::directory_iterator("/dev/input")) {
        // rfind with position 0 is a prefix test; it passes over entries such as mouse0.
        if (e.path().filename().string().rfind("event", 0) != 0) continue;
        // The first device is taken whatever its time, because a default file time is the clock's
        // epoch and need not be earlier than real files.
        if (newest.empty() || e.last_write_time() > when) {
            newest = e.path();
            when = e.last_write_time();
        }
    }
    // An event device queues events for a reader only from the time it is opened, so this comes
    // before the key is injected. Non-blocking reads let the loop below keep its deadline.
    int fd = ::open(newest.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) GTEST_SKIP() << newest << " cannot be read here";
    libevdev* dev = nullptr;
    ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);
    EXPECT_STREQ(libevdev_get_name(dev), "corvel beam keys");
    injector->Key(0x41, true);
    injector->Key(0x41, false);
    input_event ev{};
    int downs = 0, ups = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Ends at the first release, or after two seconds if none arrives.
    while (ups == 0 && std::chrono::steady_clock::now() < until) {
        int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS && ev.type == EV_KEY && ev.code == KEY_A) {
            (ev.value ? downs : ups)++;
        } else if (rc == -EAGAIN) {
            // Nothing is queued: wait at most 50 ms, then look at the deadline again.
            pollfd pfd{fd, POLLIN, 0};
            ::poll(&pfd, 1, 50);
        }
    }
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(ups, 1);
    // libevdev does not own the descriptor, so it is closed separately.
    libevdev_free(dev);
    ::close(fd);
}

}  // namespace
