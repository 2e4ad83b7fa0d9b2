#pragma once
// One call made later on the clock domain's timer, cancelled with its owner.
#include <atomic>
#include <functional>

#include "platform/os/ClockDomain.h"

class CScheduledCall {
public:
    CScheduledCall() = default;
    ~CScheduledCall() { Cancel(); }
    CScheduledCall(const CScheduledCall&) = delete;
    CScheduledCall& operator=(const CScheduledCall&) = delete;

    // Replaces a call still pending; false when no timer could be made.
    bool Schedule(os::ClockTicks delay, std::function<void()> call);
    // Waits for a call in progress on another thread; then none runs.
    void Cancel();
    bool Pending() const { return m_id.load() != 0; }

private:
    // Thread notes:
    //   m_id    atomic; written by the owner and by the call as it starts (on the
    //           timer's thread), read by either.
    std::atomic<os::TimerId> m_id{0};
};
