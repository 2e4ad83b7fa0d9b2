#include "platform/os/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Asks from another thread, since the owner itself always may enter.
bool OtherThreadCanEnter(CRITICAL_SECTION* cs) {
    bool entered = false;
    std::thread([&] {
        os::CritSecLock lock(cs, os::kTryToEnter);
        entered = lock.owns();
    }).join();
    return entered;
}

TEST(CriticalSection, OwnerReentersAndHoldsUntilTheLastLeave) {
    os::CriticalSection cs;
    EnterCriticalSection(cs);
    EnterCriticalSection(cs);
    EXPECT_TRUE(TryEnterCriticalSection(cs));  // owner again: recursion, not refusal
    EXPECT_TRUE(os::IsHeldByCurrentThread(cs));
    EXPECT_FALSE(OtherThreadCanEnter(cs));
    LeaveCriticalSection(cs);
    LeaveCriticalSection(cs);
    EXPECT_FALSE(OtherThreadCanEnter(cs));
    // A leave by a thread that does not hold it is refused, not counted.
    std::thread([&] { LeaveCriticalSection(cs); }).join();
    EXPECT_TRUE(os::IsHeldByCurrentThread(cs));
    EXPECT_FALSE(OtherThreadCanEnter(cs));
    LeaveCriticalSection(cs);
    EXPECT_FALSE(os::IsHeldByCurrentThread(cs));
    EXPECT_TRUE(OtherThreadCanEnter(cs));
}

TEST(CriticalSection, GuardsLeaveOnScopeExitAndEarlyUnlock) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    {
        os::CritSecLock outer(cs);
        {
            os::CritSecLock inner(&cs);
            EXPECT_TRUE(inner.owns());
        }
        EXPECT_FALSE(OtherThreadCanEnter(&cs));
        outer.Unlock();
        EXPECT_FALSE(outer.owns());
        EXPECT_TRUE(OtherThreadCanEnter(&cs));
    }
    EXPECT_TRUE(OtherThreadCanEnter(&cs));
    // Deleting while the deleting thread still holds it releases it first.
    EnterCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    EXPECT_FALSE(os::IsHeldByCurrentThread(&cs));
}

TEST(CriticalSection, ExcludesOtherThreadsAcrossNestedEntries) {
    os::CriticalSection cs;
    constexpr int kThreads = 4, kRounds = 20000;
    long counter = 0;  // deliberately not atomic: only the section protects it
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard outer(cs);
                if (inside.fetch_add(1) != 0) overlapped = true;
                {
                    os::CritSecLock inner(cs.get());
                    long v = counter;
                    counter = v + 1;
                }
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
