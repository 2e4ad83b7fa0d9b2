// MIDI files through our writer and reader: what is written is read back in
// music time, whatever the file's resolution, and broken files fail whole.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/files/Streams.h"

namespace {

using music::MidiFileWriter;
using music::SegmentFileData;

// The result check is an EXPECT, so a failed read still returns the model and the caller's own
// checks run on whatever it holds.
SegmentFileData Read(const std::vector<std::uint8_t>& bytes, HRESULT expect = S_OK) {
    SegmentFileData d;
    HRESULT hr = music::ReadMidiBytes(bytes.data(), bytes.size(), &d);
    EXPECT_EQ(hr, expect);
    return d;
}

// Takes the same bytes through an IStream and ReadSegmentFile. No format is passed in, so the
// reader has to recognise plain MIDI and RMID from the content.
SegmentFileData ReadThroughStream(const std::vector<std::uint8_t>& bytes) {
    ComPtr<IStream> s;
    EXPECT_EQ(music::CreateMemoryStream(bytes, s.ReleaseAndGetAddressOf()), S_OK);
    SegmentFileData d;
    EXPECT_EQ(music::ReadSegmentFile(s.Get(), &d), S_OK);
    return d;
}

// A small song: tempo map, signature and markers in a conductor track, two
// instrument tracks with every kind of channel message.
MidiFileWriter Song(int format, std::uint16_t ppq) {
    MidiFileWriter w(format, ppq);
    // Converts quarters to ticks and drops any fraction. The smallest step used is half a quarter,
    // which is exact for every even ppq, such as 240 ticks at 480 or 12 at 24, so ExpectSong can
    // demand exact times.
    auto q = [ppq](double quarters) { return static_cast<std::uint32_t>(quarters * ppq); };
    w.Tempo(0, 0, 120.0);
    w.TimeSignature(0, 0, 3, 4);
    w.Marker(0, 0, "Intro");
    w.Tempo(0, q(6), 90.0);
    w.Marker(0, q(6), "Verse");
    // In format 0 AddTrack returns 0, so t1 and t2 both name the conductor's track and all events
    // share it. The expected model is the same either way.
    int t1 = w.AddTrack();
    // Adds bank 1/2 and program 5, which read back as two controller messages, 0 and 32, plus one
    // patch.
    w.Patch(t1, 0, 0, 1, 2, 5);
    w.Note(t1, 0, q(1), 0, 60, 100);
    w.Note(t1, q(1), q(0.5), 0, 62, 90);
    w.Controller(t1, q(1), 0, 7, 99);
    w.PitchBend(t1, q(2), 0, 0x2345);
    w.ChannelPressure(t1, q(2), 0, 33);
    w.PolyPressure(t1, q(2), 0, 60, 44);
    int t2 = w.AddTrack();
    w.ProgramChange(t2, 0, 9, 0);
    w.Note(t2, q(3), q(1), 9, 36, 127);
    // Starts at quarter 7 and lasts two quarters, so its end at quarter 9 sets the length that
    // ExpectSong checks.
    w.Note(t2, q(7), q(2), 9, 38, 64);
    return w;
}

// Holds for every format and resolution because the model counts 768 clocks per quarter. Each
// ASSERT on a size guards the indexing after it, but it leaves only this helper: the calling test
// goes on. A change to Song has to be matched here.
void ExpectSong(const SegmentFileData& d) {
    EXPECT_EQ(d.kind, SegmentFileData::Kind::Midi);
    ASSERT_EQ(d.tempos.size(), 2u);
    EXPECT_EQ(d.tempos[0].time, 0);
    EXPECT_DOUBLE_EQ(d.tempos[0].bpm, 120.0);
    EXPECT_EQ(d.tempos[1].time, 6 * 768);
    // The file stores 60,000,000 / 90 = 666,666.67 as a whole number of microseconds. With 666,667
    // the tempo reads back as about 89.99996, inside the tolerance. 120 BPM is exactly 500,000, so
    // it can be compared without one.
    EXPECT_NEAR(d.tempos[1].bpm, 90.0, 1e-4);  // microseconds per quarter round
    ASSERT_EQ(d.timeSignatures.size(), 1u);
    EXPECT_EQ(d.timeSignatures[0].beatsPerMeasure, 3);
    EXPECT_EQ(d.timeSignatures[0].beatUnit, 4);
    ASSERT_EQ(d.markers.size(), 2u);
    EXPECT_EQ(d.markers[0].text, "Intro");
    EXPECT_EQ(d.markers[1].time, 6 * 768);
    EXPECT_EQ(d.markers[1].text, "Verse");

    ASSERT_EQ(d.notes.size(), 4u);
    auto note = [&](std::size_t i, int t, int dur, int ch, int key, int vel) {
        // Adds the note's index to any failure message, since all four calls fail on the same
        // source lines.
        SCOPED_TRACE(i);
        EXPECT_EQ(d.notes[i].time, t);
        EXPECT_EQ(d.notes[i].duration, dur);
        EXPECT_EQ(d.notes[i].channel, ch);
        EXPECT_EQ(d.notes[i].key, key);
        EXPECT_EQ(d.notes[i].velocity, vel);
    };
    // Notes are listed by time across the tracks, with times and durations in clocks: the half
    // quarter becomes 384 whatever the ppq was.
    note(0, 0, 768, 0, 60, 100);
    note(1, 768, 384, 0, 62, 90);
    note(2, 3 * 768, 768, 9, 36, 127);
    note(3, 7 * 768, 2 * 768, 9, 38, 64);

    ASSERT_EQ(d.patches.size(), 2u);
    EXPECT_EQ(d.patches[0].channel, 0);
    EXPECT_EQ(d.patches[0].bankMsb, 1);
    EXPECT_EQ(d.patches[0].bankLsb, 2);
    EXPECT_EQ(d.patches[0].program, 5);
    EXPECT_EQ(d.patches[1].channel, 9);
    EXPECT_EQ(d.patches[1].bankMsb, 0);

    // Bank selects are folded into the patch and listed as controllers too, in the file's order.
    ASSERT_EQ(d.messages.size(), 6u);
    // The six messages are the two bank selects, controller 7, the pitch bend and the two
    // pressures. Notes and program changes are not among them.
    EXPECT_EQ((std::vector<int>{d.messages[0].data1, d.messages[0].data2, d.messages[1].data1,
                                d.messages[1].data2}),
              (std::vector<int>{0, 1, 32, 2}));
    // All of these stand at time 0, so only the order field can show that the bank select comes
    // before the program change it applies to.
    EXPECT_LT(d.messages[1].order, d.patches[0].order);
    EXPECT_EQ(d.messages[2].time, 768);
    // The status byte carries the channel in its low four bits, so 0xB0 is a controller on channel
    // 0.
    EXPECT_EQ(d.messages[2].status, 0xB0);
    EXPECT_EQ(d.messages[2].data1, 7);
    EXPECT_EQ(d.messages[2].data2, 99);
    EXPECT_EQ(d.messages[3].status, 0xE0);
    // A 14-bit bend is sent as two 7-bit halves, low half first: 0x2345 gives 0x45, then 0x46.
    EXPECT_EQ(d.messages[3].data1, 0x2345 & 0x7F);
    EXPECT_EQ(d.messages[3].data2, 0x2345 >> 7);
    EXPECT_EQ(d.messages[4].status, 0xD0);
    EXPECT_EQ(d.messages[4].data1, 33);
    EXPECT_EQ(d.messages[5].status, 0xA0);
    EXPECT_EQ(d.messages[5].data1, 60);
    EXPECT_EQ(d.messages[5].data2, 44);

    EXPECT_EQ(d.length, 9 * 768);  // the last note's end
}

// System-exclusive events are kept whole, in the file's order among the others.
TEST(MidiFile, SystemExclusiveEventsAreKept) {
    music::MidiFileWriter w(0, 96);
    // The writer is given the bytes after the leading 0xF0, while the reader returns that byte
    // too: five bytes in give six back, and the ten of the second event give eleven.
    w.Sysex(0, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    w.Note(0, 0, 96, 0, 60, 100);
    w.Sysex(0, 48, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    const std::vector<std::uint8_t> bytes = w.Bytes();
    SegmentFileData d;
    ASSERT_EQ(music::ReadMidiBytes(bytes.data(), bytes.size(), &d), S_OK);
    ASSERT_EQ(d.sysex.size(), 2u);
    EXPECT_EQ(d.sysex[0].time, 0);
    EXPECT_EQ(d.sysex[0].bytes, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    // Both events are at tick 0, so their order field alone keeps the sequence in which they were
    // added.
    EXPECT_LT(d.sysex[0].order, d.notes[0].order);
    // At 96 ticks per quarter one tick is 8 clocks, so tick 48 becomes 384.
    EXPECT_EQ(d.sysex[1].time, 384);
    EXPECT_EQ(d.sysex[1].bytes.size(), 11u);
}

// A note its track never releases rings until the song ends, as a player sending
// the file's own events lets it: the last event of any track, not its own track's.
TEST(MidiFile, ANoteNeverReleasedEndsWithTheSong) {
    music::MidiFileWriter w(1, 96);
    const int a = w.AddTrack(), b = w.AddTrack();
    w.NoteOn(a, 48, 0, 60, 100);
    // Track a ends at tick 96, long before track b's note ends at 960. The held note must
    // therefore last to clock 7680, not 768.
    w.EndOfTrack(a, 96);
    w.Note(b, 0, 960, 1, 64, 100);
    const std::vector<std::uint8_t> bytes = w.Bytes();
    SegmentFileData d;
    ASSERT_EQ(music::ReadMidiBytes(bytes.data(), bytes.size(), &d), S_OK);
    ASSERT_EQ(d.notes.size(), 2u);
    // Picks the held note by its key, so the test does not depend on the order of the two notes.
    const auto& held = d.notes[0].key == 60 ? d.notes[0] : d.notes[1];
    EXPECT_EQ(held.time, 384);
    EXPECT_EQ(held.time + held.duration, 960 * 8);
}

struct RoundTrip {
    int format;
    std::uint16_t ppq;
    bool runningStatus;
};

class MidiRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Each parameter set is read once from memory and once through a stream, and both results must
// match the same song. Running status is chosen after the events are added but before Bytes is
// called.
TEST_P(MidiRoundTrip, ReadsBackWhatWasWritten) {
    MidiFileWriter w = Song(GetParam().format, GetParam().ppq);
    w.SetRunningStatus(GetParam().runningStatus);
    ExpectSong(Read(w.Bytes()));
    ExpectSong(ReadThroughStream(w.Bytes()));
}

INSTANTIATE_TEST_SUITE_P(Formats, MidiRoundTrip,
                         testing::Values(RoundTrip{0, 768, true}, RoundTrip{1, 768, true},
                                         RoundTrip{1, 768, false}, RoundTrip{0, 96, false},
                                         RoundTrip{1, 480, true}, RoundTrip{1, 1024, true},
                                         RoundTrip{1, 24, true}),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             // Names must be unique within the suite. Two sets share format 1 and
                             // ppq 768 and differ only in running status, hence the suffix.
                             const RoundTrip& c = info.param;
                             return "format" + std::to_string(c.format) + "_ppq" +
                                    std::to_string(c.ppq) +
                                    (c.runningStatus ? "" : "_without_running_status");
                         });

TEST(MidiWriter, RunningStatusDropsRepeatedStatusBytes) {
    MidiFileWriter with(1, 768), without(1, 768);
    without.SetRunningStatus(false);
    // Both writers get the same ten controller events on channel 3. With running status only the
    // first needs its status byte, so the files differ by nine bytes.
    for (MidiFileWriter* w : {&with, &without})
        for (int i = 0; i < 10; ++i) w->Controller(0, i * 10, 3, 1, i);
    // Nine status bytes saved.
    EXPECT_EQ(without.Bytes().size() - with.Bytes().size(), 9u);
    // Reads the shorter file back to show that the omitted status bytes are restored for every
    // event.
    SegmentFileData d = Read(with.Bytes());
    ASSERT_EQ(d.messages.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(d.messages[i].status, 0xB3);
        EXPECT_EQ(d.messages[i].data2, i);
    }
}

// At tick 100 the release of one note meets the strike of the next on the same key. Both must come
// back 100 clocks long and sorted by time, though they were written in reverse.
TEST(MidiWriter, NotesEndingWhereTheNextBeginsStayWhole) {
    MidiFileWriter w(1, 768);
    w.Note(0, 100, 100, 0, 60, 90);  // written before the note it follows
    w.Note(0, 0, 100, 0, 60, 80);
    w.Note(0, 300, 0, 0, 62, 70);  // zero length: on, then off
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 3u);
    EXPECT_EQ(d.notes[0].time, 0);
    EXPECT_EQ(d.notes[0].duration, 100);
    EXPECT_EQ(d.notes[1].time, 100);
    EXPECT_EQ(d.notes[1].duration, 100);
    EXPECT_EQ(d.notes[2].duration, 0);
    // A note of zero length still counts: its place at 300 lies beyond the end of the others at
    // 200.
    EXPECT_EQ(d.length, 300);
}

TEST(MidiWriter, Type0PutsEveryTrackIntoOne) {
    MidiFileWriter w(0, 768);
    EXPECT_EQ(w.AddTrack(), 0);
    // Track 5 was never added, yet in format 0 the note has to land in the single track.
    w.Note(5, 0, 100, 2, 60, 1);
    std::vector<std::uint8_t> b = w.Bytes();
    // Header numbers are big-endian 16-bit values after the eight bytes of chunk id and length.
    // Format fills bytes 8 and 9 and the track count 10 and 11, so the low bytes are checked.
    EXPECT_EQ(b[9], 0);   // format
    EXPECT_EQ(b[11], 1);  // one track
    EXPECT_EQ(Read(b).notes.size(), 1u);
}

struct Conversion {
    std::uint16_t ppq;
    std::uint32_t tick;
    std::int32_t clock;
};

// The expected clock is tick * 768 / ppq, rounded to the nearest whole clock with halves going up.
// Tick 333 at 1000 gives 255.744, so 256; tick 1 at 1536 gives exactly 0.5, so 1. Tick 333,333 at
// 1000 gives 255,999.744, so 256,000, which is 768 * 333 + 256.
class PpqConversion : public testing::TestWithParam<Conversion> {};

TEST_P(PpqConversion, TicksBecomeClocksAt768PerQuarter) {
    MidiFileWriter w(1, GetParam().ppq);
    w.NoteOn(0, GetParam().tick, 0, 60, 100);
    // The release comes one quarter later, so the note is complete; only its start is compared.
    w.NoteOff(0, GetParam().tick + GetParam().ppq, 0, 60);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0].time, GetParam().clock);
}

