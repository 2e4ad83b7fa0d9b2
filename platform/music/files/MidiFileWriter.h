#pragma once
// Writes standard MIDI files (type 0 or 1). Tests and the demo generator make
// their MIDI fixtures with it; the segment file reader reads back what it
// writes. Times are ticks at the writer's resolution.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Hresult.h"

namespace music {

class MidiFileWriter {
public:
    // format 0 puts every event into its single track, whatever track is named.
    explicit MidiFileWriter(int format = 1, std::uint16_t ticksPerQuarter = 768);

    // Adds a track and returns its index; track 0 exists from the start.
    int AddTrack();
    int TrackCount() const { return static_cast<int>(m_tracks.size()); }
    // Running status drops repeated status bytes (on by default).
    void SetRunningStatus(bool on) { m_runningStatus = on; }

    void NoteOn(int track, std::uint32_t tick, int channel, int key, int velocity);
    // velocity < 0 writes a note-on with velocity 0, as many files do.
    void NoteOff(int track, std::uint32_t tick, int channel, int key, int velocity = 64);
    void Note(int track, std::uint32_t tick, std::uint32_t duration, int channel, int key,
              int velocity);
    void Controller(int track, std::uint32_t tick, int channel, int controller, int value);
    void ProgramChange(int track, std::uint32_t tick, int channel, int program);
    // Bank select MSB and LSB, then the program change.
    void Patch(int track, std::uint32_t tick, int channel, int bankMsb, int bankLsb, int program);
    void PitchBend(int track, std::uint32_t tick, int channel, int value14);
    void ChannelPressure(int track, std::uint32_t tick, int channel, int value);
    void PolyPressure(int track, std::uint32_t tick, int channel, int key, int value);
    void Tempo(int track, std::uint32_t tick, double bpm);
    // denominator as a note value: 4 = quarter, 8 = eighth.
    void TimeSignature(int track, std::uint32_t tick, int numerator, int denominator);
    void Marker(int track, std::uint32_t tick, const std::string& text);
    void TrackName(int track, std::uint32_t tick, const std::string& text);
    void Sysex(int track, std::uint32_t tick, const std::vector<std::uint8_t>& body);
    // Any meta event; end of track (0x2F) is written by the writer itself.
    void Meta(int track, std::uint32_t tick, std::uint8_t type,
              const std::vector<std::uint8_t>& body);
    // Moves a track's end-of-track event later than its last event.
    void EndOfTrack(int track, std::uint32_t tick);

    std::vector<std::uint8_t> Bytes() const;
    // The same bytes wrapped in RIFF 'RMID' with a 'data' chunk.
    std::vector<std::uint8_t> RmidBytes() const;
    HRESULT WriteFile(const std::string& path) const;
    HRESULT WriteRmidFile(const std::string& path) const;

private:
    struct Event {
        std::uint32_t tick;
        int rank;  // at one tick: releases first, so a note ending where the next begins stays
                   // whole
        std::uint32_t order;
        std::vector<std::uint8_t> bytes;  // status first; meta: FF type len...; sysex F0 len...
    };
    struct Track {
        std::vector<Event> events;
        std::uint32_t end = 0;
    };

    Track& At(int track);
    void Add(int track, std::uint32_t tick, std::vector<std::uint8_t> bytes, int rank = 1);
    void AppendTrack(const Track& t, std::vector<std::uint8_t>& out) const;

    int m_format;
    std::uint16_t m_ticksPerQuarter;
    bool m_runningStatus = true;
    std::uint32_t m_order = 0;
    std::vector<Track> m_tracks;
};

}  // namespace music
