#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>

#include "platform/input/Injector.h"
#include "platform/input/KeyTable.h"

namespace input {
namespace {

class XTestInjector final : public Injector {
public:
    explicit XTestInjector(Display* dpy) : m_dpy(dpy) {}
    ~XTestInjector() override { XCloseDisplay(m_dpy); }

    void Key(std::uint8_t vk, bool down) override {
        const KeyMapping* m = LookupVirtualKey(vk);
        if (!m) return;
        std::lock_guard g(m_lock);
        KeyCode code = XKeysymToKeycode(m_dpy, m->keysym);
        if (code == 0) return;
        XTestFakeKeyEvent(m_dpy, code, down ? True : False, CurrentTime);
        XFlush(m_dpy);
    }

    void MouseMove(int dx, int dy) override {
        std::lock_guard g(m_lock);
        XTestFakeRelativeMotionEvent(m_dpy, dx, dy, CurrentTime);
        XFlush(m_dpy);
    }

    void Button(MouseButton button, bool down) override {
        std::lock_guard g(m_lock);
        XTestFakeButtonEvent(m_dpy, button == MouseButton::Left ? 1 : 3, down ? True : False,
                             CurrentTime);
        XFlush(m_dpy);
    }

private:
    // Thread notes:
    //   m_dpy   the one connection, used under m_lock from the work loop's and
    //           the repeat timers' threads.
    std::mutex m_lock;
    Display* m_dpy;
};

}  // namespace

std::unique_ptr<Injector> OpenXTest(const char* display, std::string* error) {
    Display* dpy = XOpenDisplay(display);
    if (!dpy) {
        if (error) *error = std::string("no X display reachable at ") + XDisplayName(display);
        return nullptr;
    }
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(dpy);
        if (error) *error = "the X display has no XTest extension";
        return nullptr;
    }
    return std::make_unique<XTestInjector>(dpy);
}

}  // namespace input