// Times come from the absolute tick, so rounding never accumulates.
INSTANTIATE_TEST_SUITE_P(
    Table, PpqConversion,
    testing::Values(Conversion{96, 96, 768}, Conversion{96, 1, 8},
                    Conversion{480, 480 * 1000, 768 * 1000},
                    Conversion{480, 1, 2},  // 1.6 rounds to 2
                    Conversion{1000, 333, 256}, Conversion{1000, 1000 * 333 + 333, 768 * 333 + 256},
                    Conversion{3, 1, 256}, Conversion{1536, 1, 1}, Conversion{15360, 10, 1}),
    [](const testing::TestParamInfo<Conversion>& info) {
        return "ppq" + std::to_string(info.param.ppq) + "_tick" + std::to_string(info.param.tick);
    });

TEST(MidiReader, SmpteDivisionPlaysAtItsAbsoluteTimes) {
    // 25 frames of 40 ticks: 1000 ticks a second, read at 120 BPM.
    MidiFileWriter w(1, 768);
    w.Note(0, 1000, 500, 0, 60, 100);
    std::vector<std::uint8_t> b = w.Bytes();
    // The division is in bytes 12 and 13. A negative first byte marks SMPTE time and holds the
    // frame rate, the second the ticks per frame.
    b[12] = static_cast<std::uint8_t>(-25);
    b[13] = 40;
    SegmentFileData d = Read(b);
    ASSERT_EQ(d.notes.size(), 1u);
    // Tick 1000 is one second, which is two quarters at 120 BPM, or 1536 clocks. The 500 ticks of
    // duration are half a second, or 768.
    EXPECT_EQ(d.notes[0].time, 1536);
    EXPECT_EQ(d.notes[0].duration, 768);
    // The test writes no tempo event, yet the model must hold the one tempo that its clock times
    // are based on.
    ASSERT_EQ(d.tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(d.tempos[0].bpm, 120.0);
}

TEST(MidiReader, NoteOnWithVelocityZeroEndsTheNote) {
    MidiFileWriter w(1, 768);
    w.NoteOn(0, 0, 4, 70, 80);
    w.NoteOff(0, 300, 4, 70, -1);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0].duration, 300);
    EXPECT_EQ(d.notes[0].channel, 4);
}

