/*
 * Collects MIDI events track by track and turns them into a Standard MIDI File when the bytes are
 * asked for. The event methods encode their message at once and hand it to Add with its tick, so
 * callers may add events in any time order. Bytes then writes the header and lets AppendTrack sort
 * each track, derive the delta times and close it. RmidBytes wraps that result in RIFF, and the
 * two file methods save one form or the other. Producing output changes nothing stored, so it can
 * be repeated.
 */
#include "platform/music/files/MidiFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace music {
namespace {

// Out-of-range values are pinned, not wrapped: 200 becomes 127. A set top bit would be read as a
// status byte.
std::uint8_t Data7(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}
// A channel message's status byte: its kind (0x80..0xE0) on channel c.
std::uint8_t Status(int kind, int c) {
    return static_cast<std::uint8_t>(kind | (c & 0x0F));
}

void PutVlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Five groups of seven bits are enough for any 32-bit value.
    std::uint8_t tmp[5];
    int n = 0;
    // Groups are gathered lowest first and written in reverse, with the top bit set on all but the
    // last one written. 200 is stored as 48, 81 and comes out as 81 48.
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

// A sysex or meta body after its length.
void PutBody(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
    PutVlq(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void PutTag(std::vector<std::uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

HRESULT WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) return STG_E_FILENOTFOUND;
    if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return STG_E_WRITEFAULT;
    // Closing flushes buffered data and can itself fail, so its result is checked. release() takes
    // the file from the smart pointer first, which would otherwise close it a second time.
    return std::fclose(f.release()) == 0 ? S_OK : STG_E_WRITEFAULT;
}

}  // namespace

// Any format other than 0 is treated as 1, and a zero resolution becomes 768. One track exists
// from the start.
MidiFileWriter::MidiFileWriter(int format, std::uint16_t ticksPerQuarter)
    : m_format(format == 0 ? 0 : 1),
      m_ticksPerQuarter(ticksPerQuarter ? ticksPerQuarter : 768),
      m_tracks(1) {}

int MidiFileWriter::AddTrack() {
    // Format 0 has a single track, so index 0 is handed out again and At sends every index there.
    if (m_format == 0) return 0;
    m_tracks.emplace_back();
    return static_cast<int>(m_tracks.size()) - 1;
}

MidiFileWriter::Track& MidiFileWriter::At(int track) {
    // An index past the end creates the tracks up to it. That may move the vector's contents, so
    // the returned reference is good only until a track is next added.
    if (m_format == 0 || track < 0) return m_tracks[0];
    while (static_cast<std::size_t>(track) >= m_tracks.size()) m_tracks.emplace_back();
    return m_tracks[static_cast<std::size_t>(track)];
}

void MidiFileWriter::Add(int track, std::uint32_t tick, std::vector<std::uint8_t> bytes, int rank) {
    Track& t = At(track);
    // On equal ticks the lower `rank` is written first, then the earlier call, which `m_order`
    // records.
    t.events.push_back(Event{tick, rank, m_order++, std::move(bytes)});
    t.end = std::max(t.end, tick);
}

void MidiFileWriter::NoteOn(int track, std::uint32_t tick, int channel, int key, int velocity) {
    Add(track, tick, {Status(0x90, channel), Data7(key), Data7(velocity)});
}

void MidiFileWriter::NoteOff(int track, std::uint32_t tick, int channel, int key, int velocity) {
    // A negative velocity asks for the note-on form with velocity zero, which can share running
    // status with the note-ons around it. Rank 0 puts either form ahead of higher-ranked events on
    // the same tick, so a key struck again at that moment is not cut off.
    if (velocity < 0)
        Add(track, tick, {Status(0x90, channel), Data7(key), 0}, 0);
    else
        Add(track, tick, {Status(0x80, channel), Data7(key), Data7(velocity)}, 0);
}

void MidiFileWriter::Note(int track, std::uint32_t tick, std::uint32_t duration, int channel,
                          int key, int velocity) {
    NoteOn(track, tick, channel, key, velocity);
    if (duration == 0)  // its own release must follow it, not precede it
        Add(track, tick, {Status(0x80, channel), Data7(key), 64}, 2);
    else
        NoteOff(track, tick + duration, channel, key);
}

void MidiFileWriter::Controller(int track, std::uint32_t tick, int channel, int controller,
                                int value) {
    Add(track, tick, {Status(0xB0, channel), Data7(controller), Data7(value)});
}

void MidiFileWriter::ProgramChange(int track, std::uint32_t tick, int channel, int program) {
    Add(track, tick, {Status(0xC0, channel), Data7(program)});
}

void MidiFileWriter::Patch(int track, std::uint32_t tick, int channel, int bankMsb, int bankLsb,
                           int program) {
    // The bank must be set before the program change that uses it. The three events share a tick,
    // and their call order keeps them in sequence.
    Controller(track, tick, channel, 0, bankMsb);
    Controller(track, tick, channel, 32, bankLsb);
    ProgramChange(track, tick, channel, program);
}

void MidiFileWriter::PitchBend(int track, std::uint32_t tick, int channel, int value14) {
    // The 14-bit value is sent low seven bits first: the centre, 8192, becomes 00 40.
    int v = std::clamp(value14, 0, 0x3FFF);
    Add(track, tick,
        {Status(0xE0, channel), static_cast<std::uint8_t>(v & 0x7F),
         static_cast<std::uint8_t>(v >> 7)});
}

void MidiFileWriter::ChannelPressure(int track, std::uint32_t tick, int channel, int value) {
    Add(track, tick, {Status(0xD0, channel), Data7(value)});
}

void MidiFileWriter::PolyPressure(int track, std::uint32_t tick, int channel, int key, int value) {
    Add(track, tick, {Status(0xA0, channel), Data7(key), Data7(value)});
}

void MidiFileWriter::Meta(int track, std::uint32_t tick, std::uint8_t type,
                          const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> b{0xFF, static_cast<std::uint8_t>(type & 0x7F)};
    PutBody(b, body);
    Add(track, tick, std::move(b));
}

void MidiFileWriter::Tempo(int track, std::uint32_t tick, double bpm) {
    // Written as a negation so that NaN is refused along with zero and negative tempos.
    if (!(bpm > 0)) return;
    double us = std::round(60000000.0 / bpm);
    // The field has 24 bits, so very slow tempos are held at 16777215. 120 BPM gives 500000,
    // written as 07 A1 20.
    auto v = static_cast<std::uint32_t>(std::clamp(us, 1.0, 16777215.0));
    Meta(track, tick, 0x51,
         {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)});
}

