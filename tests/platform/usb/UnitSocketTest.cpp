// The unit transport: enumeration, exclusive open, exchanges with message boundaries.
#include "platform/usb/UnitSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/os/ClockDomain.h"
#include "platform/usb/UnitListener.h"
#include "tests/fixtures/TempDir.h"

namespace {

// A unit answered from inside the exchange, or only when the test says so.
class TestUnit final : public usb::Pump {
public:
    // A constructor cannot hold an ASSERT, which returns from the function it stands in, so a
    // failed Listen is recorded here and the test runs on.
    explicit TestUnit(const std::string& path) : path(path) { EXPECT_EQ(listener.Listen(path), 0); }
    // The body runs before the members are destroyed, so the unit leaves the pumps while its
    // listener still exists, and no pump outlives its unit.
    ~TestUnit() override { SetPumped(false); }
    // Pumped, the unit is served from inside the client's own calls, which lets one thread play
    // both ends. The flag keeps AddPump and RemovePump paired when the same state is set twice.
    void SetPumped(bool on) {
        if (on && !pumped) usb::AddPump(path, this);
        if (!on && pumped) usb::RemovePump(this);
        pumped = on;
    }
    void Serve() override { Poll(); }
    // Answers waiting requests and returns the listener's count of them, which the tests also use
    // to answer late by hand. Taking `reply` by reference keeps an array an array, so that sizeof
    // covers all of it and not a pointer.
    int Poll() {
        return listener.Poll(0, [this](const auto& req, auto& reply) {
            ++answered;
            std::memset(reply, 0, sizeof reply);
            reply[0] = req[4];  // echoes a request byte
            // Numbers the answers from 1, so that a test can tell which request a report belongs
            // to.
            reply[3] = static_cast<std::uint8_t>(answered);
            return replySize;
        });
    }
    std::string path;
    usb::UnitListener listener;
    std::size_t replySize = usb::kReportSize;
    int answered = 0;
    bool pumped = false;
};

class UnitSocketTest : public testing::Test {
protected:
    // The directory is set outside the fixture and outlives it, so TearDown has to undo this
    // before the next test.
    void SetUp() override { usb::SetUnitDirectory(dir.dir()); }
    void TearDown() override { usb::SetUnitDirectory(""); }
    std::string Path(const std::string& name) const { return dir / name; }
    // Leaves what a crashed unit leaves: bind makes the socket's file and close does not remove
    // it. As listen was never called, a connect to it is refused.
    void StaleSocket(const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, Path(name).c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    fixtures::TempDir dir;
};

TEST_F(UnitSocketTest, ScanListsLiveUnitsSortedAndSkipsStaleSocketsAndFiles) {
    // Made in the order b, a, so that a sorted result cannot come from the order of creation. The
    // two "0-" names below sort before both and would head the list if they were not skipped.
    TestUnit b(Path("b")), a(Path("a"));
    StaleSocket("0-crashed");
    std::ofstream(Path("0-notes.txt")) << "not a unit";
    EXPECT_EQ(usb::ScanUnits(), (std::vector<std::string>{Path("a"), Path("b")}));
    EXPECT_EQ(b.Poll() + a.Poll(), 0) << "the probes left no client behind";
    EXPECT_FALSE(a.listener.HasClient());
}

TEST_F(UnitSocketTest, NoDirectoryMeansNoUnits) {
    usb::SetUnitDirectory(Path("missing"));
    EXPECT_TRUE(usb::ScanUnits().empty());
}

TEST_F(UnitSocketTest, OpenIsExclusiveAndTheUnitSaysSo) {
    TestUnit unit(Path("a"));
    // Open needs the unit to answer while it waits, and this thread is inside Open by then, so the
    // unit must be pumped first.
    unit.SetPumped(true);
    usb::UnitConnection first, second;
    ASSERT_EQ(first.Open(Path("a")), 0);
    EXPECT_EQ(second.Open(Path("a")), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Open(Path("a")), 0);
    // Three opens but two accepted: the one refused with EBUSY does not count.
    EXPECT_EQ(unit.listener.Accepted(), 2u);
}

TEST_F(UnitSocketTest, StaleSocketRefusesTheOpenAndAListenerReplacesIt) {
    StaleSocket("a");
    usb::UnitConnection conn;
    EXPECT_EQ(conn.Open(Path("a")), ECONNREFUSED);
    TestUnit unit(Path("a"));
    EXPECT_TRUE(unit.listener.IsListening());
    usb::UnitListener second;
    EXPECT_EQ(second.Listen(Path("a")), EADDRINUSE) << "a live unit's socket is never taken";
}

TEST_F(UnitSocketTest, OverlongPathIsExplained) {
    // 120 characters alone exceed the 108 bytes of sun_path on Linux, so the path is too long
    // wherever the scratch folder lies.
    std::string path = Path(std::string(120, 'u'));
    usb::UnitConnection conn;
    std::string detail;
    EXPECT_EQ(conn.Open(path, &detail), ENAMETOOLONG);
    EXPECT_NE(detail.find("at most " + std::to_string(usb::MaxSocketPath())), std::string::npos)
        << detail;
    usb::UnitListener listener;
    EXPECT_EQ(listener.Listen(path), ENAMETOOLONG);
}

TEST_F(UnitSocketTest, ReplyOfTheWrongSizeFailsTheExchange) {
    TestUnit unit(Path("a"));
    unit.SetPumped(true);
    usb::UnitConnection conn;
    ASSERT_EQ(conn.Open(Path("a")), 0);
    std::uint8_t req[usb::kRequestSize] = {0x08, 0x12, 0x0B, 0x12, 0x42};
    std::uint8_t rep[usb::kReportSize] = {};
    // Each wrong size costs one exchange and not the connection: the same `conn` succeeds below,
    // and the echoed 0x42 shows that the report answers its own request.
    for (std::size_t size : {6u, 9u, 16u}) {
        unit.replySize = size;
        EXPECT_FALSE(conn.Exchange(req, rep)) << size << " bytes";
    }
    unit.replySize = usb::kReportSize;
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[0], 0x42);
}

TEST_F(UnitSocketTest, LateReplyIsTheNextExchangesReport) {
    TestUnit unit(Path("a"));
    usb::UnitConnection conn;
    unit.SetPumped(true);
    ASSERT_EQ(conn.Open(Path("a")), 0);
    // The connection stays open, but from here on nobody answers until the test polls by hand.
    unit.SetPumped(false);
    std::uint8_t req[usb::kRequestSize] = {0x08, 0x12};
    std::uint8_t rep[usb::kReportSize] = {};
    EXPECT_FALSE(conn.Exchange(req, rep)) << "nobody answers in time";
    EXPECT_EQ(unit.Poll(), 1);  // the answer comes late
    unit.SetPumped(true);
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[3], 1) << "the late answer is this exchange's report";
    EXPECT_EQ(unit.answered, 1) << "and no request went out for it";
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[3], 2) << "then the exchange answers at once again";

    // While a late reply is owed no request goes out: the exchange fails at once.
    unit.SetPumped(false);
    // This request goes out and stays unanswered. The next exchange fails although the unit is
    // pumped again, and `answered` stays at 2, so it gave up without letting the unit serve. The
    // Poll then answers the one request waiting, as number 3.
    EXPECT_FALSE(conn.Exchange(req, rep));
    unit.SetPumped(true);
    EXPECT_FALSE(conn.Exchange(req, rep));
    EXPECT_EQ(unit.answered, 2) << "nothing sent while the reply is owed";
    EXPECT_EQ(unit.Poll(), 1);
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[3], 3);
}

