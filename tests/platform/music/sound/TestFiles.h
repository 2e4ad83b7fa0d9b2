#pragma once
// What the sound tests share besides measurements: a scratch folder of this
// process's own for the files they write, and times in milliseconds.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/ClockDomain.h"

namespace sound_test {

inline std::string TempPath(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("corvel-sound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// Fractions of a millisecond too, unlike os::MsToTicks.
constexpr os::ClockTicks Ms(double ms) {
    return static_cast<os::ClockTicks>(ms * static_cast<double>(os::kTicksPerMs));
}

}  // namespace sound_test
