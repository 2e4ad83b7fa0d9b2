// Segments on a running performance: their own engine copy and tool, start
// values, downloads.
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "audio/Segment.h"
#include "audio/SegmentTool.h"
#include "engine/Beam.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/os/Text.h"
#include "tests/audio/AudioFixture.h"

namespace {

using audio_test::kMs;

class SegmentPlay : public audio_test::AudioTest {
protected:
    // The program's own path is the one segments play on.
    void SetUp() override {
        AudioTest::SetUp();
        program->Activate(false);
        ASSERT_NE(program->GetPath(), nullptr);
    }
    // Notes of key 60 + bar on channel 0, one per bar.
    std::u16string WriteMidi(const char* name, int bars) {
        music::MidiFileWriter w(0);
        for (int b = 0; b < bars; ++b) w.Note(0, b * 3072, 700, 0, 60 + b, 100);
        w.EndOfTrack(0, bars * 3072);
        EXPECT_TRUE(SUCCEEDED(w.WriteFile(dir / name)));
        return os::Utf8ToUtf16(dir / name);
    }
    ComPtr<IDirectMusicSegment8> LoadSegment(const std::u16string& file) {
        ComPtr<IDirectMusicSegment8> seg;
        EXPECT_TRUE(SUCCEEDED(program->LoadObjectFromFile(CLSID_DirectMusicSegment,
                                                          IID_IDirectMusicSegment8, file.c_str(),
                                                          seg.ReleaseAndGetVoidAddress())));
        return seg;
    }
    void Play(CSegment& s, MUSIC_TIME at) {
        ComPtr<IDirectMusicSegmentState> state;
        ASSERT_TRUE(
            SUCCEEDED(perf->PlaySegmentEx(s.GetSegment(), nullptr, nullptr, DMUS_SEGF_SECONDARY, at,
                                          state.ReleaseAndGetAddressOf(), nullptr, nullptr)));
    }
    // Note messages that left the graphs, by PChannel: their keys and velocities.
    std::map<DWORD, std::vector<std::pair<LONG, LONG>>> NotesByChannel() {
        std::map<DWORD, std::vector<std::pair<LONG, LONG>>> out;
        for (const auto& m : log.Messages(DMUS_PMSGT_NOTE)) out[m.dwPChannel].push_back({m.a, m.b});
        return out;
    }
};

TEST_F(SegmentPlay, TwoSegmentsOfOneFileKeepTheirOwnSettingsWhilePlayingTogether) {
    const std::u16string file = WriteMidi("a.mid", 4);
    ComPtr<IDirectMusicSegment8> cached = LoadSegment(file);
    ASSERT_EQ(LoadSegment(file), cached);  // the loader gives one object for one file
    auto a = std::make_unique<CSegment>();
    auto b = std::make_unique<CSegment>();
    a->Init(program.get(), cached.Get(), u"a.mid");
    b->Init(program.get(), cached.Get(), u"a.mid");
    EXPECT_NE(a->GetSegment(), b->GetSegment());
    a->m_lTranspose = 2;
    a->m_lVolume = -600;
    a->GetMix()->m_abOverride[0] = true;
    a->GetMix()->m_alMIDIChannel[0] = 3;
    b->m_lTranspose = -5;
    a->SetChannelOffset(1);
    b->SetChannelOffset(3);
    a->SendVolume(0);
    b->SendVolume(0);
    ASSERT_NE(a->GetTool(), nullptr);
    EXPECT_NE(a->GetTool(), b->GetTool());

    Play(*a, 768);
    Play(*b, 768);
    os::AdvanceTo(os::MsToTicks(1200));  // the first bar at 120 BPM has sounded
    auto notes = NotesByChannel();
    ASSERT_EQ(notes.size(), 2u) << "one channel per segment";
    EXPECT_EQ(notes[19], (std::vector<std::pair<LONG, LONG>>{{62, 71}}));   // group 1, channel 3
    EXPECT_EQ(notes[48], (std::vector<std::pair<LONG, LONG>>{{55, 100}}));  // group 3, channel 0

    // A segment destroyed while it plays takes its tool's settings with it; the
    // other plays on, and what is left of the first is dropped.
    a.reset();
    log.Clear();
    os::AdvanceTo(os::MsToTicks(7000));
    notes = NotesByChannel();
    EXPECT_EQ(notes.count(19), 0u);
    EXPECT_EQ(notes[48], (std::vector<std::pair<LONG, LONG>>{{56, 100}, {57, 100}, {58, 100}}));
}

TEST_F(SegmentPlay, CopiesHaveTheirOwnEngineSegmentAndTool) {
    const std::u16string file = WriteMidi("a.mid", 1);
    ComPtr<IDirectMusicSegment8> cached = LoadSegment(file);
    CSegment s;
    s.Init(program.get(), cached.Get(), u"a.mid");
    s.SendVolume(0);
    auto copy = s.CreateCopy();
    copy->SendVolume(0);
    EXPECT_NE(copy->GetSegment(), s.GetSegment());
    EXPECT_NE(copy->GetTool(), s.GetTool());
    EXPECT_EQ(copy->m_mtLength, 3072);
    LONG tools = CSegmentTool::Allocated();
    copy.reset();
    EXPECT_EQ(CSegmentTool::Allocated(), tools - 1);  // nothing else held it
}

TEST_F(SegmentPlay, DownloadsAreCountedAndTheGMPatchGoesOnce) {
    const std::u16string file = WriteMidi("a.mid", 1);
    ComPtr<IDirectMusicSegment8> cached = LoadSegment(file);
    CSegment a, b;
    a.Init(program.get(), cached.Get(), u"a.mid");
    b.Init(program.get(), cached.Get(), u"a.mid");
    for (CSegment* s : {&a, &b}) {
        s->GetMix()->m_abOverride[0] = true;
        s->GetMix()->m_adwPatch[0] = 5;
    }
    a.Download();
    a.Download();
    b.Download();
    EXPECT_EQ(a.GetDownloadCount(), 2u);
    CCollection* gm = program->GetGMCollection();
    ASSERT_NE(gm, nullptr);
    EXPECT_EQ(gm->GetDownloadedPatches(), std::vector<DWORD>{5});
    EXPECT_GT(gm->GetInstrumentCount(), 100u);
    a.Unload();
    a.Unload();
    a.Unload();  // nothing left to unload
    EXPECT_EQ(a.GetDownloadCount(), 0u);
    EXPECT_EQ(b.GetDownloadCount(), 1u);
    // Without an engine segment nothing is counted.
    CSegment empty;
    empty.SetProgram(program.get());
    empty.Download();
    EXPECT_EQ(empty.GetDownloadCount(), 0u);
}

// Start values: a mix overriding channel 0 with patch 5, volume 64 and pan 100.
class QuickInit : public SegmentPlay, public ::testing::WithParamInterface<DWORD> {};

TEST_P(QuickInit, StartValuesGoWhereTheNotesGoInsideAndOutside) {
    const DWORD dwSlotOffset = GetParam();
    const std::u16string file = WriteMidi("a.mid", 1);
    CBeam beam;
    beam.SetProgram(program.get());
    beam.AddMIDIOutPort(u"Out");
    ASSERT_NE(beam.GetMidiPort(), nullptr);
    beam.SetChannelOffset(dwSlotOffset ? 1 : 0);  // the beam's first group; its slot may be later
    CSegment s;
    s.Init(program.get(), LoadSegment(file).Get(), u"a.mid");
    CMix& mix = *s.GetMix();
    mix.m_abOverride[0] = true;
    mix.m_adwPatch[0] = 5;
    mix.m_alMIDIProgram[0] = 5;
    mix.m_alVolume[0] = 64;
    mix.m_alPan[0] = 100;
    s.SetBeam(&beam);
    s.SetChannelOffset(dwSlotOffset);
    s.SendVolume(0);
    s.QuickInit();
    Play(s, 768);
    os::AdvanceTo(os::MsToTicks(1000));

    EXPECT_EQ(Sent(), (std::vector<DWORD>{0x4007B0, 0x640AB0, 0x05C0}));
    const auto notes = log.Messages(DMUS_PMSGT_NOTE);
    ASSERT_EQ(notes.size(), 1u);
    const DWORD pchannel = notes[0].dwPChannel;
    EXPECT_EQ(pchannel, dwSlotOffset ? dwSlotOffset * 16 : 16u);
    std::vector<std::tuple<DWORD, LONG, LONG>> controllers;
    for (const auto& m : log.Messages(DMUS_PMSGT_MIDI))
        controllers.push_back({m.dwPChannel, m.b, m.c});
    EXPECT_EQ(controllers,
              (std::vector<std::tuple<DWORD, LONG, LONG>>{{pchannel, 7, 64}, {pchannel, 10, 100}}));
    const auto patches = log.Messages(DMUS_PMSGT_PATCH);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0].dwPChannel, pchannel);
    EXPECT_EQ(patches[0].a, 5);
}

