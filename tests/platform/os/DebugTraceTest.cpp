/*
 * Drives the debug trace service through its platform calls and its formatted one, and checks
 * where the text ends up. An installed sink receives it; with no sink it goes to stderr if that
 * was switched on, and is dropped otherwise. Sink and switch outlive a single test, so the fixture
 * resets both afterwards. The later cases cover tracing from inside the sink, from several threads
 * at once, and replacing a sink while it runs.
 */
#include "platform/os/DebugTrace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class DebugTraceTest : public ::testing::Test {
protected:
    // The sinks capture locals of the test body by reference, and those are gone by now, so a sink
    // left installed would be called with dangling captures.
    void TearDown() override {
        os::SetDebugTraceSink({});
        os::EnableDebugTraceToStderr(false);
    }
};

TEST_F(DebugTraceTest, SinkGetsNarrowAndWideTextAsGiven) {
    std::vector<std::string> got;
    EXPECT_FALSE(os::SetDebugTraceSink([&](std::string_view t) { got.emplace_back(t); }));
    OutputDebugStringA("SetVideoOwner.....");
    OutputDebugStringA("AdvanceSong, restart --> preroll\n");
    OutputDebugStringW(u"Gr\u00FC\u00DFe \U0001F3B5\n");
    // A null string produces no sink call: five traces are made here, but want holds four entries.
    OutputDebugStringA(nullptr);
    os::DebugTracef("beam %d at %s\n", 7, "1:2:0");
    std::vector<std::string> want{"SetVideoOwner.....", "AdvanceSong, restart --> preroll\n",
                                  "Gr\xC3\xBC\xC3\x9F"
                                  "e \xF0\x9F\x8E\xB5\n",
                                  "beam 7 at 1:2:0\n"};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(os::SetDebugTraceSink({}));  // hands back the sink it replaced
    OutputDebugStringA("after");
    EXPECT_EQ(got.size(), want.size());
}

TEST_F(DebugTraceTest, DefaultGoesToStderrOnlyWhenAskedFor) {
    testing::internal::CaptureStderr();
    OutputDebugStringA("dropped\n");
    os::EnableDebugTraceToStderr(true);
    OutputDebugStringA("shown\n");
    // Formatted text of this length has to arrive uncut.
    std::string longText(2000, 'x');
    os::DebugTracef("%s\n", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown\n" + longText + "\n");
}

TEST_F(DebugTraceTest, TracesFromInsideTheSinkDoNotRecurse) {
    os::EnableDebugTraceToStderr(true);
    int calls = 0;
    bool setRefused = false;
    os::SetDebugTraceSink([&](std::string_view) {
        ++calls;
        OutputDebugStringA("nested\n");
        // Outside a sink the call returns the sink it replaced, so an empty result while one is
        // installed means the change was refused.
        setRefused = !os::SetDebugTraceSink([](std::string_view) {});
    });
    testing::internal::CaptureStderr();
    OutputDebugStringA("outer\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nested\n");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(setRefused);
    OutputDebugStringA("again\n");  // the original sink is still installed
    EXPECT_EQ(calls, 2);
}

TEST_F(DebugTraceTest, ConcurrentTracesReachTheSinkWholeAndOneAtATime) {
    std::vector<std::string> got;  // unguarded: the service serialises sink calls
    os::SetDebugTraceSink([&](std::string_view t) { got.emplace_back(t); });
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) os::DebugTracef("thread %d line %d\n", t, i);
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(got.size(), std::size_t{kThreads} * kEach);
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : got) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d\n", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        // next[t] is the line number expected from thread t, so a lost, repeated or reordered line
        // shows up as a mismatch.
        EXPECT_EQ(i, next[t]++);  // each thread's lines in its own order
    }
}

TEST_F(DebugTraceTest, ReplacingTheSinkWaitsForItsRunningCall) {
    std::atomic<bool> running{false};
    // This flag stays true once set. Waiting on running instead could miss the 20 ms in which it
    // is true and spin forever.
    std::atomic<bool> entered{false};
    os::SetDebugTraceSink([&](std::string_view) {
        running = true;
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running = false;
    });
    std::thread tracer([] { OutputDebugStringA("slow"); });
    while (!entered) std::this_thread::yield();
    os::SetDebugTraceSink({});
    EXPECT_FALSE(running);  // the old sink's captures may now go away
    tracer.join();
}

}  // namespace
