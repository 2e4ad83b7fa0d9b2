// The audio system: the shared music object and port table, sending, the loader.
#include <string>

#include "platform/music/files/MidiFileWriter.h"
#include "platform/os/Text.h"
#include "tests/audio/AudioFixture.h"

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AudioSystem : public audio_test::AudioTest {};

TEST_F(AudioSystem, ClosingOneOfTwoProgramsKeepsTheSharedPortsForTheOther) {
    auto other = std::make_unique<CProgram>();
    ASSERT_TRUE(other->InitAudio(10, 3));
    IDirectMusicPort* port = program->GetAudio()->AddMIDIOutPort(u"Out");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(other->GetAudio()->AddMIDIOutPort(u"Out"), port);  // one port for both
    // Read while both programs are alive, so the drop of one below is the other program's audio
    // system alone.
    const LONG live = CAudio::Allocated();
    other.reset();
    EXPECT_EQ(CAudio::Allocated(), live - 1);
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"Out"), port);
    // The low byte goes first: status 0x90, key 0x3C, velocity 0x40. Sent() packs the bytes the
    // same way, so the two values compare directly.
    EXPECT_TRUE(program->GetAudio()->SendMIDI(port, 0, 0x403C90));
    EXPECT_EQ(Sent(), std::vector<DWORD>{0x403C90});
    EXPECT_EQ(midi->OpenCount("Out"), 1);

    // The last audio system lets the port go; a new one opens it again from the kept table.
    program.reset();
    program = std::make_unique<CProgram>();
    ASSERT_TRUE(program->InitAudio(10, 3));
    // The old pointer went with the first program. TearDown passes perf to the message observer,
    // so it must name the new performance.
    perf = program->GetPerformance();
    IDirectMusicPort* again = program->GetAudio()->AddMIDIOutPort(u"Out");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(program->GetAudio()->SendMIDI(again, 0, 0x003C80));
    // The count adds up openings over the backend's life: 1 from the first program, 1 from this
    // one.
    EXPECT_EQ(midi->OpenCount("Out"), 2);
}

TEST_F(AudioSystem, SendMidiLeavesAtOnceWhateverTheTime) {
    IDirectMusicPort* port = program->GetAudio()->AddMIDIOutPort(u"Out");
    ASSERT_NE(port, nullptr);
    // Moves the clock to a time that matches neither requested time, 60000 ms or -1, so a stamp of
    // 250 ms can only be the moment of sending.
    os::AdvanceTo(os::MsToTicks(250));
    EXPECT_TRUE(program->GetAudio()->SendMIDI(port, os::MsToTicks(60000), 0x05C0));
    EXPECT_TRUE(program->GetAudio()->SendMIDI(port, -1, 0x7F07B3));
    const auto sent = midi->SentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].time, os::MsToTicks(250));
    EXPECT_EQ(sent[1].time, os::MsToTicks(250));
    // A program change has one data byte, so the packed 0x05C0 leaves as two bytes, without a
    // trailing zero.
    EXPECT_EQ(sent[0].bytes, (std::vector<std::uint8_t>{0xC0, 0x05}));
    EXPECT_FALSE(program->GetAudio()->SendMIDI(nullptr, 0, 0x05C0));
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"out"), nullptr);  // names are exact
}

TEST_F(AudioSystem, FlushedLoaderLoadsAFileAfresh) {
    music::MidiFileWriter w(0);
    w.Note(0, 0, 100, 0, 60, 100);
    w.EndOfTrack(0, 768);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "a.mid")));
    const std::u16string file = os::Utf8ToUtf16(dir / "a.mid");
    auto load = [&] {
        ComPtr<IDirectMusicSegment8> seg;
        program->GetAudio()->LoadObjectFromFile(CLSID_DirectMusicSegment, IID_IDirectMusicSegment8,
                                                file.c_str(), seg.ReleaseAndGetVoidAddress());
        return seg;
    };
    ComPtr<IDirectMusicSegment8> first = load();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(load(), first);
    program->GetAudio()->FlushLoader();
    ComPtr<IDirectMusicSegment8> second = load();
    ASSERT_NE(second, nullptr);
    // The first segment is still held here, so its address cannot be reused and different pointers
    // do mean different objects.
    EXPECT_NE(second, first);
}

// A machine with more MIDI outputs than the table holds keeps the first 32.
class ManyPorts : public ::testing::Test {
protected:
    // The backend offers 41 outputs, the wavetable one and 40 plain ones, which is more than the
    // table takes.
    void SetUp() override {
        auto backend = std::make_shared<music::CLoopbackMidiBackend>();
        backend->AddPort("Wavetable", true);
        for (int i = 0; i < 40; ++i) backend->AddPort("Port " + std::to_string(i));
        music::SetMidiBackend(backend);
        ASSERT_TRUE(os::UseSimulatedClock(0));
        program = std::make_unique<CProgram>();
        ASSERT_TRUE(program->InitAudio(10, 3));
    }
    void TearDown() override { program.reset(); }

    std::unique_ptr<CProgram> program;
};

TEST_F(ManyPorts, TableHoldsTheFirst32) {
    EXPECT_EQ(program->GetAudio()->MidiOutDevCount(), 32u);
    WCHAR name[CAudio::kPortNameSize];
    ASSERT_TRUE(program->GetDeviceName(31, name));
    // The wavetable output takes none of the 32 places: if it stood first, index 31 would be "Port
    // 30".
    EXPECT_EQ(std::u16string(name), u"Port 31");
    EXPECT_FALSE(program->GetDeviceName(32, name));
    // The backend has this output, but it lies past the end of the table, and names are looked up
    // in the table.
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"Port 35"), nullptr);
    EXPECT_NE(program->GetAudio()->AddMIDIOutPort(nullptr), nullptr);  // the first one
}

}  // namespace

namespace {

TEST_F(AudioSystem, APortAliasOpensTheMachinesPortForTheProgramsName) {
    IDirectMusicPort* out = program->GetAudio()->AddMIDIOutPort(u"Out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"Stage Synth"), nullptr);
    // The alias is set by a static call, not on this program's audio system. The next lookup
    // follows it to the port that is already open instead of opening a second one.
    CAudio::SetPortAlias(u"Stage Synth", u"Out");
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"Stage Synth"), out);
    CAudio::SetPortAlias(u"Stage Synth", u"");
    EXPECT_EQ(program->GetAudio()->AddMIDIOutPort(u"Stage Synth"), nullptr);
}

}  // namespace
