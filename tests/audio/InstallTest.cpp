// Installing and activating a program: downloads, regions, channel groups, the
// audio path and the capture filters found in it.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/music/core/Performance.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/audio/AudioFixture.h"
#include "tests/capture/PcmtapServer.h"

namespace {

// Writes a MIDI file and a program file into the temporary directory and loads them into the
// fixture's program. Loading neither installs nor activates, so each test chooses the order of
// those steps itself.
class Installation : public audio_test::AudioTest {
protected:
    void WriteMidi(const char* name) {
        music::MidiFileWriter w(0);
        w.Note(0, 0, 700, 0, 60, 100);
        w.EndOfTrack(0, 3072);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / name)));
    }
    // A beam with one region holding one segment of a.mid, or none.
    static std::string Beam(int id, const std::string& attrs, bool withRegion = true) {
        // The attributes go into the tag as they are, so a test can give values that the program
        // would not write itself.
        std::string s = "<Beam ID=\"" + std::to_string(id) + "\" " + attrs + ">";
        if (withRegion)
            s += "<Regions><Region Name=\"Default\"><Segments><Segment File=\"a.mid\" />"
                 "</Segments></Region></Regions>";
        return s + "</Beam>";
    }
    void Load(const std::string& programAttrs, const std::string& children) {
        // Every segment that Beam() writes refers to this file, so it has to exist before the
        // program is loaded.
        WriteMidi("a.mid");
        ASSERT_TRUE(
            fixtures::WriteTextFile(dir / "p.xml", fixtures::ProgramXml(programAttrs, children)));
        ASSERT_TRUE(program->Load((dir / "p.xml").c_str(), "p.xml"));
    }
    CBeam* BeamAt(DWORD i) { return program->GetBeamList().GetAtIndex(i); }
    // The PChannels of the program's path: the first one it has no port for.
    DWORD PathPChannels() {
        IDirectMusicAudioPath* path = program->GetPath();
        // No path counts as zero PChannels, so the result can be compared whether or not the
        // program is active.
        if (!path) return 0;
        DWORD n = 0;
        // A binary search that relies on the ports running from PChannel 0 without a gap. n is the
        // count known to have a port, and each step probes the last PChannel of the next block.
        // For 160, the probe at 127 makes n 128, the one at 159 makes it 160, and the rest fail.
        for (DWORD step = 1u << 12; step; step >>= 1) {
            ComPtr<IUnknown> port;
            if (SUCCEEDED(path->GetObjectInPath(n + step - 1, DMUS_PATH_PORT, 0, GUID_All_Objects,
                                                0, IID_IUnknown, port.ReleaseAndGetVoidAddress())))
                n += step;
        }
        return n;
    }
};

TEST_F(Installation, InstallingTwiceDownloadsOnceAndMakesTheStandardRegions) {
    Load("", "<Beams>" + Beam(1, "") +
                 "<Beam ID=\"2\"><Regions><Region Name=\"ending\" /></Regions></Beam></Beams>");
    // The segment belongs to the document and not to the installation, so the pointer stays good
    // through install and uninstall.
    const CSegment* s = BeamAt(0)->GetRegion("Default")->GetSegmentList().GetHead();
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(program->Uninstall());  // never installed: nothing to unload
    EXPECT_EQ(s->GetDownloadCount(), 0u);
    EXPECT_TRUE(program->Install());
    EXPECT_TRUE(program->Install());
    // The second Install adds no download. If it did, the single Uninstall below would leave the
    // count above zero.
    EXPECT_EQ(s->GetDownloadCount(), 1u);
    EXPECT_TRUE(program->m_bInstalled);
    for (DWORD i = 0; i < 2; ++i) {
        EXPECT_NE(BeamAt(i)->GetRegion("Default"), nullptr);
        // The second beam's region is spelled "ending", and this lookup has to find it: names of
        // regions are compared without regard to case.
        EXPECT_NE(BeamAt(i)->GetRegion("Ending"), nullptr);
    }
    EXPECT_EQ(BeamAt(1)->GetRegionList().GetLength(), 2u);  // its "ending" counts
    EXPECT_EQ(BeamAt(0)->GetSegstateCount(), 4u);           // a pulsed beam of one voice
    EXPECT_TRUE(program->Uninstall());
    EXPECT_EQ(s->GetDownloadCount(), 0u);
    EXPECT_EQ(BeamAt(0)->GetSegstateCount(), 0u);
    EXPECT_FALSE(program->m_bInstalled);
}

