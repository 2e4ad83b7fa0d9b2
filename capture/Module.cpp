// The server's count of live objects and its way to the debug channel.
#include "capture/Module.h"

#include <dlfcn.h>

#include <atomic>

#include "platform/os/DebugTrace.h"

namespace pcmtap {
namespace {

std::atomic<LONG> g_objects{0};

}  // namespace

void ModuleAddRef() {
    g_objects.fetch_add(1);
}
void ModuleRelease() {
    g_objects.fetch_sub(1);
}
LONG ModuleObjectCount() {
    return g_objects.load();
}

void Trace(const char* text) {
    // The host's channel when the host has one, so its sink hears us too
    // (the Itanium ABI name of void OutputDebugStringA(const char*)).
    using TraceFn = void (*)(const char*);
    static const auto host =
        reinterpret_cast<TraceFn>(::dlsym(RTLD_DEFAULT, "_Z18OutputDebugStringAPKc"));
    if (host)
        host(text);
    else
        OutputDebugStringA(text);
}

}  // namespace pcmtap
