#pragma once
// One short MIDI message and the clock time it is (or was) heard at.
#include <cstdint>

#include "platform/os/ClockDomain.h"

namespace midi {

struct MidiEvent {
    os::ClockTicks time = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[3] = {};
};

inline bool IsNoteOn(const MidiEvent& e) {
    return e.size == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0;
}

inline bool IsNoteOff(const MidiEvent& e) {
    const int kind = e.bytes[0] & 0xF0;
    return e.size >= 2 && (kind == 0x80 || (kind == 0x90 && e.size == 3 && e.bytes[2] == 0));
}

}  // namespace midi
