#pragma once
// Timed unit events, one a line: a time in milliseconds, then what happens:
//   break B | release B | toggle B     beam B (0..7)
//   button up | button down            the button is pressed for kButtonPressMs
//   volume D                           the volume control turns D steps
// Lines of a performance script name the unit first: "T unit U break B".
// '#' starts a comment.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/corvel-unit/UnitEmulator.h"

namespace unit_emu {

constexpr std::uint32_t kButtonPressMs = 50;

struct UnitEvent {
    enum class Kind { Break, Release, Toggle, Button, Volume };
    std::uint32_t ms = 0;
    int unit = 0;
    Kind kind = Kind::Break;
    int value = 0;  // beam, button (UnitEmulator::Button) or volume steps
};

// Parses the words after the time ("break 3", "button up"); false with `error`.
bool ParseUnitAction(const std::vector<std::string>& words, std::size_t first, UnitEvent* event,
                     std::string* error);
// A whole script of unit events (no unit numbers: "T break B" means unit 0,
// "T unit U break B" names the unit). Events come out sorted by time, stably.
bool ParseUnitScript(const std::string& text, std::vector<UnitEvent>* events, std::string* error);

// Applies the event to a unit (a button press is only the press; the caller
// releases it kButtonPressMs later).
void ApplyUnitEvent(const UnitEvent& event, UnitEmulator& unit);

}  // namespace unit_emu