INSTANTIATE_TEST_SUITE_P(Offsets, QuickInit, ::testing::Values(0u, 2u),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                             return "SlotOffset" + std::to_string(info.param);
                         });

TEST_F(SegmentPlay, QuickInitClampsValuesAndSkipsProgramChangesItMustNotSend) {
    const std::u16string file = WriteMidi("a.mid", 1);
    CBeam beam;
    beam.SetProgram(program.get());
    beam.AddMIDIOutPort(u"Out");
    CSegment s;
    s.Init(program.get(), LoadSegment(file).Get(), u"a.mid");
    CMix& mix = *s.GetMix();
    mix.m_abOverride[15] = true;
    mix.m_alVolume[15] = 300;
    mix.m_alPan[15] = -4;
    mix.m_alMIDIProgram[15] = -1;  // no program for the outside
    s.SetBeam(&beam);
    s.QuickInit();
    EXPECT_EQ(Sent(), (std::vector<DWORD>{0x7F07BF, 0x000ABF}));

    // While the program is being edited program changes stay inside, unless sent out on purpose.
    mix.m_alMIDIProgram[15] = 9;
    program->SetEditing(true);
    s.QuickInit();
    EXPECT_EQ(Sent().size(), 4u);
    program->SetAutoSendOut(true);
    s.QuickInit();
    EXPECT_EQ(Sent().back(), 0x09CFu);

    // Without a beam nothing is sent.
    CSegment alone;
    alone.Init(program.get(), LoadSegment(file).Get(), u"a.mid");
    alone.GetMix()->m_abOverride[0] = true;
    alone.QuickInit();
    EXPECT_EQ(Sent().size(), 7u);
}

