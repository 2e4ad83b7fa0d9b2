/*
 * Sets up two emulated units in a fresh temporary folder and tears both down in the destructor,
 * which also cleans up after a Start that failed halfway.
 */
#include "tools/corvel/KeyboardUnits.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os/Files.h"

namespace corvel_tool {

bool KeyboardUnits::Start(std::string* error) {
    std::string tmpl = os::TempDirectory() + "corvel-play-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
    if (!::mkdtemp(tmpl.data())) {
        *error =
            "cannot make a unit folder in " + os::TempDirectory() + ": " + std::strerror(errno);
        return false;
    }
    // Set once the folder exists; an empty m_dir tells the destructor there is nothing to remove.
    m_dir = tmpl;
    for (int u = 0; u < 2; ++u) {
        m_units[u] = std::make_unique<unit_emu::UnitEmulator>(m_dir + "/unit" + std::to_string(u),
                                                              unit_emu::Serving::Thread);
        std::string detail;
        if (m_units[u]->Start(&detail) != 0) {
            *error = "cannot start an emulated unit: " + detail;
            return false;
        }
    }
    return true;
}

KeyboardUnits::~KeyboardUnits() {
    for (auto& u : m_units)
        if (u) u->Stop();
    for (auto& u : m_units) u.reset();
    if (!m_dir.empty()) {
        std::error_code ec;
        // The error_code overload reports a failure without throwing out of the destructor.
        std::filesystem::remove_all(m_dir, ec);
    }
}

}  // namespace corvel_tool
