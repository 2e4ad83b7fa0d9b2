// Instrument collections on the synthesizer: whole downloads, single patches,
// unloads, and the program's lookups by name.
#include <cstring>
#include <string>
#include <vector>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/audio/AudioFixture.h"
#include "tests/fixtures/BundleWriter.h"
#include "tests/fixtures/DlsWriter.h"

namespace {

// Loads a program with two collections, piano with three instruments and organ with one. The tests
// differ in the collection name that Load puts into the segment's mix. Nothing is downloaded until
// a test asks for it.
class CollectionDownload : public audio_test::AudioTest {
protected:
    // Three instruments: programs 1, 2 and 3 of bank 0.
    void Load(const std::string& mixCollection) {
        std::vector<fixtures::DlsInstrument> instruments(3);
        // The index starts at 0 and the program at 1, so the patches reported as downloaded are 1,
        // 2 and 3.
        for (std::uint32_t i = 0; i < 3; ++i) instruments[i].program = i + 1;
        ASSERT_TRUE(fixtures::WriteDls(dir / "piano.dls", instruments, "Piano"));
        ASSERT_TRUE(fixtures::WriteDls(dir / "organ.dls", {fixtures::DlsInstrument{}}, "Organ"));
        music::MidiFileWriter w(0);
        w.Note(0, 0, 100, 0, 60, 100);
        w.EndOfTrack(0, 768);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / "a.mid")));
        // Channel 2 names the collection without overriding: it still counts as a use.
        const std::string xml = fixtures::ProgramXml(
            "",
            "<DLSList><DLS File=\"piano.dls\" /><DLS File=\"organ.dls\" /></DLSList>"
            "<Beams><Beam ID=\"1\"><Regions><Region Name=\"Default\"><Segments>"
            "<Segment File=\"a.mid\" />"
            "</Segments></Region></Regions></Beam></Beams>");
        ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", xml));
        ASSERT_TRUE(program->Load((dir / "p.xml").c_str(), "p.xml"));
        CSegment* s =
            program->GetBeamList().GetHead()->GetRegion("Default")->GetSegmentList().GetHead();
        ASSERT_NE(s, nullptr);
        // Written straight into the loaded segment, because the XML above has no Mix element. It
        // has to follow the load, which makes the segment.
        os::CopyToField(s->GetMix()->m_aszDLSCollection[2], mixCollection);
    }
    // The list keeps the order of the DLSList element, so piano is the head and organ the tail.
    CCollection* Piano() { return program->GetCollectionList().GetHead(); }
};

TEST_F(CollectionDownload, InstallDownloadsWholeCollectionsAndUninstallTakesThemBack) {
    Load("Piano");
    ASSERT_EQ(program->GetCollectionList().GetLength(), 2u);
    // Install downloads the collection with all its instruments, not just those that a.mid plays.
    EXPECT_TRUE(program->Install());
    EXPECT_EQ(Piano()->GetInstrumentCount(), 3u);
    EXPECT_EQ(Piano()->GetDownloadedPatches(), (std::vector<DWORD>{1, 2, 3}));
    Piano()->Download();  // once is enough
    EXPECT_EQ(Piano()->GetDownloadedPatches().size(), 3u);
    EXPECT_TRUE(program->Uninstall());
    EXPECT_TRUE(Piano()->GetDownloadedPatches().empty());
    // The instrument count goes back to zero with the unload, while the collection itself stays in
    // the program's list and can be downloaded again.
    EXPECT_EQ(Piano()->GetInstrumentCount(), 0u);

    // Single patches first: the whole collection is not downloaded afterwards.
    Piano()->DownloadPatch(2);
    // Repeating a patch adds no second entry, and asking for a missing one adds nothing, so the
    // list holds just 2.
    Piano()->DownloadPatch(2);
    Piano()->DownloadPatch(9);  // no such instrument
    EXPECT_EQ(Piano()->GetDownloadedPatches(), std::vector<DWORD>{2});
    // One downloaded patch is enough to make this call do nothing: patches 1 and 3 stay off. Only
    // after Unload has emptied the list does Download fetch all three.
    Piano()->Download();
    EXPECT_EQ(Piano()->GetDownloadedPatches(), std::vector<DWORD>{2});
    Piano()->Unload();
    Piano()->Download();
    EXPECT_EQ(Piano()->GetDownloadedPatches().size(), 3u);
}

