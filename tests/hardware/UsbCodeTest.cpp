// Unit slots over the socket transport.
#include "hardware/UsbCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/os/MessageBox.h"
#include "tests/fixtures/calls/SocketCalls.h"
#include "tests/hardware/HardwareTestSupport.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace hwtest {
namespace {

using unit_emu::Serving;
using unit_emu::UnitEmulator;

// Drives CUsbCode against emulated units on sockets in a temporary folder. SetUp points the slot
// code at that folder and collects message boxes as "caption|text" instead of showing them;
// AddUnit starts a unit there, and a test then scans, opens, exchanges packets and closes. The box
// handler captures the fixture, so TearDown takes it out before the members it writes to are
// destroyed.
class UsbCodeTest : public testing::Test {
protected:
    void SetUp() override {
        usb::SetUnitDirectory(dir.dir());
        os::SetMessageBoxHandler([this](const os::MessageBoxRequest& box) {
            boxes.push_back(std::string(box.caption) + "|" + std::string(box.text));
            return IDOK;
        });
    }
    void TearDown() override {
        os::SetMessageBoxHandler({});
        usb::SetUnitDirectory("");
    }
    // The vector holds pointers, so the returned reference stays valid when later units make it
    // grow. EXPECT is used because ASSERT cannot leave a function that returns a value.
    UnitEmulator& AddUnit(const std::string& name) {
        units.push_back(std::make_unique<UnitEmulator>(dir / name, Serving::Pump));
        EXPECT_EQ(units.back()->Start(), 0);
        return *units.back();
    }
    fixtures::TempDir dir;
    std::vector<std::unique_ptr<UnitEmulator>> units;
    std::vector<std::string> boxes;
};

// A unit serving from its thread keeps its status readable for its screen: the
// reads never wait on the serving (it polls its socket 20 ms at a time).
TEST_F(UsbCodeTest, ThreadServedUnitsStatusIsReadWithoutWaiting) {
    UnitEmulator unit(dir / "u", Serving::Thread);
    ASSERT_EQ(unit.Start(), 0);
    usb::UnitConnection conn;
    ASSERT_EQ(conn.Open(unit.Path()), 0);
    // The unit publishes the client once its poll returns: read until it shows.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    double longestMs = 0;
    bool connected = false;
    while (!connected && Clock::now() < deadline) {
        const auto t0 = Clock::now();
        connected = unit.HasClient() && unit.Connections() == 1;
        longestMs = std::max(longestMs,
                             std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    EXPECT_TRUE(connected);
    // A read that waited on the serving waited seconds.
    EXPECT_LT(longestMs, 200.0);
    unit.Stop();
}

TEST_F(UsbCodeTest, ScanFillsAtMostNMaxPathsInNameOrder) {
    // Started out of order, so Scan cannot pass by listing the units as they were created.
    AddUnit("c");
    AddUnit("a");
    AddUnit("b");
    CUsbCode slot;
    char paths[4][CUsbCode::kPathSize];
    EXPECT_EQ(slot.Scan(paths, 4), 3);
    EXPECT_EQ(std::string(paths[0]), dir / "a");
    EXPECT_EQ(std::string(paths[2]), dir / "c");
    EXPECT_EQ(slot.Scan(paths, 2), 2);
    EXPECT_EQ(std::string(paths[1]), dir / "b");
}

TEST_F(UsbCodeTest, ExchangeCarriesTheRequestAndTheReport) {
    UnitEmulator& unit = AddUnit("a");
    unit.SetBeam(0, true);
    unit.SetBeam(7, true);
    unit.SetButton(UnitEmulator::kDown, true);
    CUsbCode slot;
    ASSERT_TRUE(slot.Open((dir / "a").c_str()));
    slot.m_abOut[2] = 0x0B;
    slot.m_abOut[3] = 0x12;
    slot.m_abOut[4] = 0xF9;
    slot.m_abOut[5] = 0xA4;
    ASSERT_EQ(slot.SendSpecialPacket(), 1);
    EXPECT_EQ(slot.m_abIn[0], 0x3E);
    EXPECT_EQ(slot.m_abIn[1], 0x0C);
    EXPECT_EQ(unit.DisplayText(), "21");
    // Close returns 1 for an open slot and 0 for a closed one; sending on a closed slot returns 0
    // and raises no box.
    EXPECT_EQ(slot.Close(), 1);
    EXPECT_EQ(slot.SendSpecialPacket(), 0);
    EXPECT_EQ(slot.Close(), 0) << "a closed slot";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(UsbCodeTest, SecondOpenerIsRefusedByTheUnitWithTheSystemsReason) {
    AddUnit("a");
    CUsbCode first, second;
    ASSERT_TRUE(first.Open((dir / "a").c_str()));
    EXPECT_FALSE(second.Open((dir / "a").c_str()));
    EXPECT_FALSE(second.IsOpen());
    ASSERT_EQ(boxes.size(), 1u);
    // rfind from position 0 matches only at the front, so this is a starts-with check that lets
    // more text follow the reason.
    EXPECT_EQ(boxes[0].rfind("Failed to open Device|Device or resource busy", 0), 0u) << boxes[0];
    EXPECT_EQ(first.SendSpecialPacket(), 1) << "the holder is not disturbed";
    first.Close();
    EXPECT_TRUE(second.Open((dir / "a").c_str())) << "free again once the holder lets go";
}

TEST_F(UsbCodeTest, MissingUnitAndOverlongPathGetClearMessages) {
    CUsbCode slot;
    EXPECT_FALSE(slot.Open((dir / "nobody").c_str()));
    // A Linux socket address holds 108 path bytes with the final null, hence the 107 in the
    // message; 200 characters exceed it wherever the folder is.
    std::string longPath = dir / std::string(200, 'x');
    EXPECT_FALSE(slot.Open(longPath.c_str()));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].rfind("Failed to open Device|No such file or directory", 0), 0u) << boxes[0];
    EXPECT_EQ(boxes[1].rfind("Failed to open Device|File name too long: the socket path", 0), 0u)
        << boxes[1];
    EXPECT_NE(boxes[1].find("at most 107"), std::string::npos) << boxes[1];
}

// A unit served in this process that would answer as it did last is asked
// nothing over the socket: on the simulated clock a quiet cycle makes no system
// call. Anything new (a beam, a volume movement, another display, a connection
// of this process) goes over the socket at once, and so does one exchange in
// every stretch of 200.
TEST_F(UsbCodeTest, UnchangedAnswersOfAUnitInThisProcessTakeNoSocketCall) {
    if (!fixtures::SocketCallsCanBeCounted()) GTEST_SKIP() << "the sanitizer owns the calls";
    UnitEmulator& unit = AddUnit("unit-0");
    usb::UnitConnection conn;
    ASSERT_EQ(conn.Open(unit.Path()), 0);
    std::uint8_t request[usb::kRequestSize] = {0x08, 0x12, 0x0B, 0x12, 0xF9, 0xC0};  // "01"
    std::uint8_t report[usb::kReportSize] = {};
    // Socket calls of `n` exchanges, each report checked against the unit's own.
    auto exchanges = [&](int n) {
        const long before = fixtures::CountedSocketCalls();
        fixtures::WatchSocketCalls();
        for (int i = 0; i < n; ++i) {
            std::uint8_t expected[usb::kReportSize];
            unit.PeekReport(expected);
            EXPECT_TRUE(conn.Exchange(request, report));
            EXPECT_EQ(std::memcmp(report, expected, sizeof report), 0) << "exchange " << i;
        }
        fixtures::UnwatchSocketCalls();
        return fixtures::CountedSocketCalls() - before;
    };
    const long overSocket = exchanges(1);
    EXPECT_GE(overSocket, 4) << "the request and the report, on both ends";
    EXPECT_EQ(exchanges(199), 0);
    EXPECT_EQ(exchanges(2), overSocket) << "the 201st goes over the socket";
    EXPECT_EQ(unit.Exchanges(), 202u);

    unit.SetBeam(2, true);
    EXPECT_EQ(exchanges(1), overSocket);
    EXPECT_EQ(report[0] & 0x04, 0) << "the break, reported at once";
    EXPECT_EQ(exchanges(5), 0);
    unit.TurnVolume(300);  // three reports' worth: each goes over the socket
    EXPECT_EQ(exchanges(3), 3 * overSocket);
    EXPECT_EQ(report[2], 300 - 2 * 127);
    EXPECT_EQ(exchanges(1), overSocket) << "the movement's end";
    EXPECT_EQ(report[2], 0);
    EXPECT_EQ(exchanges(5), 0);
    request[4] = 0xA4;  // "02"
    EXPECT_EQ(exchanges(1), overSocket);
    EXPECT_EQ(unit.DisplayText(), "02");
    EXPECT_EQ(exchanges(5), 0);

    // Scans of this process connect to the unit: each is let in at the next
    // exchange, so its backlog never fills and every scan finds the unit.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(usb::ScanUnits(), std::vector<std::string>{unit.Path()}) << "scan " << i;
        EXPECT_GT(exchanges(1), 0);
        EXPECT_EQ(exchanges(1), 0);
    }
    EXPECT_EQ(unit.Connections(), 1u);
}

}  // namespace
}  // namespace hwtest
