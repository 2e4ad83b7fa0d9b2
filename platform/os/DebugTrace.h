#pragma once
// Debug trace output, the system's debugger channel. Traces go to a sink the
// host or a test sets; without one they go to stderr only when asked for, and
// are dropped otherwise. Callable from any thread; the sink is called by one
// thread at a time. Not for the audio thread (it takes a lock).
#include <functional>
#include <string_view>

#include "platform/os/BaseTypes.h"

void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);  // UTF-16, handed to the sink as UTF-8

namespace os {

using DebugTraceSink = std::function<void(std::string_view text)>;

// Installs a sink (an empty one restores the default) and returns the one it
// replaces. Once it returns the old sink is not running and is not called
// again. Calling it from inside a sink is refused: returns an empty sink and
// changes nothing.
DebugTraceSink SetDebugTraceSink(DebugTraceSink sink);

// Default route when no sink is set.
void EnableDebugTraceToStderr(bool enable);
bool DebugTraceToStderrEnabled();

// The text is passed on as given (the system adds its own line ends). A trace
// made from inside a sink goes to stderr when enabled, never back into it.
void DebugTrace(std::string_view text);
// printf-style; longer results are passed on whole.
void DebugTracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace os
