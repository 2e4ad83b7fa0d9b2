#pragma once
// One time service with two domains. Wall: CLOCK_MONOTONIC, timers on their
// own threads. Simulated: a virtual clock that a driver steps with Advance,
// running every due timer on the driver's thread at its exact time, so a whole
// performance is deterministic and faster than real time. Every reader of time
// in the system goes through here.
#include <cstdint>
#include <functional>

namespace os {

// 100 ns units since the domain started, like the platform's reference time.
using ClockTicks = std::int64_t;
constexpr ClockTicks kTicksPerMs = 10'000;
constexpr ClockTicks kTicksPerSecond = 10'000'000;
constexpr ClockTicks MsToTicks(std::int64_t ms) {
    return ms * kTicksPerMs;
}
constexpr std::int64_t TicksToMs(ClockTicks t) {
    return t / kTicksPerMs;
}

enum class ClockKind { Wall, Simulated };

ClockKind CurrentClockKind();
// Switching is refused (false) while any timer is live.
bool UseSimulatedClock(ClockTicks start = 0);
bool UseWallClock();

ClockTicks ClockNow();

// Simulated domain only (false otherwise): runs every timer due up to the
// target in time order (ties in order of scheduling), each seeing ClockNow()
// equal to its due time, then leaves the clock at the target. Timers created
// by callbacks run in the same step when they fall due within it.
bool Advance(std::uint32_t ms);
bool AdvanceBy(ClockTicks dt);
bool AdvanceTo(ClockTicks target);

using TimerId = std::uint32_t;
constexpr ClockTicks kNoMoreRuns = -1;

// Called at each due time; returns the absolute time of its next run, or
// kNoMoreRuns. A time not after `due` is taken as "as soon as possible".
using ScheduleProc = std::function<ClockTicks(TimerId id, ClockTicks due)>;

struct TimerOptions {
    // Wall domain: ask for real-time scheduling of the timer thread.
    bool realtime = false;
};

// Starts a timer first due at `firstDue` (absolute). Returns 0 on failure.
// Runs of one timer never overlap. Ids are never reused in a process.
TimerId StartSchedule(ClockTicks firstDue, ScheduleProc proc, TimerOptions options = {});

// Periodic (period > 0) or one-shot (period == 0) timer, first due after `delay`.
// Wall periodic timers keep their phase: a late run does not shift later deadlines,
// and deadlines missed entirely are skipped.
TimerId StartTimer(ClockTicks delay, ClockTicks period, std::function<void(TimerId)> proc,
                   TimerOptions options = {});

// Stops a timer and waits for a run in progress on another thread; once it
// returns no run of the timer starts. A timer may stop itself from its own
// callback. False for an unknown or already stopped id.
bool StopTimer(TimerId id);

// Early work: brings the next run of a timer forward to `due` (absolute; a time
// already past means as soon as possible) when it was to run later. A run in
// progress then runs again at `due` at the latest. False for an unknown id.
bool WakeTimer(TimerId id, ClockTicks due);

// Live timers, for diagnostics and tests.
std::size_t LiveTimerCount();

}  // namespace os