// The same through the beam engine: two beams whose regions name one file, each
// with its own volume, transposition, mix and channel groups.
TEST_F(SegmentPlay, TwoBeamsPlayingOneFileKeepTheirOwnSettings) {
    WriteMidi("a.mid", 4);
    const std::string beams =
        "<Beams><Beam ID=\"1\" Trigger=\"StartStop\" GroupCount=\"1\" GroupID=\"4294967295\">"
        "<Regions><Region Name=\"Default\"><Segments>"
        "<Segment File=\"a.mid\" Vol=\"-600\" Trans=\"2\"><Mix>"
        "<Channel Index=\"0\" MIDIChannel=\"3\" Patch=\"0\" Volume=\"100\" Pan=\"64\" /></Mix>"
        "</Segment></Segments></Region></Regions></Beam>"
        "<Beam ID=\"2\" Trigger=\"StartStop\" GroupCount=\"1\" GroupID=\"4294967295\">"
        "<Regions><Region Name=\"Default\"><Segments><Segment File=\"a.mid\" Trans=\"-5\" />"
        "</Segments></Region></Regions></Beam></Beams>";
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml",
                                        fixtures::ProgramXml("DynamicChannels=\"1\"", beams)));
    program->Deactivate(false);
    ASSERT_TRUE(program->Load((dir / "p.xml").c_str(), "p.xml"));
    ASSERT_TRUE(program->Install());
    program->Activate(false);
    CBeam* a = program->GetBeamList().GetHead();
    CBeam* b = a->GetNext();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetChannelOffset(), 1u);
    log.Clear();
    ASSERT_TRUE(program->BeamBeamOn(reinterpret_cast<std::uintptr_t>(a), 2));
    ASSERT_TRUE(program->BeamBeamOn(reinterpret_cast<std::uintptr_t>(b), 2));
    auto run = [&](int toMs) {
        for (int ms = static_cast<int>(os::TicksToMs(os::ClockNow())) + 5; ms <= toMs; ms += 5) {
            os::AdvanceTo(os::MsToTicks(ms));
            program->DoWork();
        }
    };
    run(1500);
    auto notes = NotesByChannel();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[3], (std::vector<std::pair<LONG, LONG>>{{62, 71}}));    // group 0, channel 3
    EXPECT_EQ(notes[16], (std::vector<std::pair<LONG, LONG>>{{55, 100}}));  // group 1, channel 0

    // Beam A's segment goes while it plays; beam B plays on with its own settings.
    a->GetRegion("Default")->GetSegmentList().Clear();
    log.Clear();
    run(5000);
    notes = NotesByChannel();
    EXPECT_EQ(notes.count(3), 0u);
    ASSERT_FALSE(notes[16].empty());
    for (const auto& [key, velocity] : notes[16]) {
        EXPECT_LT(key, 60);
        EXPECT_EQ(velocity, 100);
    }
}

}  // namespace
