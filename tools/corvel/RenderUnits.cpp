/*
 * Lets a render script act on emulated hardware units: the verb parses its words into a unit event
 * and applies it to an emulator in a process-wide set. PrepareRenderUnits works out from the
 * script how many units are needed and queues two hooks, one that starts them before the program
 * is created and one that destroys them at the end. Between those hooks the set exists; outside
 * them it is null and the verb reports an error.
 */
#include "tools/corvel/RenderUnits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/os/ClockDomain.h"
#include "platform/usb/UnitSocket.h"
#include "tools/corvel-unit/UnitEmulator.h"
#include "tools/corvel-unit/UnitScript.h"

namespace corvel_tool {
namespace {

constexpr const char* kVerb = "unit";

// The units of the render in progress; one render per process.
struct RenderUnitSet {
    std::vector<std::unique_ptr<unit_emu::UnitEmulator>> units;
    std::vector<os::TimerId> releases;  // button releases still to come
};
std::unique_ptr<RenderUnitSet>& Units() {
    static std::unique_ptr<RenderUnitSet> set;
    return set;
}

// Shared by Check, Run and PrepareRenderUnits, so arguments accepted when the script is read are
// understood the same way when it runs.
bool Parse(const std::vector<std::string>& args, unit_emu::UnitEvent* ev, std::string* error) {
    std::int64_t u = 0;
    if (args.empty() || !ParseInt(args[0], 0, 1, &u)) {
        *error = "a unit 0 or 1 first";
        return false;
    }
    if (!unit_emu::ParseUnitAction(args, 1, ev, error)) return false;
    if (ev->kind == unit_emu::UnitEvent::Kind::Toggle) {
        *error = "break or release, not toggle";
        return false;
    }
    ev->unit = static_cast<int>(u);
    return true;
}

bool Check(const std::vector<std::string>& args, std::string* error) {
    unit_emu::UnitEvent ev;
    return Parse(args, &ev, error);
}

bool Run(RenderContext&, const std::vector<std::string>& args, std::string* error) {
    unit_emu::UnitEvent ev;
    if (!Parse(args, &ev, error)) return false;
    RenderUnitSet* set = Units().get();
    // Parse has limited the unit to 0 or 1, so the upper bound is all that is left to test.
    if (!set || ev.unit >= static_cast<int>(set->units.size())) {
        *error = "no emulated unit " + std::to_string(ev.unit);
        return false;
    }
    unit_emu::UnitEmulator& unit = *set->units[ev.unit];
    unit_emu::ApplyUnitEvent(ev, unit);
    if (ev.kind == unit_emu::UnitEvent::Kind::Button) {
        // Let go after a finger's press, on the render's clock.
        const auto button = static_cast<unit_emu::UnitEmulator::Button>(ev.value);
        // The callback holds a reference to the emulator, so the timer's id is kept for the end
        // hook to stop it before the emulator goes.
        set->releases.push_back(
            os::StartTimer(os::MsToTicks(unit_emu::kButtonPressMs), 0,
                           [&unit, button](os::TimerId) { unit.SetButton(button, false); }));
    }
    return true;
}

const RenderVerbRegistrar kUnitVerb{
    kVerb, "unit U break|release B | unit U button up|down | unit U volume D   a hardware unit",
    Check, Run};

}  // namespace

void PrepareRenderUnits(RenderContext& ctx, const std::vector<ScriptEvent>& events) {
    int count = 0;
    for (const ScriptEvent& e : events) {
        unit_emu::UnitEvent ev;
        std::string why;
        // Arguments that do not parse count for nothing here. The unit number is an index, so a
        // script that names just unit 1 gives a count of 2.
        if (e.verb == kVerb && Parse(e.args, &ev, &why)) count = std::max(count, ev.unit + 1);
    }
    if (count == 0) return;
    // The count is captured by value because the hook runs after this function has returned.
    ctx.beforeLoad.push_back([count](RenderContext&) {
        const std::string dir = usb::UnitDirectory();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The set stays local until each unit has started. A failure destroys those made so far
        // and leaves Units() unchanged.
        auto set = std::make_unique<RenderUnitSet>();
        for (int u = 0; u < count; ++u) {
            set->units.push_back(std::make_unique<unit_emu::UnitEmulator>(
                dir + "/unit-" + std::to_string(u), unit_emu::Serving::Pump));
            std::string detail;
            if (int err = set->units.back()->Start(&detail)) {
                std::fprintf(stderr, "corvel render: cannot serve a unit at %s: %s\n",
                             detail.c_str(), std::strerror(err));
                return false;
            }
        }
        Units() = std::move(set);
        return true;
    });
    ctx.atEnd.push_back([](RenderContext&) {
        if (!Units()) return;
        // Timers go first: a release that fired after the reset would use a destroyed emulator.
        // Ids of timers that have already fired are in the list too, as nothing removes them.
        for (os::TimerId id : Units()->releases) os::StopTimer(id);
        Units().reset();
    });
}

}  // namespace corvel_tool
