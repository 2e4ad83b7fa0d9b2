#include "platform/os/MessageBox.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/os/NoDestructor.h"

namespace os {
namespace {

// Thread notes:
//   handler       under `lock`, which is held while the handler runs: one
//                 box at a time.
//   t_inHandler   per thread.
struct BoxState {
    std::mutex lock;
    MessageBoxHandler handler;
};

BoxState& State() {
    static NoDestructor<BoxState> s;
    return *s;
}

thread_local bool t_inHandler = false;

// Buttons of each type, left to right; 0 ends the row.
constexpr int kButtons[][3] = {
    {IDOK, 0, 0},                  // MB_OK
    {IDOK, IDCANCEL, 0},           // MB_OKCANCEL
    {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
    {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
    {IDYES, IDNO, 0},              // MB_YESNO
    {IDRETRY, IDCANCEL, 0},        // MB_RETRYCANCEL
};
constexpr UINT kTypeCount = sizeof kButtons / sizeof kButtons[0];

bool IsButtonOf(UINT type, int answer) {
    for (int b : kButtons[type & MB_TYPEMASK])
        if (b != 0 && b == answer) return true;
    return false;
}

void ToStderr(std::string_view caption, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

int Show(std::string_view caption, std::string_view text, UINT type) {
    if ((type & MB_TYPEMASK) >= kTypeCount) return 0;
    int fallback = DefaultButton(type);
    BoxState& s = State();
    if (!t_inHandler) {
        std::lock_guard g(s.lock);
        if (s.handler) {
            t_inHandler = true;
            int answer = fallback;
            try {
                answer = s.handler(MessageBoxRequest{caption, text, type});
            } catch (...) {
            }
            t_inHandler = false;
            return IsButtonOf(type, answer) ? answer : fallback;
        }
    }
    ToStderr(caption, text);
    return fallback;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    if (t_inHandler) return {};
    BoxState& s = State();
    std::lock_guard g(s.lock);
    std::swap(s.handler, handler);
    return handler;
}

int DefaultButton(UINT type) {
    UINT t = type & MB_TYPEMASK;
    if (t >= kTypeCount) return 0;
    UINT index = (type & MB_DEFMASK) >> 8;
    // A default beyond the last button falls back to the first, as the platform does.
    if (index > 2 || kButtons[t][index] == 0) index = 0;
    return kButtons[t][index];
}

std::string SystemErrorText(int error) {
    char buf[256];
    // The GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    if (!text || !*text) return "Unknown error " + std::to_string(error);
    return text;
}

int ShowSystemError(std::string_view caption, int error) {
    std::string text = SystemErrorText(error);
    return Show(caption, text, MB_OK | MB_ICONERROR);
}

}  // namespace os

int MessageBoxA(HWND, const char* text, const char* caption, UINT type) {
    // The platform titles a box without a caption "Error".
    return os::Show(caption ? caption : "Error", text ? text : "", type);
}
