#pragma once
// corvel play's log: every host and unit event with its time, in the script
// format of corvel render, so that a live performance replays.
#include <cstdio>
#include <memory>
#include <string>

namespace corvel_tool {

class EventLog {
public:
    bool Open(const std::string& path);
    // Written and flushed at once: the log is read while it grows. Nothing
    // when no log is open.
    void Line(double ms, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file{nullptr, &std::fclose};
};

}  // namespace corvel_tool