// A player sends every note-on and note-off of the file: a release ends the
// oldest open note of its key, so overlapping and doubled notes all stay.
TEST(MidiReader, OverlappingAndDoubledNotesKeepEveryNoteOnAndNoteOff) {
    MidiFileWriter w(1, 768);
    w.NoteOn(0, 0, 0, 60, 100);
    w.NoteOn(0, 100, 0, 60, 90);
    // Ends the note struck at 0, not the newer one from 100. Pairing with the newest would give
    // durations of 300 and 100 instead of 200 and 200.
    w.NoteOff(0, 200, 0, 60);
    w.NoteOff(0, 300, 0, 60);
    w.NoteOff(0, 350, 0, 60);  // nothing left to end
    w.NoteOn(0, 400, 0, 61, 50);
    w.NoteOn(0, 400, 0, 61, 60);  // a doubled strike: two notes
    w.NoteOff(0, 500, 0, 61);
    w.NoteOff(0, 500, 0, 61);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 4u);
    // Rows are time, duration and velocity. The doubled strikes share time and duration, so their
    // velocities show that file order is kept: 50, then 60.
    const int expect[4][3] = {{0, 200, 100}, {100, 200, 90}, {400, 100, 50}, {400, 100, 60}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.notes[i].time, expect[i][0]) << i;
        EXPECT_EQ(d.notes[i].duration, expect[i][1]) << i;
        EXPECT_EQ(d.notes[i].velocity, expect[i][2]) << i;
    }
    EXPECT_EQ(d.length, 500);
}

