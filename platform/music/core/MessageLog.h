#pragma once
// A record of the messages that leave the tool graphs, for tests and traces.
#include <mutex>
#include <string>
#include <vector>

#include "platform/music/core/OutputSink.h"

namespace music {

struct LoggedMessage {
    REFERENCE_TIME rtTime = 0;  // from the engine's start
    MUSIC_TIME mtTime = 0;
    DWORD dwType = 0;
    DWORD dwPChannel = 0;
    DWORD dwVirtualTrackID = 0;
    DWORD dwFlags = 0;
    // note: value, velocity, duration; midi: status, byte 1, byte 2;
    // patch: instrument, bank MSB, bank LSB; curve: type, controller, end value;
    // wave: volume, pitch, duration in ms; tempo: none (see tempo).
    LONG a = 0;
    LONG b = 0;
    LONG c = 0;
    double tempo = 0.0;
};

// One trace line: "rt_ms mt type pchannel fields...", single spaces.
std::string FormatTraceLine(const LoggedMessage& m);

class CMessageLog final : public IMessageObserver {
public:
    void OnMessageOut(const DMUS_PMSG& msg, REFERENCE_TIME rtStart) override;

    std::vector<LoggedMessage> Messages() const;
    // Only those of one type.
    std::vector<LoggedMessage> Messages(DWORD type) const;
    std::vector<std::string> TraceLines() const;
    void Clear();

private:
    // Thread notes:
    //   m_messages   under m_lock: added in the engine's work, read by any thread.
    mutable std::mutex m_lock;
    std::vector<LoggedMessage> m_messages;
};

}  // namespace music
