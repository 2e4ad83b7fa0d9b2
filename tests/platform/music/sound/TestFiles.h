#pragma once
// What the sound tests share besides measurements: a scratch folder of this
// process's own for the files they write, and times in milliseconds.
#include <fstream>
#include <string>

#include "platform/os/ClockDomain.h"
#include "tests/fixtures/TempDir.h"

namespace sound_test {

// One scratch folder for the process, removed at its exit.
inline std::string TempPath(const std::string& name) {
    static const fixtures::TempDir dir;
    return dir / name;
}

// A count this process's /proc/self/io keeps ("rchar:" bytes read, "syscw:" write
// calls); -1 where there is none.
inline long long ProcessIo(const std::string& key) {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value)
        if (name == key) return value;
    return -1;
}

// Fractions of a millisecond too, unlike os::MsToTicks.
constexpr os::ClockTicks Ms(double ms) {
    return static_cast<os::ClockTicks>(ms * static_cast<double>(os::kTicksPerMs));
}

}  // namespace sound_test
