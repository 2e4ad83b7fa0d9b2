/*
 * Turns each outgoing message into a flat LoggedMessage and, on request, into text. OnMessageOut
 * copies the common fields, then reads up to three type-specific values into a, b and c, or the
 * tempo into its own field. FormatTraceLine later picks the layout from the same dwType, so the
 * two must agree on what each type stores. The record holds plain values and no pointers, so it
 * stays valid after the message is freed.
 */
#include "platform/music/core/MessageLog.h"

#include <cinttypes>
#include <cstdio>

#include "platform/os/ClockDomain.h"

namespace music {
namespace {

// Types traced as "name pchannel a b c"; null for the others.
const char* ChannelMessageName(DWORD type) {
    switch (type) {
        case DMUS_PMSGT_NOTE:
            return "note";
        case DMUS_PMSGT_MIDI:
            return "midi";
        case DMUS_PMSGT_PATCH:
            return "patch";
        case DMUS_PMSGT_CURVE:
            return "curve";
        case DMUS_PMSGT_WAVE:
            return "wave";
        default:
            return nullptr;
    }
}

}  // namespace

std::string FormatTraceLine(const LoggedMessage& m) {
    char head[96];
    // Reference time in ms with three decimals, exact in integer arithmetic.
    REFERENCE_TIME rt = m.rtTime;
    // The sign is printed separately because a time between -1 ms and 0 has a whole part of 0 and
    // would lose its minus: -5000 ticks must give "-0.500".
    const char* sign = rt < 0 ? "-" : "";
    if (rt < 0) rt = -rt;
    // Ticks are 100 ns, so the remainder divided by 10 is in microseconds, cut off rather than
    // rounded: 12345678 gives 1234 and 5678 / 10 = 567, printed as "1234.567".
    std::snprintf(head, sizeof head, "%s%" PRId64 ".%03" PRId64 " %d ", sign, os::TicksToMs(rt),
                  (rt % os::kTicksPerMs) / 10, static_cast<int>(m.mtTime));
    std::string line = head;
    char rest[96];
    if (const char* name = ChannelMessageName(m.dwType))
        std::snprintf(rest, sizeof rest, "%s %u %d %d %d", name, m.dwPChannel, m.a, m.b, m.c);
    else if (m.dwType == DMUS_PMSGT_TEMPO)
        std::snprintf(rest, sizeof rest, "tempo %u %.3f", m.dwPChannel, m.tempo);
    else
        std::snprintf(rest, sizeof rest, "%u %u", m.dwType, m.dwPChannel);
    line += rest;
    return line;
}

void CMessageLog::OnMessageOut(const DMUS_PMSG& msg, REFERENCE_TIME rtStart) {
    LoggedMessage m;
    // Made relative to the engine's start, so traces of separate runs can be compared; a message
    // timed before the start comes out negative.
    m.rtTime = msg.rtTime - rtStart;
    m.mtTime = msg.mtTime;
    m.dwType = msg.dwType;
    m.dwPChannel = msg.dwPChannel;
    m.dwVirtualTrackID = msg.dwVirtualTrackID;
    m.dwFlags = msg.dwFlags;
    // Each cast relies on dwType naming the structure the message was really built as.
    switch (msg.dwType) {
        case DMUS_PMSGT_NOTE: {
            const auto& n = static_cast<const DMUS_NOTE_PMSG&>(msg);
            m.a = n.bMidiValue;
            m.b = n.bVelocity;
            m.c = n.mtDuration;
            break;
        }
        case DMUS_PMSGT_MIDI: {
            const auto& n = static_cast<const DMUS_MIDI_PMSG&>(msg);
            m.a = n.bStatus;
            m.b = n.bByte1;
            m.c = n.bByte2;
            break;
        }
        case DMUS_PMSGT_PATCH: {
            const auto& n = static_cast<const DMUS_PATCH_PMSG&>(msg);
            m.a = n.byInstrument;
            m.b = n.byMSB;
            m.c = n.byLSB;
            break;
        }
        case DMUS_PMSGT_CURVE: {
            const auto& n = static_cast<const DMUS_CURVE_PMSG&>(msg);
            m.a = n.bType;
            m.b = n.bCCData;
            m.c = n.nEndValue;
            break;
        }
        case DMUS_PMSGT_WAVE: {
            const auto& n = static_cast<const DMUS_WAVE_PMSG&>(msg);
            m.a = n.lVolume;
            m.b = n.lPitch;
            // Stored in milliseconds because raw ticks would overflow a 32-bit LONG after about
            // 214 seconds.
            m.c = static_cast<LONG>(os::TicksToMs(n.rtDuration));
            break;
        }
        case DMUS_PMSGT_TEMPO:
            m.tempo = static_cast<const DMUS_TEMPO_PMSG&>(msg).dblTempo;
            break;
        default:
            break;
    }
    // The entry is complete by now, so the lock is held just for the append.
    std::lock_guard g(m_lock);
    m_messages.push_back(m);
}

std::vector<LoggedMessage> CMessageLog::Messages() const {
    std::lock_guard g(m_lock);
    return m_messages;
}

std::vector<LoggedMessage> CMessageLog::Messages(DWORD type) const {
    std::lock_guard g(m_lock);
    std::vector<LoggedMessage> out;
    for (const auto& m : m_messages)
        if (m.dwType == type) out.push_back(m);
    return out;
}

std::vector<std::string> CMessageLog::TraceLines() const {
    std::vector<std::string> out;
    // Messages() takes the lock itself and returns a copy. Holding m_lock here would deadlock, and
    // formatting the copy does not hold up the engine's thread.
    for (const auto& m : Messages()) out.push_back(FormatTraceLine(m));
    return out;
}

void CMessageLog::Clear() {
    std::lock_guard g(m_lock);
    m_messages.clear();
}

}  // namespace music
