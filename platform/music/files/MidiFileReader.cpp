// Standard MIDI files (type 0 and 1) and their RIFF 'RMID' wrapping, read
// into the neutral segment model. Every read is bounds-checked: a file that
// ends early or breaks the grammar fails as a whole.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/music/DMusicTypes.h"
#include "platform/music/files/SegmentFile.h"

namespace music {
namespace {

constexpr HRESULT kBadFile = DMUS_E_INVALIDFILE;
// Largest time that fits the signed 32-bit clock fields.
constexpr std::int64_t kMaxClock = 0x7FFFFFFF;

// A forward reader over bytes it doesn't own, so the buffer must outlive it. Copies advance
// independently. A failed Byte, Be16, Be32 or Take leaves the position where it was; a failed Vlq
// may already have consumed bytes.
class Cursor {
public:
    Cursor(const std::uint8_t* p, std::size_t n) : m_p(p), m_end(p + n) {}
    bool AtEnd() const { return m_p >= m_end; }
    std::size_t Left() const { return static_cast<std::size_t>(m_end - m_p); }
    bool Byte(std::uint8_t* b) {
        if (m_p >= m_end) return false;
        *b = *m_p++;
        return true;
    }
    bool Be32(std::uint32_t* v) {
        if (Left() < 4) return false;
        *v = (std::uint32_t{m_p[0]} << 24) | (std::uint32_t{m_p[1]} << 16) |
             (std::uint32_t{m_p[2]} << 8) | m_p[3];
        m_p += 4;
        return true;
    }
    bool Be16(std::uint16_t* v) {
        if (Left() < 2) return false;
        *v = static_cast<std::uint16_t>((m_p[0] << 8) | m_p[1]);
        m_p += 2;
        return true;
    }
    // At most four bytes, as the file format allows.
    bool Vlq(std::uint32_t* v) {
        std::uint32_t r = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (!Byte(&b)) return false;
            r = (r << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *v = r;
                return true;
            }
        }
        return false;
    }
    bool Take(std::size_t n, const std::uint8_t** out) {
        // Comparing against what is left, instead of advancing first, keeps a huge length from the
        // file from pushing the pointer past the end.
        if (Left() < n) return false;
        *out = m_p;
        m_p += n;
        return true;
    }
    const std::uint8_t* Here() const { return m_p; }

private:
    const std::uint8_t* m_p;
    const std::uint8_t* m_end;
};

// One event of any track on the common clock, before Build sorts and splits them by kind. Channel
// events use status, d1 and d2 as in the file; a time signature keeps its numerator in d1 and its
// denominator in d2.
struct RawEvent {
    enum class Kind : std::uint8_t { Channel, Tempo, TimeSig, Marker, SysEx, End };
    std::int32_t clock;
    std::uint32_t track;
    Kind kind;
    std::uint8_t status, d1, d2;
    double bpm;
    std::uint32_t text;  // index into the marker texts (SysEx: its bytes)
};

// Ticks to clocks from the absolute tick, so no rounding error accumulates.
class TickClock {
public:
    // A set top bit means SMPTE timing: the high byte is the negated frame rate, the low byte the
    // ticks per frame. 0xE728 gives 25 frames of 40 ticks, 1000 ticks a second. Otherwise the
    // value is ticks per quarter note.
    explicit TickClock(std::uint16_t division) {
        if (division & 0x8000) {
            int fps = -static_cast<std::int8_t>(division >> 8);
            int perFrame = division & 0xFF;
            // The rate coded as 29 stands for 29.97 frames a second.
            double rate = fps == 29 ? 29.97 : fps;
            m_ticksPerSecond = rate * perFrame;
            m_smpte = true;
        } else {
            m_ppq = division;
        }
    }
    // A zero in either form would make ToClock divide by zero, so this must be checked before the
    // first conversion.
    bool Valid() const { return m_smpte ? m_ticksPerSecond > 0 : m_ppq > 0; }
    bool Smpte() const { return m_smpte; }
    bool ToClock(std::uint64_t tick, std::int32_t* clock) const {
        // Capping the tick at 2^40 keeps tick * 768 below far inside 64 bits.
        if (tick > (std::uint64_t{1} << 40)) return false;
        std::int64_t c;
        if (m_smpte) {
            // Absolute time, played at the engine's default 120 BPM.
            c = std::llround(static_cast<double>(tick) * 1536.0 / m_ticksPerSecond);
        } else {
            // Adding half the divisor rounds to the nearest clock: at 480 ticks per quarter, tick
            // 1 gives (768 + 240) / 480 = 2, where the exact value is 1.6.
            c = static_cast<std::int64_t>((tick * 768 + m_ppq / 2) / m_ppq);
        }
        if (c > kMaxClock) return false;
        *clock = static_cast<std::int32_t>(c);
        return true;
    }

private:
    bool m_smpte = false;
    std::uint64_t m_ppq = 0;
    double m_ticksPerSecond = 0;
};

// Appends one track's events to lists shared by all tracks, so the text indices stay valid across
// tracks. Returns false on the first malformed event; what was appended by then stays, and the
// caller gives up the whole file.
bool ReadTrack(Cursor c, std::uint32_t track, const TickClock& clock, std::vector<RawEvent>& events,
               std::vector<std::string>& texts) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    std::int32_t now = 0;
    while (!c.AtEnd()) {
        std::uint32_t delta;
        std::uint8_t b;
        if (!c.Vlq(&delta) || !c.Byte(&b)) return false;
        tick += delta;
        if (!clock.ToClock(tick, &now)) return false;
        if (b == 0xFF) {
            std::uint8_t type;
            std::uint32_t len;
            const std::uint8_t* body;
            // The body is taken before the type is looked at, so meta events of no interest are
            // stepped over by their length.
            if (!c.Byte(&type) || !c.Vlq(&len) || !c.Take(len, &body)) return false;
            // The delta before the end-of-track event is already in `now`, so trailing silence
            // counts. Bytes after it in the chunk are ignored.
            if (type == 0x2F) break;
            // Microseconds per quarter in three bytes: 07 A1 20 is 500000, so 60000000 / 500000 =
            // 120 BPM. SMPTE files skip this, as their ticks already measure real time. A zero
            // value is dropped before it can divide.
            if (type == 0x51 && len >= 3 && !clock.Smpte()) {
                std::uint32_t us = (std::uint32_t{body[0]} << 16) | (body[1] << 8) | body[2];
                if (us > 0)
                    events.push_back(
                        {now, track, RawEvent::Kind::Tempo, 0, 0, 0, 60000000.0 / us, 0});
            } else if (type == 0x58 && len >= 2) {
                // The denominator is stored as a power of two, so 06 03 reads as 6/8. An exponent
                // of 7 gives 128, the largest power that fits the byte.
                if (body[0] > 0 && body[1] <= 7)
                    events.push_back({now, track, RawEvent::Kind::TimeSig, 0, body[0],
                                      static_cast<std::uint8_t>(1u << body[1]), 0, 0});
            } else if (type == 0x06) {
                texts.emplace_back(reinterpret_cast<const char*>(body), len);
                events.push_back({now, track, RawEvent::Kind::Marker, 0, 0, 0, 0,
                                  static_cast<std::uint32_t>(texts.size() - 1)});
            }
        } else if (b == 0xF0 || b == 0xF7) {
            std::uint32_t len;
            const std::uint8_t* body;
            if (!c.Vlq(&len) || !c.Take(len, &body)) return false;
            // A whole message goes to the synthesizer; an F7 escape (a packet of a message
            // split over events, or raw bytes) has no meaning to it and is skipped.
            if (b == 0xF0 && len > 0 && body[len - 1] == 0xF7) {
                // The F0 was consumed as the event's first byte, so it is put back to make the
                // message complete.
                std::string bytes(1, static_cast<char>(0xF0));
                bytes.append(reinterpret_cast<const char*>(body), len);
                texts.push_back(std::move(bytes));
                events.push_back({now, track, RawEvent::Kind::SysEx, 0, 0, 0, 0,
                                  static_cast<std::uint32_t>(texts.size() - 1)});
            }
        } else if (b > 0xF0) {
            return false;  // system common and real-time bytes have no place in a file
        } else {
            std::uint8_t status, d1, d2 = 0;
            if (b & 0x80) {
                status = running = b;
                if (!c.Byte(&d1)) return false;
            } else {
                // Running status: a first byte below 0x80 is already data for the last channel
                // status. After 90 3C 40, the bytes 3E 40 following the next delta are another
                // note-on. Zero can't be a channel status, so it marks that none has been seen.
                if (!running) return false;
                status = running;
                d1 = b;
            }
            std::uint8_t kind = status & 0xF0;
            // Program change and channel pressure carry one data byte; d2 stays 0 for them.
            if (kind != 0xC0 && kind != 0xD0 && !c.Byte(&d2)) return false;
            // Data bytes have a clear top bit; one OR tests both.
            if ((d1 | d2) & 0x80) return false;
            events.push_back({now, track, RawEvent::Kind::Channel, status, d1, d2, 0, 0});
        }
    }
    // The track ends at its end-of-track event, else at its last event.
    events.push_back({now, track, RawEvent::Kind::End, 0, 0, 0, 0, 0});
    return true;
}

