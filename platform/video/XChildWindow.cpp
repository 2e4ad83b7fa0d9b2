#include "platform/video/XChildWindow.h"

#include <X11/Xlib.h>

#include <mutex>

namespace video {
namespace {

// Xlib's default error handler ends the process; a host window id that is gone
// must only fail the call. The handler is process-wide, so it is swapped in for
// one request at a time.
// Thread notes:
//   g_trapped   under g_trapMutex, held by an ErrorTrap for its request (the
//               handler runs on the thread that waits in XSync).
std::mutex g_trapMutex;
bool g_trapped = false;

int TrapError(Display*, XErrorEvent*) {
    g_trapped = true;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : m_lock(g_trapMutex), m_display(d) {
        XSync(d, False);
        g_trapped = false;
        m_old = XSetErrorHandler(&TrapError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_old); }
    // Waits for the server's answer to what was sent.
    bool Failed() {
        XSync(m_display, False);
        return g_trapped;
    }

private:
    std::lock_guard<std::mutex> m_lock;
    Display* m_display;
    int (*m_old)(Display*, XErrorEvent*) = nullptr;
};

Display* D(void* p) {
    return static_cast<Display*>(p);
}

}  // namespace

std::unique_ptr<XChildWindow> XChildWindow::Create(int width, int height) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return nullptr;
    const int screen = DefaultScreen(d);
    ErrorTrap trap(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0,
                                   static_cast<unsigned>(width > 0 ? width : 1),
                                   static_cast<unsigned>(height > 0 ? height : 1), 0,
                                   BlackPixel(d, screen), BlackPixel(d, screen));
    if (trap.Failed() || !w) {
        XCloseDisplay(d);
        return nullptr;
    }
    return std::unique_ptr<XChildWindow>(new XChildWindow(d, w));
}

XChildWindow::~XChildWindow() {
    XDestroyWindow(D(m_display), m_window);
    XCloseDisplay(D(m_display));
}

bool XChildWindow::SetParent(std::uintptr_t parent, int left, int top) {
    Display* d = D(m_display);
    ErrorTrap trap(d);
    const Window to = parent ? parent : RootWindow(d, DefaultScreen(d));
    XReparentWindow(d, m_window, to, left, top);
    return !trap.Failed();
}

void XChildWindow::SetPosition(int left, int top, int width, int height) {
    XMoveResizeWindow(D(m_display), m_window, left, top,
                      static_cast<unsigned>(width > 0 ? width : 1),
                      static_cast<unsigned>(height > 0 ? height : 1));
    XSync(D(m_display), False);  // done when the call returns, for whoever looks next
}

void XChildWindow::SetVisible(bool visible) {
    if (visible)
        XMapWindow(D(m_display), m_window);
    else
        XUnmapWindow(D(m_display), m_window);
    XSync(D(m_display), False);  // done when the call returns, for whoever looks next
}

}  // namespace video
