#pragma once
// Virtual-key codes against X keysyms and Linux input key codes: letters,
// digits, function keys, arrows and the editing block, space, enter, escape,
// tab, backspace, modifiers and the keypad.
#include <cstdint>

namespace input {

struct KeyMapping {
    std::uint8_t vk;
    std::uint32_t keysym;     // X keysym
    std::uint16_t linuxCode;  // KEY_* of the Linux input layer
};

// The mapping of `vk`, or null for a key the table does not know.
const KeyMapping* LookupVirtualKey(std::uint8_t vk);

// Every mapping, for backends that announce the keys they can send.
const KeyMapping* KeyMappings(std::size_t* count);

}  // namespace input