// Beam 1 needs 3 voices of 2 groups, 6 in all, so the next offset is 6. Beams 2 and 4 share group
// id 5 and therefore one offset, and only the larger need, 2 voices of 2 groups, counts. That
// makes 6 + 4 = 10 groups of 16 channels, or 160.
TEST_F(Installation, ChannelGroupsOfTheDynamicExample) {
    Load("DynamicChannels=\"1\"",
         "<Beams>" +
             Beam(1, "Trigger=\"OneShot\" Poly=\"3\" GroupCount=\"2\" GroupID=\"4294967295\"") +
             Beam(2, "Trigger=\"StartStop\" GroupCount=\"1\" GroupID=\"5\"") +
             Beam(4, "Trigger=\"OneShot\" Poly=\"2\" GroupCount=\"2\" GroupID=\"5\"") +
             Beam(8, "GroupCount=\"7\"", false) + "</Beams>");
    // Done by hand, as this test does not install the program before it works out the offsets.
    for (DWORD i = 0; i < 4; ++i) BeamAt(i)->ResolveConfig();
    // A value that the calculation would not give here, so an offset left alone can be told from
    // one that was set.
    BeamAt(3)->SetChannelOffset(77);
    program->SetChannelOffsets();
    EXPECT_EQ(BeamAt(0)->GetChannelOffset(), 0u);
    EXPECT_EQ(BeamAt(1)->GetChannelOffset(), 6u);
    EXPECT_EQ(BeamAt(2)->GetChannelOffset(), 6u);
    EXPECT_EQ(BeamAt(3)->GetChannelOffset(), 77u);  // no regions: left alone
    EXPECT_EQ(program->GetChannelsUsed(), 160u);
    program->Activate(false);
    // Activation makes the path as wide as the channels in use once these exceed 128.
    EXPECT_EQ(PathPChannels(), 160u);
    program->Deactivate(false);
    EXPECT_EQ(program->GetPath(), nullptr);

    // Without dynamic channels the beams share the first group, so the earlier offset of 6 must be
    // taken back to 0.
    program->m_bDynamicChannels = false;
    program->SetChannelOffsets();
    EXPECT_EQ(BeamAt(1)->GetChannelOffset(), 0u);
    EXPECT_EQ(program->GetChannelsUsed(), 0u);
}

// Group counts from a file: none, huge, or negative (written as its 32-bit pattern).
struct GroupCase {
    const char* name;
    const char* groupCount;
    DWORD used;
    // Differs from the channels used when these are few: with 16 in use the path still has 128
    // PChannels.
    DWORD pathPChannels;
};

