#pragma once
// Tells the host when to rescan the units: when the unit folder changes (a unit
// started, stopped or came back), and once a second besides, for changes no
// notification reports (a folder made later, a unit that stopped answering).
#include <chrono>
#include <string>

namespace corvel_tool {

class UnitWatch {
public:
    explicit UnitWatch(std::string dir);
    ~UnitWatch();
    UnitWatch(const UnitWatch&) = delete;
    UnitWatch& operator=(const UnitWatch&) = delete;

    // True when a rescan is due; never waits.
    bool Due();

private:
    void Watch();

    const std::string m_dir;
    int m_fd = -1;     // inotify instance
    int m_watch = -1;  // the folder's watch, -1 until the folder exists
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace corvel_tool