// Both notes use channel 0 and key 60 and overlap from 384 to 768. Each must keep its full 768
// clocks.
TEST(MidiReader, SameKeyInTwoTracksMakesTwoNotes) {
    MidiFileWriter w(1, 768);
    int t = w.AddTrack();
    w.Note(0, 0, 768, 0, 60, 100);
    w.Note(t, 384, 768, 0, 60, 100);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 2u);
    EXPECT_EQ(d.notes[0].duration, 768);
    EXPECT_EQ(d.notes[1].time, 384);
    EXPECT_EQ(d.notes[1].duration, 768);
}

// With a single track, its end is also the end of the song: 3072 - 100 = 2972.
// ANoteNeverReleasedEndsWithTheSong covers the case where the two differ.
TEST(MidiReader, UnreleasedNoteEndsWithItsTrack) {
    MidiFileWriter w(1, 768);
    w.NoteOn(0, 100, 0, 60, 100);
    w.EndOfTrack(0, 3072);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0].duration, 2972);
    EXPECT_EQ(d.length, 3072);
}

TEST(MidiReader, LengthCountsTheEndOfTrack) {
    MidiFileWriter w(1, 96);
    w.Note(0, 0, 96, 0, 60, 100);
    // The note ends at clock 768, but the track ends at tick 384, which is clock 3072, so trailing
    // silence is part of the length.
    w.EndOfTrack(0, 96 * 4);
    EXPECT_EQ(Read(w.Bytes()).length, 3072);
}

