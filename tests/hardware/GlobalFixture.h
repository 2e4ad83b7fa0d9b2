#pragma once
// A controller on the simulated clock with emulated units in a scratch unit
// directory, the active program a bare one, its work and keystrokes recorded.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "document/Program.h"
#include "platform/os/MessageBox.h"
#include "tests/hardware/HardwareTestSupport.h"
#include "tools/corvel-unit/UnitEmulator.h"

namespace hwtest {

class GlobalFixture : public testing::Test {
protected:
    // Milliseconds on the clock when the test starts.
    virtual std::int64_t StartMs() const { return 1000; }

    void SetUp() override {
        ASSERT_TRUE(os::UseSimulatedClock(os::MsToTicks(StartMs())));
        usb::SetUnitDirectory(dir.dir());
        os::SetMessageBoxHandler([this](const os::MessageBoxRequest& box) {
            std::lock_guard g(boxLock);
            boxes.push_back(std::string(box.caption) + "|" + std::string(box.text));
            return IDOK;
        });
    }

    void TearDown() override {
        global.reset();
        units.clear();
        os::SetMessageBoxHandler({});
        usb::SetUnitDirectory("");
        os::UseWallClock();
    }

    unit_emu::UnitEmulator& AddUnit(const std::string& name,
                                    unit_emu::Serving serving = unit_emu::Serving::Pump) {
        auto unit = std::make_unique<unit_emu::UnitEmulator>(dir / name, serving);
        std::string detail;
        EXPECT_EQ(unit->Start(&detail), 0) << detail;
        units.push_back(std::move(unit));
        return *units.back();
    }

    // A socket file nobody listens on, as a crashed unit leaves it.
    void AddStaleSocket(const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir / name;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    // Creates the controller and makes the program active; the loop runs when `on`.
    void Start(bool on = true) {
        global = std::make_unique<CGlobal>();
        global->KeyStroker().SetInjector(keys);
        global->SetWorkListener(&log);
        global->SetActiveProgram(&program, 7);
        global->SetFlameOnState(on);
    }

    static void Run(std::uint32_t ms) { ASSERT_TRUE(os::Advance(ms)); }

    fixtures::TempDir dir;
    std::vector<std::unique_ptr<unit_emu::UnitEmulator>> units;
    std::shared_ptr<RecordingInjector> keys = std::make_shared<RecordingInjector>();
    WorkLog log;
    CProgram program;
    std::unique_ptr<CGlobal> global;
    std::mutex boxLock;
    std::vector<std::string> boxes;
};

}  // namespace hwtest
