// MIDI files written by our writer, loaded as segments and played: the notes,
// patches and controllers come out at the times the file gives, under its
// tempo map.
#include "EngineFixture.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/files/Streams.h"

namespace music_test {
namespace {

// One way to write the same music: MIDI file format 0 or 1, status bytes repeated or left out,
// bare or in an RMID container. The expected results are the same for each.
struct FileCase {
    int format;
    bool runningStatus;
    bool rmid;
};

class MidiPlayTest : public EngineTest, public ::testing::WithParamInterface<FileCase> {
protected:
    // Two beats at 120 BPM, then 60 BPM; notes on channels 0 and 9.
    std::vector<std::uint8_t> WriteFile(const FileCase& c) {
        // The file has 480 ticks per quarter and the engine 768 clocks, so file time t becomes t *
        // 768 / 480: tick 960 turns into clock 1536.
        music::MidiFileWriter w(c.format, 480);
        w.SetRunningStatus(c.runningStatus);
        // Format 1 puts the notes on a second track while tempo, signature and marker stay on
        // track 0, so the loader must bring the two together. Format 0 keeps everything on track
        // 0.
        int t1 = c.format == 1 ? w.AddTrack() : 0;
        w.Tempo(0, 0, 120.0);
        w.Tempo(0, 960, 60.0);
        w.TimeSignature(0, 0, 3, 4);
        w.Marker(0, 480, "step");
        // Bank bytes 1 and 2 come before program 5 here; the log gives the program first, hence
        // the expected 5, 1, 2.
        w.Patch(t1, 0, 0, 1, 2, 5);
        w.Controller(t1, 0, 0, 7, 100);
        w.Note(t1, 0, 240, 0, 60, 100);
        w.Note(t1, 480, 240, 0, 62, 90);
        w.Note(t1, 960, 480, 9, 36, 127);
        w.Note(t1, 1440, 480, 0, 64, 80);
        return c.rmid ? w.RmidBytes() : w.Bytes();
    }
};

TEST_P(MidiPlayTest, AFileOfOurWriterPlaysAtItsTimes) {
    const FileCase& c = GetParam();
    std::vector<std::uint8_t> bytes = WriteFile(c);
    ComPtr<IStream> stream;
    ASSERT_EQ(music::CreateMemoryStream(bytes, stream.ReleaseAndGetAddressOf()), S_OK);
    auto seg = com::MakeCom<music::CMusicSegment>();
    ASSERT_EQ(seg->Load(stream.Get()), S_OK);
    MUSIC_TIME length = 0;
    seg->GetLength(&length);
    EXPECT_EQ(length, 1920 * 768 / 480);  // the end of the last note
    ASSERT_EQ(Play(seg.Get(), 0, 768), S_OK);
    ASSERT_TRUE(os::Advance(6000));

    // 768 + 768 clocks per beat; the second beat ends at 120 BPM (1 s after
    // the start), then a beat lasts a second.
    struct Expected {
        MUSIC_TIME mt;
        REFERENCE_TIME rtMs;
        int note, velocity, duration;
        DWORD pchannel;
    } expected[] = {{768, 500, 60, 100, 384, 0},
                    {768 + 768, 1000, 62, 90, 384, 0},
                    {768 + 1536, 1500, 36, 127, 768, 9},
                    {768 + 2304, 2500, 64, 80, 768, 0}};
    auto notes = log.Messages(DMUS_PMSGT_NOTE);
    ASSERT_EQ(notes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(notes[i].mtTime, expected[i].mt) << i;
        EXPECT_EQ(notes[i].rtTime, expected[i].rtMs * kMs) << i;
        EXPECT_EQ(notes[i].a, expected[i].note) << i;
        EXPECT_EQ(notes[i].b, expected[i].velocity) << i;
        EXPECT_EQ(notes[i].c, expected[i].duration) << i;
        EXPECT_EQ(notes[i].dwPChannel, expected[i].pchannel) << i;
    }
    auto offs = out->Events("off");
    ASSERT_EQ(offs.size(), 4u);
    EXPECT_EQ(offs[3].rt, 3500 * kMs);  // 768 clocks at 60 BPM
    auto patches = log.Messages(DMUS_PMSGT_PATCH);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ((std::vector<LONG>{patches[0].a, patches[0].b, patches[0].c}),
              (std::vector<LONG>{5, 1, 2}));
    // The bank select is sent as the file has it, then the controller.
    auto midi = log.Messages(DMUS_PMSGT_MIDI);
    ASSERT_EQ(midi.size(), 3u);
    EXPECT_EQ((std::vector<LONG>{midi[0].a, midi[0].b, midi[0].c}),
              (std::vector<LONG>{0xB0, 0, 1}));
    EXPECT_EQ((std::vector<LONG>{midi[1].a, midi[1].b, midi[1].c}),
              (std::vector<LONG>{0xB0, 32, 2}));
    EXPECT_EQ((std::vector<LONG>{midi[2].a, midi[2].b, midi[2].c}),
              (std::vector<LONG>{0xB0, 7, 100}));
    // The file's signature and marker answer as parameters.
    DMUS_TIMESIGNATURE sig{};
    ASSERT_EQ(perf->GetParam(GUID_TimeSignature, 0xFFFFFFFF, 0, 768 + 2304 + 10, nullptr, &sig),
              S_OK);
    EXPECT_EQ(sig.bBeatsPerMeasure, 3);
    EXPECT_EQ(sig.mtTime, -(2304 + 10));
    DMUS_PLAY_MARKER_PARAM marker{};
    MUSIC_TIME next = 0;
    ASSERT_EQ(seg->GetParam(GUID_Play_Marker, 0xFFFFFFFF, 0, 0, &next, &marker), S_OK);
    EXPECT_EQ(next, 768);
}

INSTANTIATE_TEST_SUITE_P(Files, MidiPlayTest,
                         ::testing::Values(FileCase{0, true, false}, FileCase{1, true, false},
                                           FileCase{1, false, false}, FileCase{0, false, true}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             const FileCase& c = info.param;
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so each part that differs adds its own suffix.
                             return "format" + std::to_string(c.format) +
                                    (c.runningStatus ? "" : "_without_running_status") +
                                    (c.rmid ? "_in_rmid" : "");
                         });

// Events at one tick reach the output in the file's order (a sustain pedal and a
// release swapped would hold a note the file let go, or the reverse), apart from a
// release that goes before the strike of its key; a bank select no program change
// follows is sent as it stands, and a system-exclusive message whole.
TEST_F(EngineTest, EventsAtOneTickKeepTheFilesOrder) {
    std::vector<std::uint8_t> track = {
        0x00, 0xF0, 5,  0x7E, 0x7F, 0x09, 0x01, 0xF7,  // 0: a GM reset,
        0x00, 0x90, 60, 100,                           //    then strike 60
        0x60, 0xB0, 64, 127,  0x00, 0x80, 60,   0,     // 96: pedal down, then release 60
        0x00, 0x90, 62, 100,                           //     strike 62
        0x60, 0x80, 62, 0,    0x00, 0xB0, 64,   0,     // 192: release 62, then pedal up
        0x00, 0x90, 64, 100,  0x00, 0xC0, 5,           //      strike 64, then a program change
        0x00, 0xB0, 91, 40,   0x00, 0xB0, 0,    1,     //      reverb, then a lone bank select
        0x60, 0x80, 64, 0,    0x00, 0xFF, 0x2F, 0};
    std::vector<std::uint8_t> bytes = {
        'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(track.size())};
    bytes.insert(bytes.end(), track.begin(), track.end());
    ComPtr<IStream> stream;
    ASSERT_EQ(music::CreateMemoryStream(bytes, stream.ReleaseAndGetAddressOf()), S_OK);
    auto seg = com::MakeCom<music::CMusicSegment>();
    ASSERT_EQ(seg->Load(stream.Get()), S_OK);
    ASSERT_EQ(Play(seg.Get(), 0, 768), S_OK);
    ASSERT_TRUE(os::Advance(3000));
    auto at = [&](REFERENCE_TIME rt) {
        std::vector<std::string> order;
        for (const auto& e : out->Events())
            if (e.rt == rt)
                order.push_back(e.what + " " + std::to_string(e.a) + " " + std::to_string(e.b) +
                                (e.what == "midi" ? " " + std::to_string(e.c) : ""));
        return order;
    };
    // 96 ticks = 768 clocks = 500 ms at 120 BPM, from the start at 768 (500 ms).
    EXPECT_EQ(at(500 * kMs), (std::vector<std::string>{"sysex 126 6", "on 60 100"}));
    EXPECT_EQ(at(1000 * kMs),
              (std::vector<std::string>{"midi 176 64 127", "off 60 0", "on 62 100"}));
    EXPECT_EQ(at(1500 * kMs),
              (std::vector<std::string>{"off 62 0", "midi 176 64 0", "on 64 100", "patch 5 0",
                                        "midi 176 91 40", "midi 176 0 1"}));
}

TEST_F(EngineTest, AFileWeCannotReadFailsTheLoadAndKeepsTheSegment) {
    // The odd length 1234 shows whether a failed load changed anything. One segment takes all
    // three inputs in turn: a header that announces six bytes but has one, an empty stream, and
    // filler that is no known file.
    auto seg = MakeSegment(1234);
    for (std::vector<std::uint8_t> bytes :
         {std::vector<std::uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, std::vector<std::uint8_t>{},
          std::vector<std::uint8_t>(100, 0x55)}) {
        ComPtr<IStream> stream;
        ASSERT_EQ(music::CreateMemoryStream(bytes, stream.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_TRUE(FAILED(seg->Load(stream.Get())));
        MUSIC_TIME length = 0;
        seg->GetLength(&length);
        EXPECT_EQ(length, 1234);
    }
}

}  // namespace
}  // namespace music_test