// Skipped means that these events add no messages or markers and do not disturb the time of the
// note after them. The system-exclusive event itself is still kept in d.sysex, as
// SystemExclusiveEventsAreKept checks.
TEST(MidiReader, SysexAndUnknownMetaEventsAreSkipped) {
    MidiFileWriter w(1, 768);
    w.TrackName(0, 0, "Piano");
    w.Sysex(0, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    w.Meta(0, 10, 0x7F, {1, 2, 3});
    w.Note(0, 20, 10, 0, 60, 100);
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0].time, 20);
    EXPECT_TRUE(d.messages.empty());
    EXPECT_TRUE(d.markers.empty());
}

TEST(MidiReader, BankSelectInForceAppliesToLaterProgramChanges) {
    MidiFileWriter w(1, 768);
    // Controller 0 sets the bank's high part for channel 2. It stays in force for both later
    // program changes there, while channel 3 remains at bank 0.
    w.Controller(0, 0, 2, 0, 8);
    w.ProgramChange(0, 10, 2, 20);
    w.ProgramChange(0, 20, 2, 21);
    w.ProgramChange(0, 30, 3, 22);  // another channel: its own bank (0)
    SegmentFileData d = Read(w.Bytes());
    ASSERT_EQ(d.patches.size(), 3u);
    EXPECT_EQ(d.patches[0].bankMsb, 8);
    EXPECT_EQ(d.patches[1].bankMsb, 8);
    EXPECT_EQ(d.patches[1].program, 21);
    EXPECT_EQ(d.patches[2].bankMsb, 0);
}

