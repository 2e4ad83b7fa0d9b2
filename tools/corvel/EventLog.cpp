/*
 * Writes a performance log as text, one event to a line after its time in whole milliseconds,
 * below a header line that Open writes as soon as the file opens.
 */
#include "tools/corvel/EventLog.h"

#include <cstdarg>

namespace corvel_tool {

bool EventLog::Open(const std::string& path) {
    m_file.reset(std::fopen(path.c_str(), "w"));
    if (m_file) std::fprintf(m_file.get(), "# corvel play, times in ms after activation\n");
    return m_file != nullptr;
}

void EventLog::Line(double ms, const char* fmt, ...) {
    if (!m_file) return;
    std::fprintf(m_file.get(), "%.0f ", ms);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(m_file.get(), fmt, ap);
    va_end(ap);
    std::fputc('\n', m_file.get());
    std::fflush(m_file.get());
}

}  // namespace corvel_tool
