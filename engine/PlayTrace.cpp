/*
 * Passes play events to the listener held in one atomic pointer.
 */
#include "engine/PlayTrace.h"

#include <atomic>

#include "platform/music/DMusicPerformance.h"

namespace {
std::atomic<IPlayTrace*> g_pTrace{nullptr};
}

void SetPlayTrace(IPlayTrace* pTrace) {
    g_pTrace.store(pTrace, std::memory_order_release);
}

bool PlayTraceEnabled() {
    return g_pTrace.load(std::memory_order_acquire) != nullptr;
}

void TracePlay(IDirectMusicPerformance8* pPerf, PlayEvent e) {
    // Loaded once, so a listener removed after the test cannot make the call go through null.
    IPlayTrace* p = g_pTrace.load(std::memory_order_acquire);
    if (!p) return;
    if (pPerf) pPerf->GetTime(&e.rtNow, &e.mtNow);
    p->OnPlayEvent(e);
}
