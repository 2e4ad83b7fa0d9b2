// corvel-unit, corvel units and corvel wavlen as a user runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hardware/Global.h"
#include "hardware/UsbCode.h"
#include "tests/fixtures/WaveWriter.h"
#include "tests/hardware/HardwareTestSupport.h"
#include "tools/corvel-unit/UnitEmulator.h"

#ifndef CORVEL_TOOL
#error "CORVEL_TOOL names the corvel binary"
#endif
#ifndef CORVEL_UNIT_TOOL
#error "CORVEL_UNIT_TOOL names the corvel-unit binary"
#endif

namespace hwtest {
namespace {

// Runs a command line and returns what it printed; `rc` gets its exit status.
std::string Output(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    // Error output is merged into the same pipe, so callers can look for messages in the text. If
    // the pipe cannot be opened, rc is left as it was.
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    // A command ended by a signal has no exit status and gives -1, which differs from any real
    // one.
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Polls 200 times at 10 ms, so it gives up after about 2 seconds.
bool WaitFor(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(CorvelUnitTest, ScriptDrivesTheUnitAndTheProgramEndsAfterItsLastEvent) {
    fixtures::TempDir dir;
    std::ofstream(dir / "script") << "# beam 3 of unit 1 broken for a while\n"
                                     "0 unit 1 break 3\n"
                                     "0 volume -2\n"
                                     "1500 unit 1 release 3\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(CORVEL_UNIT_TOOL, CORVEL_UNIT_TOOL, "--units", "2", "--dir", dir.dir().c_str(),
                "--script", (dir / "script").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(WaitFor(dir / "unit-1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    usb::SetUnitDirectory(dir.dir());
    CUsbCode slot;
    char paths[4][CUsbCode::kPathSize];
    ASSERT_EQ(slot.Scan(paths, 4), 2);
    ASSERT_TRUE(slot.Open(paths[1]));
    slot.m_abOut[2] = 0x0B;
    slot.m_abOut[3] = 0x12;
    // Another process answers: on a loaded machine an answer may miss the time-out.
    int ok = 0;
    // Tried once a work cycle, as the controller does: a late answer is taken then.
    for (int i = 0; i < 200 && !ok; ++i) {
        ok = slot.SendSpecialPacket();
        if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(slot.m_abIn[0], 0x37) << "beam 3 broken";
    slot.Close();
    usb::SetUnitDirectory("");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "unit-0")) << "sockets are removed on the way out";
}

TEST(CorvelUnitTest, BadScriptLineIsReportedWithItsNumber) {
    fixtures::TempDir dir;
    // The first line is valid and the second names beam 9, so the number in the message shows that
    // lines are counted from 1.
    std::ofstream(dir / "script") << "0 break 3\n10 break 9\n";
    int rc = 0;
    std::string out = Output(
        std::string(CORVEL_UNIT_TOOL) + " --dir " + dir.dir() + " --script " + (dir / "script"),
        &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("line 2: beam must be 0..7: 9"), std::string::npos) << out;
}

TEST(CorvelToolHardwareTest, UnitsListsTheUnitsInOrderWithTheirState) {
    fixtures::TempDir dir;
    unit_emu::UnitEmulator b(dir / "b", unit_emu::Serving::Thread);
    unit_emu::UnitEmulator a(dir / "a", unit_emu::Serving::Thread);
    ASSERT_EQ(a.Start(), 0);
    ASSERT_EQ(b.Start(), 0);
    // Keeps b's connection open while the tool runs, which is why b is listed as busy and a as
    // free. It must stay in scope until the output has been read.
    usb::UnitConnection holder;
    ASSERT_EQ(holder.Open(dir / "b"), 0);
    std::string out = Output(std::string(CORVEL_TOOL) + " units --dir " + dir.dir());
    EXPECT_EQ(out, "0\t" + (dir / "a") + "\tfree\n1\t" + (dir / "b") +
                       "\tbusy (opened by another program)\n");
}

// A unit process that is stopped (SIGSTOP) accepts nothing: `corvel units` and
// the controller never wait for it, however often they look.
TEST(CorvelToolHardwareTest, StoppedUnitHangsNeitherTheScanNorTheController) {
    fixtures::TempDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        ::execl(CORVEL_UNIT_TOOL, CORVEL_UNIT_TOOL, "--units", "1", "--dir", dir.dir().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(WaitFor(dir / "unit-0"));
    ::kill(pid, SIGSTOP);
    std::string out;
    int rc = 0;
    // More looks than the socket's backlog holds; `timeout` bounds a hang.
    for (int i = 0; i < 12; ++i)
        out = Output("timeout 20 " CORVEL_TOOL " units --dir " + dir.dir(), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("unit-0\tnot answering"), std::string::npos) << out;
    usb::SetUnitDirectory(dir.dir());
    {
        const auto t0 = std::chrono::steady_clock::now();
        CGlobal global(CGlobal::ManualCycles{});
        EXPECT_EQ(global.OpenUnits(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }
    // Started again, it is opened at the next rescan.
    ::kill(pid, SIGCONT);
    {
        CGlobal global(CGlobal::ManualCycles{});
        for (int i = 0; i < 50 && global.CheckDevices() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(global.OpenUnits(), 1u);
    }
    usb::SetUnitDirectory("");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

TEST(CorvelToolHardwareTest, WavlenPrintsSecondsAndFailsOnWhatItCannotMeasure) {
    fixtures::TempDir dir;
    // The 24000 values are 12000 frames of two channels, and 12000 / 8000 gives 1.5 seconds.
    // Counting values instead of frames would give 3.
    ASSERT_EQ(fixtures::WriteWaveFile(dir / "a.wav", {8000, 2, fixtures::WaveSampleFormat::Int16},
                                      std::vector<float>(2 * 12000)),
              S_OK);
    int rc = 0;
    EXPECT_EQ(Output(std::string(CORVEL_TOOL) + " wavlen " + (dir / "a.wav"), &rc), "1.500000\n");
    EXPECT_EQ(rc, 0);
    std::ofstream(dir / "b.wav") << "not a wave";
    // A file that cannot be measured still prints a length of 0, so a script has to look at the
    // exit status. The text is searched, not compared, because error output may be mixed in.
    std::string out = Output(std::string(CORVEL_TOOL) + " wavlen " + (dir / "b.wav"), &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_NE(out.find("0.000000"), std::string::npos) << out;
}

}  // namespace
}  // namespace hwtest
