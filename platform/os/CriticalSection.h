#pragma once
// Recursive locks with the platform's critical-section calls. The owner may
// enter again; each Enter needs its Leave. Not for the audio thread, which
// takes no lock.
#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "platform/os/BaseTypes.h"

// Thread notes:
//   recursion     the owner's, while it holds `mutex`.
//   owner         atomic; written by the owner while it holds `mutex`, read
//                 by any thread (diagnostics, and to tell re-entry).
//   initialized   fixed between Initialize and Delete.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
    std::atomic<pid_t> owner{0};
    LONG recursion = 0;
    bool initialized = false;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// TRUE when the caller now holds the section (including when it already did).
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

namespace os {

// True when the calling thread holds the section; for assertions.
bool IsHeldByCurrentThread(const CRITICAL_SECTION* cs);

// Owns an initialised section for its lifetime; also BasicLockable, so it
// works with std::lock_guard and std::unique_lock.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { DeleteCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void lock() { EnterCriticalSection(&m_cs); }
    bool try_lock() { return TryEnterCriticalSection(&m_cs) != FALSE; }
    void unlock() { LeaveCriticalSection(&m_cs); }

    CRITICAL_SECTION* get() { return &m_cs; }
    operator CRITICAL_SECTION*() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

struct TryToEnter {};
inline constexpr TryToEnter kTryToEnter{};

// Holds a section for a scope.
class CritSecLock {
public:
    explicit CritSecLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    explicit CritSecLock(CRITICAL_SECTION& cs) : CritSecLock(&cs) {}
    // Does not wait; owns() says whether the section was entered.
    CritSecLock(CRITICAL_SECTION* cs, TryToEnter)
        : m_cs(TryEnterCriticalSection(cs) ? cs : nullptr) {}
    CritSecLock(CRITICAL_SECTION& cs, TryToEnter t) : CritSecLock(&cs, t) {}
    ~CritSecLock() { Unlock(); }
    CritSecLock(const CritSecLock&) = delete;
    CritSecLock& operator=(const CritSecLock&) = delete;

    bool owns() const { return m_cs != nullptr; }
    // Leaves early, e.g. before calling out of the locked region.
    void Unlock() {
        if (m_cs) LeaveCriticalSection(m_cs);
        m_cs = nullptr;
    }

private:
    CRITICAL_SECTION* m_cs;
};

}  // namespace os
