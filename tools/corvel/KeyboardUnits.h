#pragma once
// corvel play's keyboard units: a private unit folder with two emulated units,
// removed at the end, so that a key takes the same road as a real break.
#include <memory>
#include <string>

#include "tools/corvel-unit/UnitEmulator.h"

namespace corvel_tool {

class KeyboardUnits {
public:
    KeyboardUnits() = default;
    ~KeyboardUnits();
    KeyboardUnits(const KeyboardUnits&) = delete;
    KeyboardUnits& operator=(const KeyboardUnits&) = delete;

    bool Start(std::string* error);
    const std::string& Dir() const { return m_dir; }
    unit_emu::UnitEmulator* Unit(int u) { return m_units[u].get(); }

private:
    std::string m_dir;
    std::unique_ptr<unit_emu::UnitEmulator> m_units[2];
};

}  // namespace corvel_tool
