// A hostile unit against the active demo program: the controller's work loop
// exchanges with a unit whose replies are the input (each reply: a size byte,
// then that many bytes), breaks and releases beams, moves the volume and
// presses buttons as the replies say. The controller goes after each input;
// its keystrokes go nowhere.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "document/Program.h"
#include "hardware/Global.h"
#include "platform/input/Injector.h"
#include "platform/usb/UnitListener.h"
#include "platform/usb/UnitSocket.h"
#include "tests/fuzz/FuzzSession.h"

namespace {

class CNoKeys final : public input::Injector {
public:
    void Key(std::uint8_t, bool) override {}
    void MouseMove(int, int) override {}
    void Button(input::MouseButton, bool) override {}
};

// Served in this process, inside each exchange.
class CHostileUnit final : public usb::Pump {
public:
    CHostileUnit(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Listen(const std::string& path) {
        if (m_listener.Listen(path) != 0) return false;
        usb::AddPump(path, this);
        return true;
    }
    ~CHostileUnit() override {
        usb::RemovePump(this);
        m_listener.Close();
    }
    bool Done() const { return m_at >= m_size; }
    void Serve() override {
        m_listener.Poll(0,
                        [this](const std::uint8_t(&)[usb::kRequestSize],
                               std::uint8_t(&reply)[usb::kRequestSize]) -> std::size_t {
                            std::memset(reply, 0xFF, sizeof reply);  // every beam whole
                            if (Done()) return usb::kReportSize;
                            // Mostly replies of the right size, sometimes none, short or long ones.
                            const std::uint8_t lead = m_data[m_at++];
                            const std::size_t n =
                                lead < 224 ? usb::kReportSize : lead % (usb::kRequestSize + 1);
                            const std::size_t take = std::min(n, m_size - m_at);
                            std::memcpy(reply, m_data + m_at, take);
                            m_at += take;
                            return n;
                        });
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
    usb::UnitListener m_listener;
};

CProgram& DemoProgram() {
    static CProgram& program = []() -> CProgram& {
        CProgram& p = fuzz::AudioProgram();
        const std::string demo = fuzz::ScratchDir() + "Demo.xml";
        if (!p.Load(demo.c_str(), "Demo.xml")) std::abort();
        std::filesystem::create_directories(fuzz::ScratchDir() + "units");
        usb::SetUnitDirectory(fuzz::ScratchDir() + "units");
        return p;
    }();
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CProgram& program = DemoProgram();
    CHostileUnit unit(data, size);
    if (!unit.Listen(usb::UnitDirectory() + "/unit0")) return 0;
    {
        CGlobal global;
        global.KeyStroker().SetInjector(std::make_shared<CNoKeys>());
        global.SetActiveProgram(&program, 1);
        global.SetFlameOnState(true);
        for (int cycle = 0; cycle < 2000 && !unit.Done(); ++cycle) fuzz::Advance(5);
        fuzz::Advance(50);
    }
    // What the unit left playing ends before the next input.
    fuzz::Advance(500);
    return 0;
}
