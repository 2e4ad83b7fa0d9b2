#pragma once
// Milliseconds since the last start, on the high-resolution counter.
#include "platform/os/BaseTypes.h"

class CPerfTimer {
public:
    CPerfTimer();
    void StartTimer();
    double ElapsedTime() const;

private:
    LONGLONG m_liFrequency = 0;
    LONGLONG m_liStart = 0;
};