// Merges the tracks into one timeline and sorts events into the segment's lists. It moves marker
// texts out of `texts`, and fills `*out` only at the end, so a failure leaves it untouched.
HRESULT Build(std::vector<RawEvent>& events, std::vector<std::string>& texts, bool smpte,
              SegmentFileData* out) {
    // Events at the same clock must keep their reading order (by track, then position in the
    // track); an unstable sort could put a release ahead of its own note-on.
    std::stable_sort(events.begin(), events.end(),
                     [](const RawEvent& a, const RawEvent& b) { return a.clock < b.clock; });
    SegmentFileData d;
    d.kind = SegmentFileData::Kind::Midi;
    // SMPTE ticks were converted at 120 BPM, so that tempo must be in force from the start for the
    // times to come out right.
    if (smpte) d.tempos.push_back({0, 120.0});
    std::uint8_t bankMsb[16] = {}, bankLsb[16] = {};
    // Open notes of each (channel, key), oldest first: a release ends the oldest,
    // as a player sending the file's own note-ons and note-offs would have it, so
    // doubled and overlapping notes keep every note-on and every note-off.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> open;
    std::int64_t length = 0;
    // Keys are below 128, so seven bits keep channels apart: channel 9, key 36 gives 1152 + 36 =
    // 1188.
    auto keyOf = [](std::uint8_t ch, std::uint8_t key) { return (std::uint32_t{ch} << 7) | key; };
    // Takes an index, not a pointer, because d.notes may reallocate as it grows.
    auto close = [&](std::size_t i, std::int32_t at) {
        d.notes[i].duration = at - d.notes[i].time;
        length = std::max<std::int64_t>(length, at);
    };
    // Position in the merged timeline, counted from 1. It lets items at the same clock in the
    // separate lists be put back in sequence, and leaves releaseOrder 0 to mean a note that was
    // never released.
    std::uint32_t order = 0;
    for (const RawEvent& e : events) {
        ++order;
        length = std::max<std::int64_t>(length, e.clock);
        switch (e.kind) {
            case RawEvent::Kind::Tempo:
                d.tempos.push_back({e.clock, e.bpm});
                break;
            case RawEvent::Kind::TimeSig:
                d.timeSignatures.push_back({e.clock, e.d1, e.d2});
                break;
            case RawEvent::Kind::Marker:
                d.markers.push_back({e.clock, std::move(texts[e.text])});
                break;
            case RawEvent::Kind::SysEx: {
                const std::string& bytes = texts[e.text];
                d.sysex.push_back(
                    {e.clock, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), order});
                break;
            }
            case RawEvent::Kind::End:  // counts towards the length only
                break;
            case RawEvent::Kind::Channel: {
                std::uint8_t ch = e.status & 0x0F;
                std::uint8_t kind = e.status & 0xF0;
                // A note-on with velocity 0 is a release and falls through to the next branch.
                if (kind == 0x90 && e.d2 > 0) {
                    open[keyOf(ch, e.d1)].push_back(d.notes.size());
                    d.notes.push_back({e.clock, 0, ch, e.d1, e.d2, order, 0});
                } else if (kind == 0x80 || kind == 0x90) {
                    auto it = open.find(keyOf(ch, e.d1));
                    // A release with no open note is dropped. Otherwise the oldest goes first:
                    // note-ons at 0 and 100 with releases at 200 and 300 give two notes of 200
                    // clocks each. The erase comes last because both lines before it read front().
                    if (it != open.end() && !it->second.empty()) {
                        close(it->second.front(), e.clock);
                        d.notes[it->second.front()].releaseOrder = order;
                        it->second.erase(it->second.begin());
                    }
                } else if (kind == 0xC0) {
                    // The patch takes the bank values in force at this moment; a channel that
                    // never selected a bank has 0 for both.
                    d.patches.push_back({e.clock, ch, bankMsb[ch], bankLsb[ch], e.d1, order});
                } else {
                    // A bank select is sent as it stands (no program change may follow)
                    // and goes with the next patch of its channel.
                    if (kind == 0xB0 && (e.d1 == 0 || e.d1 == 32))
                        (e.d1 == 0 ? bankMsb : bankLsb)[ch] = e.d2;
                    d.messages.push_back({e.clock, e.status, e.d1, e.d2, order});
                }
                break;
            }
        }
    }
    // Notes never released ring until the song ends (the last event of any track),
    // as a player sending the file's own events lets them.
    const auto songEnd = static_cast<std::int32_t>(std::min<std::int64_t>(length, kMaxClock));
    // songEnd is fixed before the loop, so the map's unspecified iteration order doesn't affect
    // the result.
    for (const auto& [key, indices] : open)
        for (std::size_t index : indices) close(index, std::max(songEnd, d.notes[index].time));
    if (length > kMaxClock) return kBadFile;
    d.length = static_cast<std::int32_t>(length);
    *out = std::move(d);
    return S_OK;
}