TEST_F(CollectionDownload, ClearingTheProgramTakesItsInstrumentsOffTheSynthesizer) {
    Load("Piano");
    ASSERT_TRUE(program->Install());
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_TRUE(SUCCEEDED(perf->GetDefaultAudioPath(path.ReleaseAndGetAddressOf())));
    ComPtr<IDirectMusicPort> port;
    // The synthesizer's port is reached through the default audio path, at PChannel 0, and from
    // there the engine and its instrument bank.
    path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IDirectMusicPort,
                          port.ReleaseAndGetVoidAddress());
    music::CSynthPort* synth = music::CSynthPort::FromUnknown(port.Get());
    ASSERT_NE(synth, nullptr);
    // The engine outlives the program's audio system while the port is held.
    const std::shared_ptr<music::CSoundEngine> engine = synth->Engine();
    const int key = music::CSoundFontBank::BankKey(2);
    // Kept only to compare addresses. After Clear it must not be dereferenced, as the instrument
    // may be gone.
    const auto* piano = engine->Bank().Lookup(key, 2);
    ASSERT_NE(piano, nullptr);
    program->Clear();
    // TearDown calls the message observer only when perf is set, so clearing it keeps TearDown off
    // the dead performance.
    perf = nullptr;  // gone with the program's audio system
    // Compared with the old instrument and not with null, so the test also holds if the lookup
    // then finds some other instrument.
    EXPECT_NE(engine->Bank().Lookup(key, 2), piano);
}

TEST_F(CollectionDownload, LookupsByDisplayName) {
    Load("Piano");
    EXPECT_TRUE(program->UsesDLSCollection("Piano"));
    EXPECT_FALSE(program->UsesDLSCollection("Organ"));
    EXPECT_FALSE(program->UsesDLSCollection("piano"));  // names are exact
    // Found by the display name in the collection, not by its file name, and the result is the
    // engine object that the tail entry holds.
    EXPECT_EQ(program->GetDLSCollection("Organ").Get(),
              program->GetCollectionList().GetTail()->GetCollection());
    EXPECT_EQ(program->GetDLSCollection("Strings"), nullptr);
    program->MarkUsedDLSCollections();
    EXPECT_TRUE(Piano()->IsUsed());
    EXPECT_FALSE(program->GetCollectionList().GetTail()->IsUsed());

    ASSERT_TRUE(program->Install());
    // Read just before the cull, so the drop of one shows that the organ's entry is destroyed and
    // not merely unlinked.
    const LONG live = CCollection::Allocated();
    program->CullDLSCollections();
    ASSERT_EQ(program->GetCollectionList().GetLength(), 1u);
    EXPECT_EQ(CCollection::Allocated(), live - 1);
    char name[80];
    Piano()->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Piano");
}

TEST_F(CollectionDownload, TheGMCollectionIsLoadedOnceAndGoesWithUninstall) {
    Load("");
    CCollection* gm = program->GetGMCollection();
    ASSERT_NE(gm, nullptr);
    // The second request returns the same object, so callers may ask again without loading another
    // copy.
    EXPECT_EQ(program->GetGMCollection(), gm);
    char name[80];
    gm->GetName(name, sizeof name);
    EXPECT_NE(name[0], 0);
    const LONG live = CCollection::Allocated();
    program->Uninstall();
    // Only one object goes: the two collections from the program's list outlive the uninstall.
    EXPECT_EQ(CCollection::Allocated(), live - 1);
}

// Sign changes of the left channel of a 16-bit stereo wave file over [from, to) seconds,
// halved and per second: the frequency of a sine.
double Frequency(const std::vector<std::uint8_t>& wav, double from, double to) {
    const std::size_t first = static_cast<std::size_t>(from * 44100);
    const std::size_t last = static_cast<std::size_t>(to * 44100);
    int changes = 0;
    std::int16_t before = 0;
    // The samples start after a 44-byte header and each stereo frame takes 4 bytes, left channel
    // first. The size test ends the walk at the end of a short file, which then gives a low
    // frequency instead of a read past the buffer.
    for (std::size_t i = first; i < last && 44 + i * 4 + 2 <= wav.size(); ++i) {
        std::int16_t left = 0;
        std::memcpy(&left, &wav[44 + i * 4], 2);
        // The first sample of the window has no predecessor, so it is skipped. Zero counts as
        // positive, so a touch of zero from above is no change.
        if (i > first && (left < 0) != (before < 0)) ++changes;
        before = left;
    }
    return changes / 2.0 / (to - from);
}

