/*
 * Drives the process-wide clock in its two modes. With simulated time a test starts timers,
 * advances the clock by hand and compares the callbacks with exact due times; with wall time it
 * uses real threads and sleeps, and checks how stopping behaves. The domain is shared by all tests
 * and cannot be switched while a timer is live, so each test stops the timers it started and the
 * fixture returns to wall time.
 */
#include "platform/os/ClockDomain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/MmTime.h"

namespace {

class SimulatedClock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(os::UseSimulatedClock(0)); }
    void TearDown() override {
        // Checked before the switch, which is refused while a timer is live. A leaked timer would
        // leave later tests on simulated time.
        EXPECT_EQ(os::LiveTimerCount(), 0u);
        os::UseWallClock();
    }
};

TEST_F(SimulatedClock, TimersFireInTimeOrderAtExactTimes) {
    std::vector<std::pair<char, os::ClockTicks>> fired;
    auto rec = [&](char c) {
        // Records the clock as the callback sees it, so a timer run late during a long advance
        // would show a wrong time.
        return [&fired, c](os::TimerId) { fired.push_back({c, os::ClockNow()}); };
    };
    os::TimerId a = os::StartTimer(os::MsToTicks(5), os::MsToTicks(5), rec('a'));
    os::TimerId b = os::StartTimer(os::MsToTicks(7), 0, rec('b'));
    // Ties run in the order their runs were scheduled: c at its start, a's
    // second run only after its first.
    os::TimerId c = os::StartTimer(os::MsToTicks(10), 0, rec('c'));
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(os::Advance(12));
    std::vector<std::pair<char, os::ClockTicks>> want{{'a', os::MsToTicks(5)},
                                                      {'b', os::MsToTicks(7)},
                                                      {'c', os::MsToTicks(10)},
                                                      {'a', os::MsToTicks(10)}};
    EXPECT_EQ(fired, want);
    EXPECT_EQ(os::ClockNow(), os::MsToTicks(12));
    EXPECT_EQ(timeGetTime(), 12u);
    EXPECT_EQ(os::LiveTimerCount(), 1u);  // one-shots are gone
    EXPECT_TRUE(os::StopTimer(a));
    EXPECT_FALSE(os::StopTimer(a));
    // b ran at 7 ms and was removed then, so its id no longer names a timer.
    EXPECT_FALSE(os::StopTimer(b));
    fired.clear();
    os::Advance(100);
    EXPECT_TRUE(fired.empty());
}

TEST_F(SimulatedClock, SchedulesWithFractionalPeriodsAndTimersCreatedInCallbacks) {
    // A 64-frame block at 44100 Hz is not a whole number of ticks: the schedule
    // computes each due time from the frame count, so nothing drifts.
    std::int64_t frames = 0;
    std::vector<os::ClockTicks> blocks;
    os::TimerId audio = os::StartSchedule(0, [&](os::TimerId, os::ClockTicks due) {
        blocks.push_back(due);
        frames += 64;
        // Returns the next due time. Multiplying before dividing from the running total keeps the
        // truncation below one tick, where adding a rounded period would build up an error.
        return frames * os::kTicksPerSecond / 44100;
    });
    std::vector<os::ClockTicks> inner;
    os::TimerId outer = os::StartTimer(os::MsToTicks(1), 0, [&](os::TimerId) {
        // Created at 1 ms while the clock is being advanced, and due 2 ms later. The same Advance
        // has to pick it up and run it at 3 ms.
        os::StartTimer(os::MsToTicks(2), 0, [&](os::TimerId) { inner.push_back(os::ClockNow()); });
    });
    ASSERT_TRUE(audio && outer);
    os::Advance(1000);
    // Block 689 is due at about 999.9 ms and block 690 at about 1001.4 ms.
    ASSERT_EQ(blocks.size(), 690u);  // blocks due at or before 1 s: 0 .. 689
    EXPECT_EQ(blocks[689], 689LL * 64 * os::kTicksPerSecond / 44100);
    EXPECT_EQ(inner, std::vector<os::ClockTicks>{os::MsToTicks(3)});
    os::StopTimer(audio);
}

TEST_F(SimulatedClock, TimerStoppingItselfOrAnotherRunsNoMore) {
    int runsA = 0, runsB = 0;
    // Declared ahead of a because a's callback captures it by reference; its id is filled in
    // before time moves.
    os::TimerId b = 0;
    os::TimerId a = os::StartTimer(os::MsToTicks(1), os::MsToTicks(1), [&](os::TimerId self) {
        if (++runsA == 3) {
            os::StopTimer(self);
            os::StopTimer(b);
        }
    });
    b = os::StartTimer(os::MsToTicks(2), os::MsToTicks(1), [&](os::TimerId) { ++runsB; });
    ASSERT_TRUE(a && b);
    os::Advance(50);
    EXPECT_EQ(runsA, 3);
    EXPECT_EQ(runsB, 2);  // at 2 ms and 3 ms, each scheduled before a's run of the same time
}