// GoogleTest finds this function by the type of its argument and prints the name in its messages
// instead of the bytes of the struct.
void PrintTo(const GroupCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class ChannelGroups : public Installation, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(ChannelGroups, AreBoundedByThePerformance) {
    const GroupCase& c = GetParam();
    Load("DynamicChannels=\"1\"",
         "<Beams>" +
             Beam(1, std::string("Trigger=\"OneShot\" Poly=\"1\" GroupID=\"4294967295\" ") +
                         "GroupCount=\"" + c.groupCount + "\"") +
             Beam(2, "Trigger=\"StartStop\" GroupCount=\"1\" GroupID=\"4294967295\"") + "</Beams>");
    ASSERT_TRUE(program->Install());
    program->Activate(false);
    EXPECT_EQ(program->GetChannelsUsed(), c.used);
    EXPECT_EQ(PathPChannels(), c.pathPChannels);
    // Offsets count groups of 16 channels, so the limit is the number of PChannels divided by 16.
    EXPECT_LE(BeamAt(1)->GetChannelOffset(), CAudio::kPChannels / 16);
}

// With counts of zero and minus one, beam 1 adds nothing and 16 channels remain, the one group
// that beam 2 asks for. The huge count is cut off: 2128 channels are 133 groups, not 100000.
INSTANTIATE_TEST_SUITE_P(Counts, ChannelGroups,
                         ::testing::Values(GroupCase{"Zero", "0", 16, 128},
                                           GroupCase{"Huge", "100000", 2128, 2128},
                                           GroupCase{"Negative", "4294967295", 16, 128}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Installation, InstallingAnActiveProgramKeepsItsPathForDeactivation) {
    Load("", "<Beams>" + Beam(1, "") + "</Beams>");
    program->Activate(false);
    // Holds a reference of its own, so the path can still be compared and played on after the
    // program has let it go.
    ComPtr<IDirectMusicAudioPath> path = program->GetPath();
    ASSERT_NE(path, nullptr);
    ASSERT_TRUE(program->Install());
    // A new path made by Install would leave the old one active, with nothing in the program to
    // switch it off.
    EXPECT_EQ(program->GetPath(), path.Get());
    program->Activate(false);  // active already: the same path
    EXPECT_EQ(program->GetPath(), path.Get());
    program->Deactivate(false);
    EXPECT_EQ(program->GetPath(), nullptr);
    EXPECT_FALSE(program->m_bActivated);
    // The path is off: nothing plays on it any more.
    IDirectMusicSegment8* seg =
        BeamAt(0)->GetRegion("Default")->GetSegmentList().GetHead()->GetSegment();
    ComPtr<IDirectMusicSegmentState> state;
    // The error code shows that the path was deactivated and not only dropped: the reference held
    // here would have kept an active path playable.
    EXPECT_EQ(perf->PlaySegmentEx(seg, nullptr, nullptr, DMUS_SEGF_SECONDARY, 0,
                                  state.ReleaseAndGetAddressOf(), nullptr, path.Get()),
              DMUS_E_AUDIOPATH_INACTIVE);
}

TEST_F(Installation, TheActiveProgramsMasterVolumeIsThePerformances) {
    Load("", "<Beams>" + Beam(1, "") + "</Beams>");
    auto performanceVolume = [&] {
        // Starts at a value that no check below expects, so a read that fails cannot pass for the
        // right volume.
        LONG v = 1;
        perf->GetGlobalParam(GUID_PerfMasterVolume, &v, sizeof v);
        return v;
    };
    program->Activate(false);
    EXPECT_EQ(program->GetMasterVolume(), -1080);
    EXPECT_EQ(performanceVolume(), -1080);
    program->ChangeMasterVolume(-128);  // one step of the volume control
    // The change reaches the performance at once while the program is active: -1080 - 128 = -1208,
    // in hundredths of a decibel.
    EXPECT_EQ(performanceVolume(), -1208);
}

struct PathCase {
    const char* name;
    int buffers;  // buffers of ten PChannels, each with a capture filter
    // May be less than the number of buffers: a program holds ten filters at most, so twelve
    // buffers still give 10.
    DWORD held;
    // 1 when at least one filter is held after activation, else 0.
    DWORD recordState;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// The build's capture filter, made by the engine through a registry of the test's own.
class CapturePath : public Installation, public ::testing::WithParamInterface<PathCase> {
protected:
    // As a member it is made before SetUp and destroyed after TearDown, so the filter's
    // registration is there for the whole life of the program.
    capture_test::ScratchRegistry registry;
};

TEST_P(CapturePath, ActivationHoldsTheCaptureFiltersItFinds) {
    const PathCase& c = GetParam();
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    std::string xml = "<AudioPathConfig Channels=\"128\">";
    // Each buffer takes its own ten PChannels: buffer 0 has 0-9 and buffer 11 has 110-119, which
    // still fits into the 128 of the configuration.
    for (int i = 0; i < c.buffers; ++i)
        xml += "<Buffer Name=\"B" + std::to_string(i) + "\" PChannels=\"" + std::to_string(i * 10) +
               "-" + std::to_string(i * 10 + 9) +
               "\"><Effect CLSID=\"{8E3CED0B-672E-4F8E-93D7-B8620F11C80A}\" Data=\"00\"/></Buffer>";
    // One buffer without an effect, so that the case with no filters still has a path to search.
    if (c.buffers == 0) xml += "<Buffer Name=\"Dry\" PChannels=\"0-127\"/>";
    xml += "</AudioPathConfig>";
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "path.xml", xml));
    Load("AudioPath=\"path.xml\"", "<Beams>" + Beam(1, "") + "</Beams>");
    ASSERT_NE(program->GetPathConfig(), nullptr);
    ASSERT_TRUE(program->Install());
    program->Activate(false);
    ASSERT_NE(program->GetPath(), nullptr);
    EXPECT_EQ(program->GetCaptureCount(), c.held);
    EXPECT_EQ(program->m_dwRecordState, c.recordState);
    for (DWORD i = 0; i < c.held; ++i) {
        ASSERT_NE(program->GetCapture(i), nullptr);
        // Each pair must differ. A search that found the first filter again and again would give
        // the right count but fail here.
        for (DWORD j = 0; j < i; ++j) EXPECT_NE(program->GetCapture(i), program->GetCapture(j));
    }
    // The index just past the last filter gives null, also when all ten places are taken.
    EXPECT_EQ(program->GetCapture(c.held), nullptr);
    // The filters are the path's: its default one now.
    ComPtr<IDirectMusicAudioPath> current;
    ASSERT_TRUE(SUCCEEDED(perf->GetDefaultAudioPath(current.ReleaseAndGetAddressOf())));
    EXPECT_EQ(current.Get(), program->GetPath());
    program->Deactivate(false);
    EXPECT_EQ(program->GetCaptureCount(), 0u);
    // Deactivation lets the filters go along with the path, so even index 0 is empty afterwards.
    EXPECT_EQ(program->GetCapture(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, CapturePath,
                         ::testing::Values(PathCase{"None", 0, 0, 0}, PathCase{"Three", 3, 3, 1},
                                           PathCase{"Twelve", 12, 10, 1}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             return std::string(info.param.name);
                         });

// What a beam sent to its MIDI output before the program was uninstalled or
// activated again: every note-on has its note-off.
class PendingNoteOffs : public Installation, public ::testing::WithParamInterface<const char*> {};

TEST_P(PendingNoteOffs, AreSentWhenTheListsAreEmptied) {
    music::MidiFileWriter w(0);
    // The notes start at ticks 0, 192, 384 and 576 and last 3000. With 1536 ticks to a second, the
    // last starts at 375 ms and the first ends near 1950 ms, so all four sound when the loop below
    // stops at 1500 ms.
    for (int i = 0; i < 4; ++i) w.Note(0, i * 192, 3000, 0, 60 + i, 100);  // long, overlapping
    w.EndOfTrack(0, 6144);
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "long.mid")));
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "p.xml",
        fixtures::ProgramXml("",
                             "<Beams><Beam ID=\"1\" Trigger=\"StartStop\" MidiOutPort=\"Out\">"
                             "<Regions><Region Name=\"Default\"><Segments>"
                             "<Segment File=\"long.mid\" /></Segments></Region></Regions>"
                             "</Beam></Beams>")));
    ASSERT_TRUE(program->Load((dir / "p.xml").c_str(), "p.xml"));
    ASSERT_TRUE(program->Install());
    program->Activate(false);
    CBeam* beam = BeamAt(0);
    ASSERT_NE(beam->GetMidiPort(), nullptr);
    // The beam is passed as an integer made from its address, which is valid as long as the
    // program keeps the beam.
    ASSERT_TRUE(program->BeamBeamOn(reinterpret_cast<std::uintptr_t>(beam), 2));
    // Clock and work cycle move together in steps of 5 ms, because the note-ons leave during
    // DoWork.
    for (int ms = 5; ms <= 1500; ms += 5) {
        os::AdvanceTo(os::MsToTicks(ms));
        program->DoWork();
    }
    // Four note-ons went to the beam's output; their note-offs wait in its list.
    const DWORD dwPending = beam->GetPendingNoteOffCount();
    ASSERT_EQ(dwPending, 4u);
    // Taken just before the list is emptied, to separate what the emptying sends from what was
    // sent while playing.
    const std::size_t nBefore = Sent().size();
    if (std::string(GetParam()) == "Uninstall")
        program->Uninstall();
    else
        program->Activate(false);
    EXPECT_EQ(beam->GetPendingNoteOffCount(), 0u);
    // What emptying the list sent: one note-off for each key struck.
    const std::vector<DWORD> sent = Sent();
    // Multisets keep duplicates, so a second note-off for the same key would not go unnoticed.
    std::multiset<DWORD> offs, ons;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Puts the channel above the seven bits of the key, so equal keys on different channels
        // stay apart. On channel 0 the result is the key itself: 0x643C90 gives 0x3C, or 60.
        const DWORD m = sent[i], key = (m & 0x0F) << 8 | ((m >> 8) & 0x7F);
        // A note-on with velocity 0 means note-off in MIDI and is counted as one. Anything else
        // sent during the emptying also lands in offs and would upset the exact comparison below.
        const bool on = (m & 0xF0) == 0x90 && (m >> 16) != 0;
        if (on) ons.insert(key);
        if (!on && i >= nBefore) offs.insert(key);
    }
    EXPECT_EQ(offs, (std::multiset<DWORD>{60, 61, 62, 63}));
    // Every note-on the beam sent (the work cycle sends them) is matched.
    for (DWORD key : ons) EXPECT_EQ(offs.count(key), ons.count(key)) << key;
}