TEST(ChannelCollections, EachMixChannelPlaysTheInstrumentOfTheCollectionItNames) {
    // Two collections carry patch 0; the one listed last was downloaded last. Each beam's
    // mix names one of them for channel 0, and its note must sound with that instrument.
    fixtures::TempDir dir;
    fixtures::DlsInstrument low, high;
    // The low instrument keeps the writer's default, which the check at the end expects at 441 Hz.
    // The high one is an octave above, far outside the tolerance.
    high.frequencyHz = 882;
    ASSERT_TRUE(fixtures::WriteDls(dir / "low.dls", {low}, "Low"));
    ASSERT_TRUE(fixtures::WriteDls(dir / "high.dls", {high}, "High"));
    // Both files hold the same note, so only the instrument can make the two beams sound
    // different.
    for (const char* name : {"a.mid", "b.mid"}) {
        music::MidiFileWriter w(0);
        w.Note(0, 0, 1536, 0, 69, 127);  // the samples' unity note, one second
        w.EndOfTrack(0, 3072);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(dir / name)));
    }
    auto beam = [](int id, const char* file, const char* dls) {
        return "<Beam ID=\"" + std::to_string(id) +
               "\" Trigger=\"OneShot\"><Regions><Region Name=\"Default\"><Segments>"
               "<Segment File=\"" +
               file + "\"><Mix><Channel Index=\"0\" DLS=\"" + dls +
               "\" Patch=\"0\" Volume=\"100\" /></Mix></Segment></Segments></Region></Regions>"
               "</Beam>";
    };
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "p.xml",
        fixtures::ProgramXml("", "<Beams>" + beam(1, "a.mid", "Low") + beam(2, "b.mid", "High") +
                                     "</Beams><BeamAssignments><Assign Unit=\"0\" Beam=\"0\" "
                                     "To=\"1\" /><Assign Unit=\"0\" Beam=\"1\" To=\"2\" />"
                                     "<Assign Unit=\"0\" Beam=\"8\" To=\"0\" /></BeamAssignments>"
                                     "<DLSList><DLS File=\"low.dls\" /><DLS File=\"high.dls\" />"
                                     "</DLSList>")));
    music::SoundOutputConfig out;
    out.kind = music::SoundOutputConfig::Kind::File;
    out.path = dir / "out.wav";
    out.soundFont = "none";  // nothing but the program's collections
    // Set before the program is made, so that its audio goes to the file and not to a device.
    music::SetSoundOutput(out);
    ASSERT_TRUE(os::UseSimulatedClock(0));
    {
        // The program lives in a block of its own, so that it is gone before the clock and the
        // output are put back and the file is read.
        CProgram program;
        ASSERT_TRUE(program.InitAudio(10, 3));
        ASSERT_TRUE(program.Load((dir / "p.xml").c_str(), "p.xml"));
        ASSERT_TRUE(program.Install());
        program.Activate(false);
        for (int ms = 0; ms < 4000; ms += 5) {
            // ms / 2000 is 0 in the first half and 1 in the second, so the press at 0 ms plays
            // beam 1 and the press at 2000 ms plays beam 2, as the assignments above map them.
            if (ms == 0 || ms == 2000) program.BeamOn(8, 0, ms / 2000);
            if (ms == 500 || ms == 2500) program.BeamOff(8, 0, ms / 2000);
            program.DoWork();
            // Each round does the work for the present moment and then moves on 5 ms; 800 rounds
            // make four seconds.
            os::AdvanceBy(os::MsToTicks(5));
        }
        program.Deactivate(false);
        program.Uninstall();
    }
    os::UseWallClock();
    music::SetSoundOutput({});
    const std::vector<std::uint8_t> wav = fixtures::ReadBinaryFile(dir / "out.wav");
    // The window lies inside the one-second note but runs past the release at 500 ms, so the
    // OneShot beam has to play on. Over half a second one sign change is worth 1 Hz, and the
    // tolerance allows ten.
    EXPECT_NEAR(Frequency(wav, 0.3, 0.8), 441, 10);
    EXPECT_NEAR(Frequency(wav, 2.3, 2.8), 882, 10);
}

}  // namespace
