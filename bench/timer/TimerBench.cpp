// Measures the wall clock's 5 ms periodic multimedia timer: the period between
// successive callbacks and how late each callback starts after its deadline.
// Usage: bench_timer [periods]   (default 10000, about 50 s)
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/os/ClockDomain.h"
#include "platform/os/MmTime.h"

namespace {

constexpr UINT kPeriodMs = 5;
constexpr os::ClockTicks kPeriod = os::MsToTicks(kPeriodMs);

// Written only by the timer thread until `done`; read by main afterwards.
struct Run {
    std::vector<os::ClockTicks> starts;
    std::vector<os::ClockTicks> lateness;
    std::size_t wanted = 0;
    os::ClockTicks due = 0;  // the deadline the next callback serves
    std::int64_t skipped = 0;
    int policy = -1;
    std::atomic<bool> done{false};
};

void Tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    os::ClockTicks now = os::ClockNow();
    Run& r = *reinterpret_cast<Run*>(user);
    if (r.done.load(std::memory_order_relaxed)) return;
    if (r.starts.empty()) {
        sched_param sp;
        pthread_getschedparam(pthread_self(), &r.policy, &sp);
    }
    r.starts.push_back(now);
    r.lateness.push_back(now - r.due);
    // The timer keeps its phase and skips deadlines that passed while a run
    // was late; follow it the same way to know the next run's deadline.
    os::ClockTicks end = os::ClockNow();
    os::ClockTicks next = r.due + kPeriod;
    if (next <= end) {
        std::int64_t missed = (end - next) / kPeriod + 1;
        r.skipped += missed;
        next += missed * kPeriod;
    }
    r.due = next;
    if (r.starts.size() == r.wanted) r.done.store(true, std::memory_order_release);
}

struct Stats {
    double p50, p99, max;
};

Stats Summarise(std::vector<os::ClockTicks> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
        return static_cast<double>(v[i]) / 10.0;  // ticks of 100 ns -> microseconds
    };
    return {at(0.50), at(0.99), static_cast<double>(v.back()) / 10.0};
}

}  // namespace

int main(int argc, char** argv) {
    long periods = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    if (periods < 1) {
        std::fprintf(stderr, "usage: bench_timer [periods]\n");
        return 2;
    }
    if (os::CurrentClockKind() != os::ClockKind::Wall) return 1;
    Run run;
    run.wanted = static_cast<std::size_t>(periods) + 1;  // N periods lie between N+1 starts
    run.starts.reserve(run.wanted);
    run.lateness.reserve(run.wanted);
    // Read just before the call, so deadlines may be early by the call's own
    // time (well under a microsecond): lateness errs on the high side.
    run.due = os::ClockNow() + kPeriod;
    UINT id = timeSetEvent(kPeriodMs, 1, Tick, reinterpret_cast<DWORD_PTR>(&run),
                           TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    if (!id) {
        std::fprintf(stderr, "timeSetEvent failed\n");
        return 1;
    }
    while (!run.done.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timeKillEvent(id);

    std::vector<os::ClockTicks> gaps;
    for (std::size_t i = 1; i < run.starts.size(); ++i)
        gaps.push_back(run.starts[i] - run.starts[i - 1]);
    Stats p = Summarise(gaps);
    Stats l = Summarise(run.lateness);
    const char* policy = run.policy == SCHED_FIFO ? "SCHED_FIFO"
                         : run.policy == SCHED_RR ? "SCHED_RR"
                                                  : "SCHED_OTHER (real-time refused)";
    std::printf("wall periodic timer, %u ms, %ld periods, timer thread %s\n", kPeriodMs, periods,
                policy);
    std::printf("%-22s %10s %10s %10s\n", "microseconds", "p50", "p99", "max");
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "period", p.p50, p.p99, p.max);
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "lateness to deadline", l.p50, l.p99, l.max);
    std::printf("deadlines skipped: %lld\n", static_cast<long long>(run.skipped));
    return 0;
}