INSTANTIATE_TEST_SUITE_P(Emptying, PendingNoteOffs, ::testing::Values("Uninstall", "Reactivate"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// An audio system whose performance cannot be made: the program is marked
// installed, says so, and nothing needs the performance afterwards.
TEST(InstallationWithoutPerformance, InstallsNothingAndSaysSo) {
    // This test stands outside the fixture, whose SetUp needs a performance that works.
    ASSERT_TRUE(os::UseSimulatedClock(0));
    // Puts a factory in place of the real one that fails as if memory had run out, and clears the
    // result pointer as COM requires on failure.
    com::RegisterBuiltinClass(CLSID_DirectMusicPerformance,
                              [](IUnknown*, REFIID, void** ppv) -> HRESULT {
                                  *ppv = nullptr;
                                  return E_OUTOFMEMORY;
                              });
    // InitAudio is not called here, so Install has to make the audio system itself, and meets the
    // failing class on the way.
    CProgram program;
    EXPECT_FALSE(program.Install());
    // The real class goes back right after the one call that needs it to fail, so that later tests
    // can make performances again.
    com::RegisterBuiltinClass(CLSID_DirectMusicPerformance,
                              &com::CreateInstanceOf<music::CPerformance>);
    EXPECT_TRUE(program.m_bInstalled);
    ASSERT_NE(program.GetAudio(), nullptr);
    EXPECT_EQ(program.GetPerformance(), nullptr);
    // Fails again although the class works now: the audio system from the first attempt is kept,
    // and so is its lack of a performance.
    EXPECT_FALSE(program.Install());
    program.Activate(false);
    EXPECT_EQ(program.GetPath(), nullptr);
    EXPECT_EQ(program.m_dwRecordState, 0u);
    EXPECT_EQ(program.GetGMCollection(), nullptr);
    program.Deactivate(false);
    // Uninstalling succeeds even though nothing was installed, so a caller can clean up the same
    // way after a failure.
    EXPECT_TRUE(program.Uninstall());
}

}  // namespace
