/*
 * Maps the multimedia time calls onto the clock domain's ticks and timers.
 */
#include "platform/os/MmTime.h"

#include <chrono>
#include <thread>

#include "platform/os/ClockDomain.h"

DWORD timeGetTime() {
    // The cut to 32 bits makes the value wrap after 2^32 ms, about 49.7 days; an unsigned
    // difference of two readings stays right across one wrap.
    return static_cast<DWORD>(os::TicksToMs(os::ClockNow()));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = os::ClockNow();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = os::kTicksPerSecond;
    return TRUE;
}

UINT timeSetEvent(UINT uDelay, UINT, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent) {
    if (!lpTimeProc || uDelay == 0) return 0;
    bool periodic = (fuEvent & TIME_PERIODIC) != 0;
    os::ClockTicks delay = os::MsToTicks(uDelay);
    // A one-shot passes 0 as its repeat interval. The callback gets the timer id and dwUser; its
    // other arguments are 0.
    return os::StartTimer(
        delay, periodic ? delay : 0,
        [lpTimeProc, dwUser](os::TimerId id) { lpTimeProc(id, 0, dwUser, 0, 0); },
        os::TimerOptions{.realtime = periodic});
}

MMRESULT timeKillEvent(UINT uTimerID) {
    return os::StopTimer(uTimerID) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
    // No period is stored, and only 0 is rejected.
    return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT uPeriod) {
    return uPeriod ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

void Sleep(DWORD ms) {
    if (os::CurrentClockKind() == os::ClockKind::Simulated) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