void MidiFileWriter::TimeSignature(int track, std::uint32_t tick, int numerator, int denominator) {
    // Finds the smallest power of two not below the denominator, up to 128: 8 gives 3, and so does
    // 6.
    std::uint8_t power = 0;
    while (power < 7 && (1 << power) < denominator) ++power;
    Meta(track, tick, 0x58,
         {static_cast<std::uint8_t>(std::clamp(numerator, 1, 255)), power, 24, 8});
}

void MidiFileWriter::Marker(int track, std::uint32_t tick, const std::string& text) {
    Meta(track, tick, 0x06, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void MidiFileWriter::TrackName(int track, std::uint32_t tick, const std::string& text) {
    Meta(track, tick, 0x03, std::vector<std::uint8_t>(text.begin(), text.end()));
}

void MidiFileWriter::Sysex(int track, std::uint32_t tick, const std::vector<std::uint8_t>& body) {
    // `body` starts after the F0. No closing F7 is added, so the caller includes it.
    std::vector<std::uint8_t> b{0xF0};
    PutBody(b, body);
    Add(track, tick, std::move(b));
}

void MidiFileWriter::EndOfTrack(int track, std::uint32_t tick) {
    Track& t = At(track);
    // Can only push the end later. No event is stored, as AppendTrack writes the end marker
    // itself.
    t.end = std::max(t.end, tick);
}

void MidiFileWriter::AppendTrack(const Track& t, std::vector<std::uint8_t>& out) const {
    std::vector<const Event*> order;
    order.reserve(t.events.size());
    for (const Event& e : t.events) order.push_back(&e);
    // Pointers are sorted, which leaves the stored events in place and avoids copying their bytes.
    std::stable_sort(order.begin(), order.end(), [](const Event* a, const Event* b) {
        if (a->tick != b->tick) return a->tick < b->tick;
        return a->rank != b->rank ? a->rank < b->rank : a->order < b->order;
    });
    std::vector<std::uint8_t> body;
    std::uint32_t now = 0;
    std::uint8_t running = 0;
    for (const Event* e : order) {
        // The sort ensures this difference is not negative, which as an unsigned value would turn
        // into a huge delta.
        PutVlq(body, e->tick - now);
        now = e->tick;
        std::uint8_t status = e->bytes[0];
        if (status >= 0xF0) {
            running = 0;  // sysex and meta cancel running status
            body.insert(body.end(), e->bytes.begin(), e->bytes.end());
        } else if (m_runningStatus && status == running) {
            // The status byte is left out when it repeats the last one: 90 3C 64 followed by a
            // release is just 3C 00.
            body.insert(body.end(), e->bytes.begin() + 1, e->bytes.end());
        } else {
            running = status;
            body.insert(body.end(), e->bytes.begin(), e->bytes.end());
        }
    }
    // Stretches the track to its recorded end, so silence after the last event is kept.
    PutVlq(body, t.end > now ? t.end - now : 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    PutTag(out, "MTrk");
    // The length comes before the data, which is why the body is built separately first.
    PutBe32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> MidiFileWriter::Bytes() const {
    std::vector<std::uint8_t> out;
    PutTag(out, "MThd");
    PutBe32(out, 6);
    auto n = static_cast<std::uint16_t>(m_tracks.size());
    out.insert(out.end(),
               {0, static_cast<std::uint8_t>(m_format), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(m_ticksPerQuarter >> 8),
                static_cast<std::uint8_t>(m_ticksPerQuarter)});
    for (const Track& t : m_tracks) AppendTrack(t, out);
    return out;
}

std::vector<std::uint8_t> MidiFileWriter::RmidBytes() const {
    std::vector<std::uint8_t> smf = Bytes();
    std::vector<std::uint8_t> out;
    std::uint32_t dataSize = static_cast<std::uint32_t>(smf.size());
    PutTag(out, "RIFF");
    // Counts everything after this field: the form tag, the inner chunk's header, the data and its
    // padding. For 101 bytes that is 4 + 8 + 101 + 1 = 114, while the inner size stays 101.
    PutLe32(out, 4 + 8 + dataSize + (dataSize & 1));
    PutTag(out, "RMID");
    PutTag(out, "data");
    PutLe32(out, dataSize);
    out.insert(out.end(), smf.begin(), smf.end());
    if (dataSize & 1) out.push_back(0);
    return out;
}

HRESULT MidiFileWriter::WriteFile(const std::string& path) const {
    return WriteBytes(path, Bytes());
}

HRESULT MidiFileWriter::WriteRmidFile(const std::string& path) const {
    return WriteBytes(path, RmidBytes());
}

}  // namespace music