TEST(MidiReader, ForeignChunksBetweenTracksAreSkipped) {
    MidiFileWriter w(1, 768);
    w.Note(0, 0, 10, 0, 60, 100);
    std::vector<std::uint8_t> b = w.Bytes();
    std::vector<std::uint8_t> junk = {'X', 'F', 'I', 'H', 0, 0, 0, 3, 1, 2, 3};
    // Offset 14 is just past the header chunk: 8 bytes of id and length plus 6 of data. The header
    // still declares one track, so the foreign chunk must not be counted as one.
    b.insert(b.begin() + 14, junk.begin(), junk.end());
    EXPECT_EQ(Read(b).notes.size(), 1u);
}

TEST(Rmid, ReadsTheWrappedFile) {
    MidiFileWriter w = Song(1, 480);
    ExpectSong(Read(w.RmidBytes()));
    ExpectSong(ReadThroughStream(w.RmidBytes()));
}

TEST(Rmid, SkipsChunksBeforeData) {
    MidiFileWriter w = Song(1, 480);
    std::vector<std::uint8_t> b = w.RmidBytes();
    // RIFF sizes are little-endian, and a chunk of odd size is followed by a pad byte outside its
    // size. The reader has to step over 3 + 1 bytes here, or it would look for the data chunk one
    // byte too early.
    std::vector<std::uint8_t> info = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Goes in after the 12 bytes of RIFF id, size and form type, where the first chunk begins.
    b.insert(b.begin() + 12, info.begin(), info.end());
    ExpectSong(Read(b));
}

// Every prefix of a valid file is a truncated file.
TEST(MidiReader, EveryTruncationFails) {
    for (const auto& bytes : {Song(1, 768).Bytes(), Song(0, 96).RmidBytes()}) {
        // Runs from the empty file to one byte short of the whole, for both the plain and the
        // wrapped form.
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            SegmentFileData d;
            EXPECT_TRUE(FAILED(music::ReadMidiBytes(bytes.data(), n, &d))) << n;
        }
    }
}

// Damaged files (bytes flipped, dropped, repeated) either fail or give a
// model that holds together; none may crash, hang or overrun.
TEST(MidiReader, DamagedFilesFailOrStayConsistent) {
    const std::vector<std::uint8_t> good = Song(1, 480).Bytes();
    // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very few steps. Dropping eight of them
        // keeps the small remainders taken below from falling into a short cycle.
        return seed >> 8;
    };
    int failed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> b = good;
        int edits = 1 + static_cast<int>(next() % 4);
        // The empty check keeps the remainder by b.size() from dividing by zero.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            std::size_t at = next() % b.size();
            switch (next() % 3) {
                case 0:
                    b[at] = static_cast<std::uint8_t>(next());
                    break;
                case 1:
                    b.erase(b.begin() + static_cast<long>(at));
                    break;
                default:
                    // Passing an element of the vector to its own insert is allowed: the library
                    // must insert the old value even if the storage moves.
                    b.insert(b.begin() + static_cast<long>(at), b[at]);
                    break;
            }
        }
        SegmentFileData d;
        if (FAILED(music::ReadMidiBytes(b.data(), b.size(), &d))) {
            ++failed;
            continue;
        }
        for (const auto& n : d.notes) {
            ASSERT_GE(n.duration, 0);
            ASSERT_LE(n.time + n.duration, d.length);
            ASSERT_LT(n.channel, 16);
            ASSERT_LT(n.key, 128);
            // In MIDI a note-on with velocity 0 is a release, so it must never show up as a note.
            ASSERT_GT(n.velocity, 0);
        }
        for (const auto& m : d.messages) ASSERT_LE(m.time, d.length);
        for (const auto& t : d.tempos) ASSERT_GT(t.bpm, 0);
        for (std::size_t i = 1; i < d.notes.size(); ++i)
            ASSERT_LE(d.notes[i - 1].time, d.notes[i].time);
    }
    // Makes sure the edits really reach the error paths; if every damaged file were accepted, the
    // loop alone would not show it.
    EXPECT_GT(failed, 0);
}

