#pragma once
// The X11 window a video is drawn into: made unmapped on the root window,
// later placed inside the host's window. Not thread-safe: one thread at a time.
#include <cstdint>
#include <memory>

namespace video {

class XChildWindow {
public:
    // Connects to the display the environment names; null without one.
    static std::unique_ptr<XChildWindow> Create(int width, int height);
    ~XChildWindow();
    XChildWindow(const XChildWindow&) = delete;
    XChildWindow& operator=(const XChildWindow&) = delete;

    std::uintptr_t Id() const { return m_window; }
    // 0 puts the window back on the root. False when `parent` is not a window.
    bool SetParent(std::uintptr_t parent, int left, int top);
    void SetPosition(int left, int top, int width, int height);
    void SetVisible(bool visible);

private:
    XChildWindow(void* display, std::uintptr_t window) : m_display(display), m_window(window) {}

    void* m_display;  // Display*, kept out of this header
    std::uintptr_t m_window;
};

}  // namespace video
