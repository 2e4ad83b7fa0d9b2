#pragma once
// What a segment file holds, independent of its format: the reader fills it
// from a standard MIDI file, an RMID wrapper or a wave file, and the segment
// turns it into tracks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Stream.h"

namespace music {

// All times below are music time: clocks at 768 per quarter note from the
// start of the file, whatever resolution the file itself uses.
constexpr std::int32_t kSegmentClocksPerQuarter = 768;
// Wave data come out at the engine's rate.
constexpr std::uint32_t kSegmentWaveRate = 44100;

// Orders: where an event stands in the file among all of it (counted from 1; 0:
// none given), so events of one time are sent in the file's order.
struct SegmentNote {
    std::int32_t time;      // note-on
    std::int32_t duration;  // note-off minus note-on, >= 0
    std::uint8_t channel;   // 0..15, the PChannel
    std::uint8_t key;
    std::uint8_t velocity;           // 1..127
    std::uint32_t order = 0;         // the note-on's
    std::uint32_t releaseOrder = 0;  // the note-off's
};

// Controllers (0xB0), pitch bend (0xE0), channel pressure (0xD0) and poly
// pressure (0xA0). Bank selects (controllers 0 and 32) are listed too, and
// folded into the next patch event of their channel as well.
struct SegmentChannelMessage {
    std::int32_t time;
    std::uint8_t status;  // with the channel in the low 4 bits
    std::uint8_t data1;
    std::uint8_t data2;  // 0 for channel pressure
    std::uint32_t order = 0;
};

// A program change together with the bank select in force on its channel.
struct SegmentPatch {
    std::int32_t time;
    std::uint8_t channel;
    std::uint8_t bankMsb;
    std::uint8_t bankLsb;
    std::uint8_t program;
    std::uint32_t order = 0;
};

struct SegmentTempo {
    std::int32_t time;
    double bpm;  // quarter notes per minute
};

struct SegmentTimeSignature {
    std::int32_t time;
    std::uint8_t beatsPerMeasure;
    std::uint8_t beatUnit;  // 4 = quarter note
};

// A system-exclusive message, F0 to F7 as the synthesizer takes it.
struct SegmentSysEx {
    std::int32_t time;
    std::vector<std::uint8_t> bytes;
    std::uint32_t order = 0;
};

struct SegmentMarker {
    std::int32_t time;
    std::string text;  // as stored in the marker meta event
};

struct SegmentWave {
    std::vector<float> samples;  // interleaved, -1..1
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;  // kSegmentWaveRate after loading
    std::uint64_t frames = 0;
};

struct SegmentFileData {
    enum class Kind { None, Midi, Wave };
    Kind kind = Kind::None;

    // MIDI: each list in time order, events of equal time in file order.
    std::vector<SegmentNote> notes;
    std::vector<SegmentChannelMessage> messages;
    std::vector<SegmentPatch> patches;
    std::vector<SegmentTempo> tempos;
    std::vector<SegmentTimeSignature> timeSignatures;
    std::vector<SegmentMarker> markers;
    std::vector<SegmentSysEx> sysex;
    // End of the last event (a note's end counts; so does the end-of-track
    // meta event). For waves 0: its music length depends on the tempo.
    std::int32_t length = 0;

    SegmentWave wave;
};

// Reads a segment file from the stream's current position, recognising the
// content: "MThd" (standard MIDI file, type 0 or 1), RIFF 'RMID' wrapping
// one, or a sound file libsndfile reads (RIFF WAVE, AIFF, FLAC...). Fails
// with DMUS_E_LOADER_FORMATNOTSUPPORTED on anything else, DMUS_E_INVALIDFILE
// on truncated or malformed data, E_OUTOFMEMORY on files too large to hold;
// `out` is only written on success.
HRESULT ReadSegmentFile(IStream* stream, SegmentFileData* out);

// The same over bytes already in memory (MIDI and RMID only get this far
// without a stream; waves go through a memory stream).
HRESULT ReadMidiBytes(const std::uint8_t* data, std::size_t size, SegmentFileData* out);

}  // namespace music
