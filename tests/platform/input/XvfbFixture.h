#pragma once
// An Xvfb server on a free display number (-displayfd) for the life of a test,
// and a focused window to receive what is injected.
// gtest before X11: X11's macros (None, Bool) clash with gtest's names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace inputtest {

// An Xvfb server on a free display number, for the life of the test.
class XvfbFixture : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "320x240x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        char c;
        while (::poll(&pfd, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) GTEST_SKIP() << "Xvfb could not be started";
        display = ":" + number;
        dpy = XOpenDisplay(display.c_str());
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (dpy) XCloseDisplay(dpy);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // The next event of `type`, waiting at most two seconds.
    bool NextEvent(int type, XEvent* ev) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(dpy)) {
                XNextEvent(dpy, ev);
                if (ev->type == type) return true;
            }
            pollfd pfd{ConnectionNumber(dpy), POLLIN, 0};
            ::poll(&pfd, 1, 50);
        }
        return false;
    }
    // A mapped window with the input focus and the pointer at (100, 100) in it.
    Window FocusedWindow() {
        Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
        XSelectInput(dpy, w,
                     KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                         StructureNotifyMask);
        XMapWindow(dpy, w);
        XEvent ev;
        NextEvent(MapNotify, &ev);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        XWarpPointer(dpy, 0, w, 0, 0, 0, 0, 100, 100);
        XSync(dpy, False);
        return w;
    }
    pid_t pid = -1;
    std::string display;
    Display* dpy = nullptr;
};

}  // namespace inputtest