TEST_F(SimulatedClock, DomainRefusesSwitchWhileTimersLiveAndAdvanceOnlyForward) {
    int mmRuns = 0;
    os::TimerId t = os::StartTimer(os::MsToTicks(1), 0, [](os::TimerId) {});
    EXPECT_FALSE(os::UseWallClock());
    // Time stands at 0, so -1 would be a step back.
    EXPECT_FALSE(os::AdvanceTo(-1));
    os::StopTimer(t);
    UINT mm = timeSetEvent(
        5, 1,
        [](UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) { ++*reinterpret_cast<int*>(user); },
        reinterpret_cast<DWORD_PTR>(&mmRuns), TIME_PERIODIC);
    ASSERT_NE(mm, 0u);
    os::Advance(23);
    EXPECT_EQ(mmRuns, 4);  // 5, 10, 15, 20
    EXPECT_EQ(timeKillEvent(mm), TIMERR_NOERROR);
    EXPECT_EQ(timeKillEvent(mm), MMSYSERR_INVALPARAM);
    LARGE_INTEGER f, c;
    ASSERT_TRUE(QueryPerformanceFrequency(&f) && QueryPerformanceCounter(&c));
    // The performance counter follows the simulated clock as well: its unit is the clock's tick,
    // and it reads the 23 ms just advanced.
    EXPECT_EQ(f.QuadPart, os::kTicksPerSecond);
    EXPECT_EQ(c.QuadPart, os::MsToTicks(23));
}

TEST(WallClock, ReadersOnOtherThreadsSeeOneDomainOrTheOtherWhileItSwitches) {
    // Any thread reads the time while a driver switches domains (no timer
    // live): each reading is a whole value of one domain, never a mix.
    constexpr os::ClockTicks kSimulatedStart = os::kTicksPerSecond * 1000 * 1000;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Read once and tested twice. Two readings could straddle a switch and report a fault
            // that is not there.
            const os::ClockTicks t = os::ClockNow();
            const bool wall = t >= 0 && t < os::kTicksPerSecond * 60;
            const bool simulated = t == kSimulatedStart;
            if (!wall && !simulated) ++bad;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(os::UseSimulatedClock(kSimulatedStart));
        ASSERT_TRUE(os::UseWallClock());
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(os::CurrentClockKind(), os::ClockKind::Wall);
}

TEST(WallClock, PeriodicTimerFiresAndKillIsSynchronous) {
    ASSERT_EQ(os::CurrentClockKind(), os::ClockKind::Wall);
    std::atomic<int> runs{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> overlapped{false};
    os::TimerId t = os::StartTimer(os::MsToTicks(1), os::MsToTicks(1), [&](os::TimerId) {
        // The flag is still set if a second run starts before the first has ended, which a 2 ms
        // body on a 1 ms period would provoke.
        if (inside.exchange(true)) overlapped = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // longer than a period
        ++runs;
        inside = false;
    });
    ASSERT_NE(t, 0u);
    while (runs < 3) std::this_thread::yield();
    // runs goes up before inside is cleared, so the third run may still be in progress here.
    // StopTimer has to wait for it.
    ASSERT_TRUE(os::StopTimer(t));
    // Kill waited for a run in progress; none starts after it.
    EXPECT_FALSE(inside);
    int after = runs;
    // Ten periods, long enough for a timer that was still alive to run again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(runs, after);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(os::LiveTimerCount(), 0u);
}

TEST(WallClock, OneShotKillsItselfAndIdsAreNotReused) {
    std::atomic<int> runs{0};
    std::atomic<bool> stopped{false};
    os::TimerId first = os::StartTimer(os::MsToTicks(1), os::MsToTicks(1), [&](os::TimerId self) {
        ++runs;
        // Stopping from inside the callback must not wait for the callback itself, or it would
        // hang. The flag is set after StopTimer returns, so the loop below waits for the stop and
        // not just for the run.
        stopped = os::StopTimer(self);
    });
    while (!stopped) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runs, 1);
    os::TimerId second = os::StartTimer(os::MsToTicks(50), 0, [](os::TimerId) {});
    EXPECT_NE(second, first);
    // Due in 50 ms and stopped at once, so it is normally still live and the stop succeeds.
    EXPECT_TRUE(os::StopTimer(second));
}

}  // namespace
