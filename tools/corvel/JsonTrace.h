#pragma once
// The performance trace as JSON lines: one object per beam-engine event with
// "t" (reference time in ms), "mt" (music time) and "event", then the event's
// own keys. corvel render and corvel play write it; TraceFile reads it.
#include <ostream>

#include "engine/PlayTrace.h"

namespace corvel_tool {

class CJsonTrace final : public IPlayTrace {
public:
    explicit CJsonTrace(std::ostream& out) : m_out(out) {}
    void OnPlayEvent(const PlayEvent& e) override;

private:
    std::ostream& m_out;
};

}  // namespace corvel_tool
