#pragma once
// The terminal of live play: raw keys without echo, a full-screen frame
// redrawn in place, and the terminal given back as it was on every way out
// (normal end, Ctrl-C, SIGTERM, SIGHUP).
#include <termios.h>
#include <string>

namespace corvel_tool {

// Key codes beyond plain bytes.
enum Key : int {
    kKeyNone = -1,
    kKeyEscape = 0x1B,
    kKeyUp = 0x100,
    kKeyDown,
    kKeyLeft,
    kKeyRight,
};

class RawTerminal {
public:
    // Not a terminal (a pipe, a file): keys are still read, nothing is set.
    RawTerminal();
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

    bool IsTerminal() const { return m_raw; }
    // The next key, waiting at most `timeoutMs`; kKeyNone when none came.
    int ReadKey(int timeoutMs);
    // Replaces the screen's content with `frame` (lines separated by '\n').
    void Draw(const std::string& frame);
    // Set by Ctrl-C, SIGTERM or SIGHUP.
    static bool Interrupted();

private:
    int ReadByte(int timeoutMs);

    termios m_saved{};
    bool m_raw = false;
    bool m_inputEnded = false;
};

}  // namespace corvel_tool
