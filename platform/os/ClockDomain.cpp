#include "platform/os/ClockDomain.h"

#include "platform/os/NoDestructor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace os {
namespace {

using SteadyClock = std::chrono::steady_clock;
using TickDuration = std::chrono::duration<ClockTicks, std::ratio<1, kTicksPerSecond>>;

// Thread notes:
//   every field   under Domain::lock; `proc` is called without it, on the
//                 timer's own thread (wall) or the driver's (simulated).
struct Timer {
    TimerId id = 0;
    ScheduleProc proc;
    ClockKind kind = ClockKind::Wall;
    bool stopped = false;
    bool running = false;
    std::thread::id runner;      // thread of the run in progress
    std::condition_variable cv;  // wall: wakes the sleeper; both: signals the end of a run
    std::thread thread;          // wall only
    ClockTicks nextDue = 0;    // the run to come; simulated queue entries of other times are stale
    ClockTicks wake = kNever;  // asked for by WakeTimer during a run or a wall wait
    static constexpr ClockTicks kNever = INT64_MAX;
};

struct Pending {
    ClockTicks due;
    std::uint64_t seq;
    TimerId id;
    bool operator>(const Pending& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

// Thread notes:
//   kind, wallEpoch, simNow  written under `lock`; atomic, read by any thread
//                            without it (ClockNow). A switch stores the new
//                            domain's origin before `kind`, and a reader loads
//                            `kind` first, so it never mixes two domains.
//   every other field        under `lock`.
struct Domain {
    std::mutex lock;
    std::atomic<ClockKind> kind{ClockKind::Wall};
    std::atomic<SteadyClock::rep> wallEpoch{SteadyClock::now().time_since_epoch().count()};
    std::atomic<ClockTicks> simNow{0};
    std::map<TimerId, std::shared_ptr<Timer>> timers;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> simQueue;
    std::uint64_t simSeq = 0;
    bool advancing = false;
    TimerId lastId = 0;
};

// Never destroyed: a timer thread a caller forgot may still run at exit.
Domain& D() {
    static NoDestructor<Domain> d;
    return *d;
}

SteadyClock::time_point WallEpoch(const Domain& d) {
    return SteadyClock::time_point(
        SteadyClock::duration(d.wallEpoch.load(std::memory_order_acquire)));
}

ClockTicks WallNow(const Domain& d) {
    // The origin first: read after it, the clock is never earlier.
    const SteadyClock::time_point epoch = WallEpoch(d);
    return std::chrono::duration_cast<TickDuration>(SteadyClock::now() - epoch).count();
}

void TryRealtime() {
    sched_param sp{};
    sp.sched_priority = 20;
    // Refused without the right; the timer then runs at normal priority.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

void WallLoop(std::shared_ptr<Timer> t, ClockTicks due, bool realtime) {
    if (realtime) TryRealtime();
    Domain& d = D();
    std::unique_lock lk(d.lock);
    for (;;) {
        while (!t->stopped) {
            due = std::min(due, t->wake);
            t->wake = Timer::kNever;
            t->nextDue = due;
            if (WallNow(d) >= due) break;
            t->cv.wait_until(lk, WallEpoch(d) + TickDuration(due));
        }
        if (t->stopped) break;
        t->running = true;
        t->runner = std::this_thread::get_id();
        lk.unlock();
        ClockTicks next = t->proc(t->id, due);
        lk.lock();
        t->running = false;
        t->cv.notify_all();
        if (t->stopped || next == kNoMoreRuns) break;
        due = next;
    }
    // Whoever takes the timer out of the table owns its thread.
    if (d.timers.erase(t->id)) t->thread.detach();
}

TimerId NextId(Domain& d) {
    // Never 0, never reused while the process lives (wrap would take 4e9 timers).
    if (++d.lastId == 0) ++d.lastId;
    return d.lastId;
}

}  // namespace

ClockKind CurrentClockKind() {
    return D().kind.load(std::memory_order_acquire);
}

bool UseSimulatedClock(ClockTicks start) {
    Domain& d = D();
    std::lock_guard g(d.lock);
    if (!d.timers.empty() || d.advancing) return false;
    d.simNow.store(start, std::memory_order_release);
    d.kind.store(ClockKind::Simulated, std::memory_order_release);
    d.simQueue = {};
    return true;
}

bool UseWallClock() {
    Domain& d = D();
    std::lock_guard g(d.lock);
    if (!d.timers.empty() || d.advancing) return false;
    d.wallEpoch.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_release);
    d.kind.store(ClockKind::Wall, std::memory_order_release);
    return true;
}

ClockTicks ClockNow() {
    Domain& d = D();
    if (d.kind.load(std::memory_order_acquire) == ClockKind::Simulated)
        return d.simNow.load(std::memory_order_acquire);
    return WallNow(d);
}

TimerId StartSchedule(ClockTicks firstDue, ScheduleProc proc, TimerOptions options) {
    if (!proc) return 0;
    Domain& d = D();
    std::lock_guard g(d.lock);
    auto t = std::make_shared<Timer>();
    t->id = NextId(d);
    t->proc = std::move(proc);
    t->kind = d.kind;
    d.timers[t->id] = t;
    if (t->kind == ClockKind::Simulated) {
        ClockTicks due = std::max(firstDue, d.simNow.load());
        t->nextDue = due;
        d.simQueue.push({due, d.simSeq++, t->id});
    } else {
        t->thread = std::thread(WallLoop, t, firstDue, options.realtime);
    }
    return t->id;
}

TimerId StartTimer(ClockTicks delay, ClockTicks period, std::function<void(TimerId)> proc,
                   TimerOptions options) {
    if (!proc || delay < 0 || period < 0) return 0;
    auto run = [proc = std::move(proc), period](TimerId id, ClockTicks due) -> ClockTicks {
        proc(id);
        if (period == 0) return kNoMoreRuns;
        ClockTicks next = due + period;
        if (CurrentClockKind() == ClockKind::Wall) {
            ClockTicks now = ClockNow();
            if (next <= now) next += ((now - next) / period + 1) * period;
        }
        return next;
    };
    return StartSchedule(ClockNow() + delay, std::move(run), options);
}

bool StopTimer(TimerId id) {
    Domain& d = D();
    std::unique_lock lk(d.lock);
    auto it = d.timers.find(id);
    if (it == d.timers.end()) return false;
    std::shared_ptr<Timer> t = it->second;
    d.timers.erase(it);
    t->stopped = true;
    t->cv.notify_all();
    bool self = t->running && t->runner == std::this_thread::get_id();
    if (t->kind == ClockKind::Wall) {
        lk.unlock();
        if (self)
            t->thread.detach();
        else
            t->thread.join();
        return true;
    }
    if (!self) t->cv.wait(lk, [&] { return !t->running; });
    return true;
}

bool WakeTimer(TimerId id, ClockTicks due) {
    Domain& d = D();
    std::lock_guard g(d.lock);
    auto it = d.timers.find(id);
    if (it == d.timers.end()) return false;
    Timer& t = *it->second;
    if (t.stopped) return false;
    if (t.running || t.kind == ClockKind::Wall) {
        t.wake = std::min(t.wake, due);
        t.cv.notify_all();
        return true;
    }
    due = std::max(due, d.simNow.load());
    if (due < t.nextDue) {
        t.nextDue = due;
        d.simQueue.push({due, d.simSeq++, t.id});
    }
    return true;
}

std::size_t LiveTimerCount() {
    std::lock_guard g(D().lock);
    return D().timers.size();
}

bool AdvanceTo(ClockTicks target) {
    Domain& d = D();
    std::unique_lock lk(d.lock);
    if (d.kind != ClockKind::Simulated || d.advancing) return false;
    if (target < d.simNow.load()) return false;
    d.advancing = true;
    while (!d.simQueue.empty() && d.simQueue.top().due <= target) {
        Pending p = d.simQueue.top();
        d.simQueue.pop();
        auto it = d.timers.find(p.id);
        if (it == d.timers.end()) continue;  // stopped while queued
        std::shared_ptr<Timer> t = it->second;
        if (p.due != t->nextDue) continue;  // moved forward by a wake
        d.simNow.store(p.due, std::memory_order_release);
        t->running = true;
        t->runner = std::this_thread::get_id();
        lk.unlock();
        ClockTicks next = t->proc(t->id, p.due);
        lk.lock();
        t->running = false;
        t->cv.notify_all();
        if (t->stopped) continue;
        if (next == kNoMoreRuns) {
            d.timers.erase(t->id);
            continue;
        }
        // "As soon as possible" in a stepped clock is the next tick; a run at
        // its own time again would never let the clock move.
        t->nextDue = std::max(std::min(next, t->wake), p.due + 1);
        t->wake = Timer::kNever;
        d.simQueue.push({t->nextDue, d.simSeq++, t->id});
    }
    d.simNow.store(target, std::memory_order_release);
    d.advancing = false;
    return true;
}

bool AdvanceBy(ClockTicks dt) {
    return dt >= 0 && AdvanceTo(ClockNow() + dt);
}

bool Advance(std::uint32_t ms) {
    return AdvanceBy(MsToTicks(ms));
}

}  // namespace os
