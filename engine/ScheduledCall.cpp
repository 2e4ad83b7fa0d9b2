/*
 * Runs a call once after a delay, cancelling the previous timer first; an id of 0 means none is
 * held.
 */
#include "engine/ScheduledCall.h"

bool CScheduledCall::Schedule(os::ClockTicks delay, std::function<void()> call) {
    Cancel();
    const os::TimerId id = os::StartTimer(delay, 0, [this, call = std::move(call)](os::TimerId) {
        m_id.store(0);
        call();
    });
    m_id.store(id);
    return id != 0;
}

void CScheduledCall::Cancel() {
    const os::TimerId id = m_id.exchange(0);
    if (id != 0) os::StopTimer(id);
}
