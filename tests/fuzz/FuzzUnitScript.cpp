// Scripts of `corvel-unit` and the unit lines of render scripts, parsed and
// applied to an emulated unit that is not listening.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/UnitSocket.h"
#include "tests/fuzz/FuzzSession.h"
#include "tools/corvel-unit/UnitEmulator.h"
#include "tools/corvel-unit/UnitScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<unit_emu::UnitEvent> events;
    std::string error;
    if (!unit_emu::ParseUnitScript(text, &events, &error)) return 0;
    unit_emu::UnitEmulator unit(fuzz::ScratchDir() + "idle-unit", unit_emu::Serving::Pump);
    for (const auto& e : events) unit_emu::ApplyUnitEvent(e, unit);
    std::uint8_t report[usb::kReportSize];
    unit.PeekReport(report);
    return 0;
}
