#include "platform/os/DebugTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/os/NoDestructor.h"
#include "platform/os/Text.h"

namespace os {
namespace {

// Thread notes:
//   sink       under `lock`, which is held while the sink runs, so Set can
//              wait it out.
//   toStderr   atomic; any thread.
//   t_inSink   per thread.
struct TraceState {
    std::mutex lock;
    DebugTraceSink sink;
    std::atomic<bool> toStderr{false};
};

// Traces may come from threads still running at exit.
TraceState& State() {
    static NoDestructor<TraceState> s;
    return *s;
}

thread_local bool t_inSink = false;

void ToStderr(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

DebugTraceSink SetDebugTraceSink(DebugTraceSink sink) {
    if (t_inSink) return {};
    TraceState& s = State();
    std::lock_guard g(s.lock);
    std::swap(s.sink, sink);
    return sink;
}

void EnableDebugTraceToStderr(bool enable) {
    State().toStderr.store(enable);
}
bool DebugTraceToStderrEnabled() {
    return State().toStderr.load();
}

void DebugTrace(std::string_view text) {
    TraceState& s = State();
    if (!t_inSink) {
        std::lock_guard g(s.lock);
        if (s.sink) {
            t_inSink = true;
            // A throwing sink must not unwind into the system's code.
            try {
                s.sink(text);
            } catch (...) {
            }
            t_inSink = false;
            return;
        }
    }
    if (s.toStderr.load(std::memory_order_relaxed)) ToStderr(text);
}

void DebugTracef(const char* format, ...) {
    if (!format) return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        DebugTrace(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    big.resize(static_cast<std::size_t>(n));
    DebugTrace(big);
}

}  // namespace os

void OutputDebugStringA(LPCSTR text) {
    if (text) os::DebugTrace(text);
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    std::size_t n = 0;
    while (text[n]) ++n;
    os::DebugTrace(os::Utf16ToUtf8(std::u16string_view(text, n)));
}