// Reads the header chunk, then track chunks until the announced number is reached, and hands the
// collected events to Build.
HRESULT ReadSmf(const std::uint8_t* data, std::size_t size, SegmentFileData* out) {
    Cursor c(data, size);
    const std::uint8_t* tag;
    std::uint32_t headerLen;
    std::uint16_t format, trackCount, division;
    if (!c.Take(4, &tag) || std::memcmp(tag, "MThd", 4) != 0) return kBadFile;
    if (!c.Be32(&headerLen) || headerLen < 6 || headerLen > c.Left()) return kBadFile;
    // The length check above guarantees six bytes here, so the three reads below can't fail.
    // Taking the whole headerLen from the outer cursor skips extra fields of a longer header.
    Cursor header(c.Here(), headerLen);
    c.Take(headerLen, &tag);
    header.Be16(&format);
    header.Be16(&trackCount);
    header.Be16(&division);
    // Format 2 holds independent sequences, which don't share the one timeline Build makes.
    if (format > 1 || trackCount == 0) return kBadFile;
    TickClock clock(division);
    if (!clock.Valid()) return kBadFile;

    std::vector<RawEvent> events;
    std::vector<std::string> texts;
    std::uint32_t tracks = 0;
    while (tracks < trackCount) {
        std::uint32_t len;
        const std::uint8_t* body;
        // Foreign chunks don't count as tracks, so a file with fewer tracks than its header
        // announces runs out of data here and is refused. Anything after the last announced track
        // is not read.
        if (!c.Take(4, &tag) || !c.Be32(&len) || !c.Take(len, &body)) return kBadFile;
        if (std::memcmp(tag, "MTrk", 4) != 0) continue;  // foreign chunks are skipped
        if (!ReadTrack(Cursor(body, len), tracks, clock, events, texts)) return kBadFile;
        ++tracks;
    }
    return Build(events, texts, clock.Smpte(), out);
}

