/*
 * Switches the terminal to raw keys and an alternate screen while a RawTerminal lives, decodes key
 * presses from standard input, and paints frames. The signal handler only sets a process-wide
 * flag, so the caller has to poll Interrupted() and let the object go out of scope; the destructor
 * then restores the saved settings. ReadKey builds on ReadByte, which both waits and notices the
 * end of the input.
 */
#include "tools/corvel/Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/os/Files.h"

namespace corvel_tool {
namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnSignal(int) {
    g_interrupted.store(true);
}

void WriteAll(const std::string& s) {
    os::WriteAll(STDOUT_FILENO, s.data(), s.size());
}

}  // namespace

RawTerminal::RawTerminal() {
    struct sigaction sa {};
    sa.sa_handler = &OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // From a pipe the constructor stops here with m_raw false, which also turns off the escape
    // codes in Draw and the restore in the destructor.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios raw = m_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C reaches OnSignal
    // With ICRNL off Enter arrives as 13, not 10; with IXON off Ctrl-S and Ctrl-Q arrive as keys.
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    m_raw = true;
    WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");  // alternate screen, cursor hidden
}

RawTerminal::~RawTerminal() {
    if (!m_raw) return;
    WriteAll("\x1b[?25h\x1b[?1049l");
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
}

bool RawTerminal::Interrupted() {
    return g_interrupted.load();
}

int RawTerminal::ReadByte(int timeoutMs) {
    // Input that has ended (/dev/null, a closed pipe) stays readable for ever:
    // polling it would spin, so the wait is kept without it.
    if (m_inputEnded) {
        ::poll(nullptr, 0, timeoutMs);
        return kKeyNone;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return kKeyNone;
    // POLLIN is tested first because a closed pipe can report POLLHUP while bytes still wait to be
    // read.
    if (!(p.revents & POLLIN)) {
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) m_inputEnded = true;
        return kKeyNone;
    }
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_inputEnded = true;
    return kKeyNone;
}

int RawTerminal::ReadKey(int timeoutMs) {
    const int c = ReadByte(timeoutMs);
    if (c != kKeyEscape) return c;
    // An escape sequence arrives at once; a lone Escape has nothing after it.
    const int next = ReadByte(25);
    if (next != '[' && next != 'O') return kKeyEscape;
    switch (ReadByte(25)) {
        case 'A':
            return kKeyUp;
        case 'B':
            return kKeyDown;
        case 'C':
            return kKeyRight;
        case 'D':
            return kKeyLeft;
        default:
            return kKeyNone;
    }
}

void RawTerminal::Draw(const std::string& frame) {
    // Lines are overwritten in place and their tails erased, so a shorter frame leaves no remains
    // and the screen never goes blank between frames.
    std::string out = m_raw ? "\x1b[H" : "";
    std::size_t from = 0;
    while (from <= frame.size()) {
        std::size_t nl = frame.find('\n', from);
        if (nl == std::string::npos) nl = frame.size();
        out.append(frame, from, nl - from);
        out += m_raw ? "\x1b[K\r\n" : "\n";
        from = nl + 1;
    }
    if (m_raw) out += "\x1b[J";
    WriteAll(out);
}

}  // namespace corvel_tool