// Builds the bytes by hand so that a test can store events and header values that are invalid. The
// track chunk's length always matches its content, but the declared track count is free: a count
// of 2 still yields one chunk.
std::vector<std::uint8_t> Smf(std::vector<std::uint8_t> track, std::uint16_t format = 0,
                              std::uint16_t tracks = 1, std::uint16_t ppq = 96) {
    std::vector<std::uint8_t> b = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    // Header fields go out in this order, high byte first: 96 becomes 0x00, 0x60.
    for (std::uint16_t v : {format, tracks, ppq}) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    auto n = static_cast<std::uint32_t>(track.size());
    b.insert(b.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24),
                       static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(n)});
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

struct Malformed {
    const char* what;
    std::vector<std::uint8_t> bytes;
};

class MalformedMidi : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedMidi, FailsCleanly) {
    SegmentFileData d;
    // A marker note that must survive the failed read, which shows that the reader fills the
    // output only on success.
    d.notes.push_back({1, 2, 3, 4, 5});
    const auto& b = GetParam().bytes;
    EXPECT_TRUE(FAILED(music::ReadMidiBytes(b.data(), b.size(), &d)));
    EXPECT_EQ(d.notes.size(), 1u);  // the output is left alone

    ComPtr<IStream> s;
    ASSERT_EQ(music::CreateMemoryStream(b, s.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(FAILED(music::ReadSegmentFile(s.Get(), &d)));
}

// An end-of-track event at delta 0. Appended to a bad event, it leaves that event as the reason
// for the failure rather than a missing track end.
const std::vector<std::uint8_t> kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Takes the first list by value and extends that copy, so kEnd can be shared by all rows.
std::vector<std::uint8_t> Plus(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each row breaks one rule. A delta may take at most four bytes. The track length 0xFFFFFFF0 would
// wrap a 32-bit sum: 22 + 0xFFFFFFF0 gives 6, which looks as if it were inside the file. In the
// music time row one tick is a whole quarter, so a delta of 268,435,455 times 768 clocks exceeds
// 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedMidi,
    testing::Values(
        Malformed{"empty", {}}, Malformed{"garbage", {'h', 'e', 'l', 'l', 'o', 0, 1, 2}},
        Malformed{"header only", {'M', 'T', 'h', 'd'}},
        Malformed{"short header", {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0}},
        Malformed{"format 2", Smf(kEnd, 2)}, Malformed{"no tracks", Smf(kEnd, 0, 0)},
        Malformed{"division 0", Smf(kEnd, 0, 1, 0)},
        Malformed{"fewer tracks than declared", Smf(kEnd, 1, 2)},
        Malformed{"data byte without status", Smf(Plus({0x00, 0x40, 0x40}, kEnd))},
        Malformed{"five-byte delta", Smf(Plus({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}, kEnd))},
        Malformed{"event cut by the chunk", Smf({0x00, 0x90, 60})},
        Malformed{"meta longer than the chunk", Smf({0x00, 0xFF, 0x06, 0x20, 'a'})},
        Malformed{"sysex longer than the chunk", Smf({0x00, 0xF0, 0x7F, 1, 2})},
        Malformed{"system common byte", Smf(Plus({0x00, 0xF2, 0, 0}, kEnd))},
        Malformed{"data byte with the high bit", Smf(Plus({0x00, 0x90, 60, 0x90}, kEnd))},
        Malformed{"track chunk past the end",
                  {'M', 'T', 'h', 'd', 0,   0,    0,    6,    0,    0, 0,    1,    0,
                   96,  'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0xFF, 0x2F, 0}},
        Malformed{"time beyond music time", Smf(Plus({0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1, 0xFF,
                                                      0xFF, 0xFF, 0x7F, 0x80, 60, 0},
                                                     kEnd),
                                                0, 1, 1)},
        Malformed{"RMID without data", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}},
        Malformed{"RMID data past the end",
                  {'R', 'I', 'F', 'F', 20,   0,    0, 0, 'R', 'M', 'I', 'D',
                   'd', 'a', 't', 'a', 0xFF, 0xFF, 0, 0, 'M', 'T', 'h', 'd'}},
        Malformed{"RMID data not a MIDI file",
                  {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'R', 'M', 'I', 'D',
                   'd', 'a', 't', 'a', 4,  0, 0, 0, 'a', 'b', 'c', 'd'}}),
    [](const testing::TestParamInfo<Malformed>& info) {
        std::string n;
        // Test names may hold only letters, digits and underscores, so "five-byte delta" becomes
        // five_byte_delta. Descriptions must stay distinct after this replacement. The cast is
        // needed because isalnum is undefined for negative char values.
        for (const char* p = info.param.what; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

}  // namespace