// A reply owed is given up after kLostReplyUs of the clock domain's time: on
// the simulated clock, however long or short the wall clock took.
TEST_F(UnitSocketTest, ReplyThatNeverComesIsTakenAsLostOnTheClocksTime) {
    ASSERT_TRUE(os::UseSimulatedClock(0));
    TestUnit unit(Path("a"));
    usb::UnitConnection conn;
    unit.SetPumped(true);
    ASSERT_EQ(conn.Open(Path("a")), 0);
    unit.SetPumped(false);
    std::uint8_t req[usb::kRequestSize] = {};
    std::uint8_t rep[usb::kReportSize] = {};
    EXPECT_FALSE(conn.Exchange(req, rep));
    // The unit reads the request and never answers it.
    EXPECT_EQ(unit.listener.Poll(0, [](const auto&, auto&) { return std::size_t{0}; }), 1);
    unit.SetPumped(true);
    int cycles = 0;
    // The cap of 40 ends the loop if requests never go out again. Each failed exchange moves the
    // simulated clock one step of 5 ms, so the count of steps measures the time-out: one of 50,000
    // us, say, would take 10.
    while (!conn.Exchange(req, rep) && cycles < 40) {
        ASSERT_TRUE(os::Advance(5));
        ++cycles;
    }
    EXPECT_EQ(cycles, usb::kLostReplyUs / 5000) << "requests go out again after the time-out";
    os::UseWallClock();
}

TEST_F(UnitSocketTest, UnitThatHangsUpFailsExchangesQuickly) {
    usb::UnitConnection conn;
    {
        // The inner scope destroys the unit, and with it its listener, while `conn` lives on.
        TestUnit unit(Path("a"));
        unit.SetPumped(true);
        ASSERT_EQ(conn.Open(Path("a")), 0);
    }
    std::uint8_t req[usb::kRequestSize] = {};
    std::uint8_t rep[usb::kReportSize] = {};
    EXPECT_FALSE(conn.Exchange(req, rep));
    EXPECT_FALSE(conn.IsOpen()) << "a unit that hung up is closed, free for a rescan";
    // Closing a connection that the failed exchange has already closed still returns 0.
    EXPECT_EQ(conn.Close(), 0);
    EXPECT_FALSE(conn.Exchange(req, rep));
}

// A unit whose process is stopped accepts nothing: neither the scan nor the
// open waits for it, however often they ask.
TEST_F(UnitSocketTest, UnitThatAcceptsNothingIsSkippedAndRefusedInTime) {
    usb::UnitListener stopped;
    ASSERT_EQ(stopped.Listen(Path("a")), 0);  // never polled
    const auto t0 = std::chrono::steady_clock::now();
    // An early scan may still list the unit, so the loop goes on to the first one that finds
    // nothing, which must then name the unit as unanswered.
    for (int i = 0; i < 20; ++i) {
        std::vector<std::string> unanswered;
        const auto found = usb::ScanUnits(&unanswered);
        if (found.empty()) {
            EXPECT_EQ(unanswered, std::vector<std::string>{Path("a")});
            break;
        }
    }
    usb::UnitConnection conn;
    std::string detail;
    EXPECT_EQ(conn.Open(Path("a"), &detail), ETIMEDOUT);
    EXPECT_EQ(detail, Path("a"));
    // One limit for the whole test, up to 20 scans and the open together, so a wait that adds up
    // over the scans fails too.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
