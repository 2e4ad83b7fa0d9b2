/*
 * Turns play events into a trace with one JSON object on each line. OnPlayEvent writes the same
 * head for every event, its time, music time and kind, then the fields that belong to that kind,
 * and sends the finished line to m_out. Names go through JsonText so that quotes or control
 * characters cannot break a line, and the length of a start comes from PlayedLength.
 */
#include "tools/corvel/JsonTrace.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "audio/Segment.h"
#include "engine/Beam.h"
#include "platform/os/Text.h"

namespace corvel_tool {
namespace {

std::string JsonText(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// How long a start plays, in clocks: from its point to the end, and the loops
// after it (a segment that repeats for ever counts a thousand).
long long PlayedLength(const CSegment* pSegment, MUSIC_TIME mtPoint) {
    if (!pSegment) return 0;
    constexpr long long kMaxLoops = 1000;
    // With an end at 3072, a start point of 768, a loop from 0 to 3072 and two repeats, this gives
    // 2304 + 2 * 3072 = 8448. Spans that would be negative count as zero.
    const long long loops = std::min<long long>(pSegment->GetRepeats(), kMaxLoops);
    const long long once = std::max<long long>(0, pSegment->m_mtEndTime - mtPoint);
    return once + loops * std::max<long long>(0, pSegment->m_mtLoopEnd - pSegment->m_mtLoopStart);
}

}  // namespace

void CJsonTrace::OnPlayEvent(const PlayEvent& e) {
    std::ostringstream s;
    char t[32];
    // Three decimals are kept after the division: 12345678 is written as 1234.568.
    std::snprintf(t, sizeof t, "%.3f", static_cast<double>(e.rtNow) / 10000.0);
    s << "{\"t\":" << t << ",\"mt\":" << e.mtNow << ",\"event\":";
    // An absent beam or segment is written as a bare null, which a reader can tell from an empty
    // name in quotes.
    const std::string beam = e.pBeam ? JsonText(e.pBeam->GetName()) : "null";
    const std::string file =
        e.pSegment ? JsonText(os::Utf16ToUtf8(e.pSegment->GetFileName())) : "null";
    // A new kind needs a case here; without one the line would end right after "event": and not be
    // valid JSON.
    switch (e.kind) {
        case PlayEvent::Break:
        case PlayEvent::Release:
            s << (e.kind == PlayEvent::Break ? "\"break\"" : "\"release\"")
              << ",\"source\":" << e.lSource << ",\"unit\":" << e.lUnit
              << ",\"trigger\":" << e.lTrigger;
            break;
        case PlayEvent::Start:
            s << "\"start\",\"beam\":" << beam << ",\"file\":" << file << ",\"slot\":" << e.dwSlot
              << ",\"start\":" << e.mtStart << ",\"point\":" << e.mtPoint
              << ",\"flags\":" << e.dwFlags << ",\"trigger_mt\":" << e.mtTrigger
              << ",\"length\":" << PlayedLength(e.pSegment, e.mtPoint);
            break;
        case PlayEvent::Cancel:
            s << "\"cancel\",\"beam\":" << beam << ",\"slot\":" << e.dwSlot
              << ",\"start\":" << e.mtStart;
            break;
        case PlayEvent::Stop:
            s << "\"stop\",\"beam\":" << beam << ",\"at\":" << e.mtAt
              << ",\"trigger_mt\":" << e.mtTrigger;
            break;
        case PlayEvent::SongStart:
        case PlayEvent::Advance:
            s << (e.kind == PlayEvent::SongStart ? "\"song-start\"" : "\"advance\"")
              << ",\"section\":" << (e.pszSection ? JsonText(e.pszSection) : "null")
              << ",\"at\":" << e.mtAt;
            break;
        case PlayEvent::SongStop:
            s << "\"song-stop\",\"at\":" << e.mtAt;
            break;
        case PlayEvent::Ending:
            s << "\"ending\",\"beam\":" << beam << ",\"file\":" << file
              << ",\"start\":" << e.mtStart;
            break;
        case PlayEvent::Tempo: {
            char f[64];
            std::snprintf(f, sizeof f, ",\"factor\":%.6g,\"bpm\":%.6g", e.fFactor, e.fBpm);
            s << "\"tempo\"" << f;
            break;
        }
        case PlayEvent::MasterVolume:
            s << "\"master-volume\",\"value\":" << e.lValue;
            break;
        case PlayEvent::Midi:
            s << "\"midi\",\"beam\":" << beam << ",\"port\":"
              << (e.pBeam ? JsonText(os::Utf16ToUtf8(e.pBeam->GetMidiPortName())) : "null")
              << ",\"message\":" << e.dwMessage;
            // The due time is left out when it is not set, so readers must treat the key as
            // optional.
            if (e.rtAt > 0) {
                char due[32];
                std::snprintf(due, sizeof due, "%.3f", static_cast<double>(e.rtAt) / 10000.0);
                s << ",\"due\":" << due;
            }
            break;
    }
    s << "}\n";
    m_out << s.str();
}

}  // namespace corvel_tool
