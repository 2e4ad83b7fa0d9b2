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

#include "platform/usb/UnitListener.h"
#include "tests/fixtures/TempDir.h"

namespace {

// A unit answered from inside the exchange, or only when the test says so.
class TestUnit final : public usb::Pump {
public:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    explicit TestUnit(const std::string& path) : path(path) { EXPECT_EQ(listener.Listen(path), 0); }
    // Unregisters first, while the listener still exists, so that no pointer to a destroyed unit
    // stays among the pumps.
    ~TestUnit() override { SetPumped(false); }
    // The flag makes repeated calls harmless, so the destructor can call this whatever state the
    // test left.
    void SetPumped(bool on) {
        if (on && !pumped) usb::AddPump(path, this);
        if (!on && pumped) usb::RemovePump(this);
        pumped = on;
    }
    void Serve() override { Poll(); }
    int Poll() {
        // The handler's return value is the size of the reply to send. Poll itself returns how
        // many requests it handled, which the tests compare with 0 and 1.
        return listener.Poll(0, [this](const auto& req, auto& reply) {
            ++answered;
            // The parameter is a reference to an array, so sizeof covers the whole reply rather
            // than a pointer.
            std::memset(reply, 0, sizeof reply);
            reply[0] = req[4];  // echoes a request byte
            // Numbers the replies, so a test can tell which request the one it received belongs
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
    // The directory is a setting outside the fixture, so TearDown puts back the empty one for
    // tests that follow.
    void SetUp() override { usb::SetUnitDirectory(dir.dir()); }
    void TearDown() override { usb::SetUnitDirectory(""); }
    std::string Path(const std::string& name) const { return dir / name; }
    // Leaves what a crashed unit would: bind creates the socket file, and closing the descriptor
    // doesn't remove it. As nobody listens on it, a connection attempt is refused.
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
    // Created in reverse order so that the sorted result can't come about by chance.
    TestUnit b(Path("b")), a(Path("a"));
    // The names starting with 0 sort ahead of a and b, so an entry wrongly listed would appear at
    // the front.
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
    // The test has no second thread to run the unit, so it must be pumped to respond while Open
    // waits.
    unit.SetPumped(true);
    usb::UnitConnection first, second;
    ASSERT_EQ(first.Open(Path("a")), 0);
    EXPECT_EQ(second.Open(Path("a")), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(first.Close(), 0);
    EXPECT_EQ(second.Open(Path("a")), 0);
    // The two are the first connection and the second one's later success; the attempt refused
    // with EBUSY isn't counted.
    EXPECT_EQ(unit.listener.Accepted(), 2u);
}

TEST_F(UnitSocketTest, StaleSocketRefusesTheOpenAndAListenerReplacesIt) {
    StaleSocket("a");
    usb::UnitConnection conn;
    EXPECT_EQ(conn.Open(Path("a")), ECONNREFUSED);
    // Listening succeeds although the stale file still occupies the path, which a plain bind would
    // reject.
    TestUnit unit(Path("a"));
    EXPECT_TRUE(unit.listener.IsListening());
    usb::UnitListener second;
    EXPECT_EQ(second.Listen(Path("a")), EADDRINUSE) << "a live unit's socket is never taken";
}

TEST_F(UnitSocketTest, OverlongPathIsExplained) {
    // On Linux a socket address holds 108 bytes of path, so 120 letters are too many even before
    // the directory is added.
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
    // The unit echoes the byte at index 4, here 0x42, into the first byte of its reply.
    std::uint8_t req[usb::kRequestSize] = {0x08, 0x12, 0x0B, 0x12, 0x42};
    std::uint8_t rep[usb::kReportSize] = {};
    for (std::size_t size : {6u, 9u, 16u}) {
        unit.replySize = size;
        EXPECT_FALSE(conn.Exchange(req, rep)) << size << " bytes";
    }
    // The same connection is used again, which shows that a reply of the wrong size fails its own
    // exchange without spoiling the next.
    unit.replySize = usb::kReportSize;
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[0], 0x42);
}

TEST_F(UnitSocketTest, LateReplyIsDiscardedNotTakenForTheNextExchange) {
    TestUnit unit(Path("a"));
    usb::UnitConnection conn;
    unit.SetPumped(true);
    ASSERT_EQ(conn.Open(Path("a")), 0);
    unit.SetPumped(false);
    std::uint8_t req[usb::kRequestSize] = {0x08, 0x12};
    std::uint8_t rep[usb::kReportSize] = {};
    EXPECT_FALSE(conn.Exchange(req, rep)) << "nobody answers in time";
    // The unit now reads request 1 and sends its reply, numbered 1, after the exchange has given
    // up on it.
    EXPECT_EQ(unit.Poll(), 1);  // the answer comes late
    unit.SetPumped(true);
    // This sends request 2. Reply 1 is already waiting and has to be thrown away before reply 2 is
    // accepted.
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[3], 2) << "the second answer, not the late first one";

    // While a late reply is owed no request goes out: the exchange fails at once,
    // and resumes once the reply has come.
    unit.SetPumped(false);
    // Request 3 goes out and gets no answer in time, so its reply is now owed.
    EXPECT_FALSE(conn.Exchange(req, rep));
    unit.SetPumped(true);
    // Fails even though the unit is pumped again, because reply 3 is still outstanding; the unit's
    // count stays at 2.
    EXPECT_FALSE(conn.Exchange(req, rep));
    EXPECT_EQ(unit.answered, 2) << "nothing sent while the reply is owed";
    // Answers request 3. The next exchange discards that reply and sends request 4, hence the 4
    // expected at the end.
    EXPECT_EQ(unit.Poll(), 1);
    ASSERT_TRUE(conn.Exchange(req, rep));
    EXPECT_EQ(rep[3], 4);
}

TEST_F(UnitSocketTest, ReplyThatNeverComesIsTakenAsLost) {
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
    // Waits 5 ms beyond the time after which an owed reply is given up, as until then exchanges
    // would keep failing.
    std::this_thread::sleep_for(std::chrono::microseconds(usb::kLostReplyUs + 5000));
    unit.SetPumped(true);
    EXPECT_TRUE(conn.Exchange(req, rep)) << "requests go out again";
}

TEST_F(UnitSocketTest, UnitThatHangsUpFailsExchangesQuickly) {
    usb::UnitConnection conn;
    {
        // The unit lives in this inner scope, so its listener is destroyed while the connection is
        // still open.
        TestUnit unit(Path("a"));
        unit.SetPumped(true);
        ASSERT_EQ(conn.Open(Path("a")), 0);
    }
    std::uint8_t req[usb::kRequestSize] = {};
    std::uint8_t rep[usb::kReportSize] = {};
    EXPECT_FALSE(conn.Exchange(req, rep));
    EXPECT_EQ(conn.Close(), 0);
    // An exchange on a closed connection reports failure as well.
    EXPECT_FALSE(conn.Exchange(req, rep));
}

}  // namespace
