#pragma once
// Small companion videos made at test time with GStreamer (a test pattern of a
// known size, motion JPEG in AVI, with or without a tone), and an X server of
// the test's own.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testvideo {

struct VideoShape {
    int width = 96;
    int height = 64;
    int frames = 20;  // at 10 frames a second
    bool sound = true;
    const char* pattern = "smpte";  // videotestsrc's pattern
};

// False (with the reason on stderr) when GStreamer cannot make it.
bool MakeVideo(const std::string& path, const VideoShape& shape = {});

// Xvfb on a free display with an authority file in `dir`. The environment's
// DISPLAY and XAUTHORITY point at it while it lives.
class XServer {
public:
    explicit XServer(const std::string& dir);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    std::string m_oldDisplay, m_oldAuthority;
    bool m_hadDisplay = false, m_hadAuthority = false;
};

// A mapped top-level window of 400 x 300 on the display, standing for the host's.
class XHostWindow {
public:
    XHostWindow();
    ~XHostWindow();
    XHostWindow(const XHostWindow&) = delete;
    XHostWindow& operator=(const XHostWindow&) = delete;

    unsigned long Id() const { return m_window; }
    struct Child {
        unsigned long id;
        int x, y, width, height;
        bool viewable;
    };
    // Its children as the server has them now.
    std::vector<Child> Children();
    // 0xRRGGBB of a pixel of a window on a 24-bit screen; -1 when it cannot be read.
    long PixelAt(unsigned long window, int x, int y);

private:
    void* m_display = nullptr;  // Display*
    unsigned long m_window = 0;
};

// Runs without a display for its lifetime.
class NoDisplay {
public:
    NoDisplay();
    ~NoDisplay();

private:
    std::string m_old;
    bool m_had = false;
};

}  // namespace testvideo
