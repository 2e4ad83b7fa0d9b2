/*
 * Turns the difference of two performance-counter readings into milliseconds, with the counter's
 * fixed frequency read once at construction.
 */
#include "hardware/PerfTimer.h"

#include "platform/os/MmTime.h"

CPerfTimer::CPerfTimer() {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    m_liFrequency = f.QuadPart;
}

void CPerfTimer::StartTimer() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    m_liStart = now.QuadPart;
}

double CPerfTimer::ElapsedTime() const {
    if (m_liFrequency <= 0) return 0.0;
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    // For example, 50000 ticks at 10 MHz give 5.0 ms.
    return static_cast<double>(now.QuadPart - m_liStart) / static_cast<double>(m_liFrequency) *
           1000.0;
}
