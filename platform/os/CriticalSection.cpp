#include "platform/os/CriticalSection.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

pid_t CurrentThread() {
    thread_local const pid_t tid = gettid();
    return tid;
}

// Entering a section nobody initialised would give no exclusion at all; stop
// where it happened rather than corrupt state silently.
[[noreturn]] void Fatal(const char* what) {
    std::fprintf(stderr, "critical section: %s\n", what);
    std::abort();
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs) return;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&cs->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->owner.store(0, std::memory_order_relaxed);
    cs->recursion = 0;
    cs->initialized = true;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->initialized) Fatal("enter before initialisation");
    if (pthread_mutex_lock(&cs->mutex) != 0) Fatal("lock failed");
    cs->owner.store(CurrentThread(), std::memory_order_relaxed);
    ++cs->recursion;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->initialized) Fatal("enter before initialisation");
    if (pthread_mutex_trylock(&cs->mutex) != 0) return FALSE;
    cs->owner.store(CurrentThread(), std::memory_order_relaxed);
    ++cs->recursion;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    // Leaving a section one does not hold would break it for its owner; refuse.
    if (!os::IsHeldByCurrentThread(cs)) {
        std::fprintf(stderr, "critical section: leave by a thread that does not hold it\n");
        return;
    }
    if (--cs->recursion == 0) cs->owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&cs->mutex);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->initialized) return;
    // A destructor may run with the section still held by its own thread.
    while (os::IsHeldByCurrentThread(cs)) LeaveCriticalSection(cs);
    pthread_mutex_destroy(&cs->mutex);
    cs->initialized = false;
}

namespace os {

bool IsHeldByCurrentThread(const CRITICAL_SECTION* cs) {
    return cs && cs->initialized && cs->owner.load(std::memory_order_relaxed) == CurrentThread();
}

}  // namespace os