// RIFF lengths are little-endian, unlike the big-endian numbers of the MIDI data. The caller must
// make sure four bytes are there.
std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

}  // namespace

// Accepts a bare MIDI file or one wrapped in RIFF. A null pointer with size 0 is not a pointer
// error but an invalid file. Allocation failures anywhere below become E_OUTOFMEMORY rather than
// leaving as exceptions.
HRESULT ReadMidiBytes(const std::uint8_t* data, std::size_t size, SegmentFileData* out) {
    if (!out || (!data && size)) return E_POINTER;
    try {
        if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 &&
            std::memcmp(data + 8, "RMID", 4) == 0) {
            std::size_t pos = 12;
            // pos never exceeds size here, so the unsigned subtraction can't wrap.
            while (size - pos >= 8) {
                std::uint32_t len = Le32(data + pos + 4);
                if (len > size - pos - 8) return kBadFile;
                if (std::memcmp(data + pos, "data", 4) == 0)
                    return ReadSmf(data + pos + 8, len, out);
                // RIFF chunks are padded to an even length: a 5-byte body moves pos by 8 + 5 + 1 =
                // 14. If the pad byte is cut off, pos passes size, and the check below stops
                // before the loop condition would wrap.
                pos += 8 + std::size_t{len} + (len & 1);
                if (pos > size) return kBadFile;
            }
            return kBadFile;
        }
        return ReadSmf(data, size, out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace music
