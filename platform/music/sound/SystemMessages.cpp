/*
 * Diverts text that ALSA, JACK and RtAudio would print on stderr into the debug trace. Two C
 * callbacks pass library messages to os::DebugTracef, and a one-time setup registers them.
 * Building an RtAudio runs that setup first, then borrows std::cerr's buffer and replays what it
 * caught as one trace message.
 */
#include "platform/music/sound/SystemMessages.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/os/DebugTrace.h"

namespace music {
namespace {

extern "C" void AlsaMessage(const char* file, int line, const char* function, int err,
                            const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Cuts longer messages to 511 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    os::DebugTracef("ALSA: %s (%s:%d %s)%s%s\n", text, file ? file : "", line,
                    function ? function : "", err ? ": " : "", err ? snd_strerror(err) : "");
}

extern "C" void JackMessage(const char* text) {
    os::DebugTracef("JACK: %s\n", text ? text : "");
}

using JackMessageSetter = void (*)(void (*)(const char*));

void TraceCaptured(const std::string& text) {
    // RtAudio frames each warning in blank lines.
    const auto first = text.find_first_not_of('\n');
    // Empty or newline-only text leaves no trace.
    if (first == std::string::npos) return;
    const auto last = text.find_last_not_of('\n');
    // For "\n\nwarn\n\n", first is 2 and last is 5, so 4 characters go out; newlines inside the
    // text stay.
    TraceRtAudioMessage(std::string_view(text).substr(first, last - first + 1));
}

}  // namespace

void RouteSystemAudioMessages() {
    static std::once_flag once;
    // Concurrent callers wait here until the handlers are in place.
    std::call_once(once, [] {
        snd_lib_error_set_handler(&AlsaMessage);
        // RtAudio's JACK client library is loaded with it; we do not link it
        // ourselves, so its setters are looked up.
        for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
            if (void* f = ::dlsym(RTLD_DEFAULT, name))
                reinterpret_cast<JackMessageSetter>(f)(&JackMessage);
    });
}

void TraceRtAudioMessage(std::string_view text) {
    // The precision bounds the read, as a string_view need not end in a null.
    os::DebugTracef("RtAudio: %.*s\n", static_cast<int>(text.size()), text.data());
}

std::unique_ptr<RtAudio> MakeQuietRtAudio(const std::string& api) {
    RouteSystemAudioMessages();
    // One construction at a time, so that the swapped stream is put back as it was.
    static std::mutex constructing;
    std::lock_guard lock(constructing);
    std::ostringstream captured;
    std::streambuf* const old = std::cerr.rdbuf(captured.rdbuf());
    std::unique_ptr<RtAudio> audio;
    try {
        audio = std::make_unique<RtAudio>(api.empty() ? RtAudio::UNSPECIFIED
                                                      : RtAudio::getCompiledApiByName(api));
        audio->showWarnings(false);
    } catch (...) {
        // Must come before `captured` is destroyed by the rethrow, or std::cerr would keep a
        // dangling buffer.
        std::cerr.rdbuf(old);
        TraceCaptured(captured.str());
        throw;
    }
    std::cerr.rdbuf(old);
    TraceCaptured(captured.str());
    return audio;
}

}  // namespace music
