// Instrument collections on the synthesizer: whole downloads, single patches,
// unloads, and the program's lookups by name.
#include <string>

#include "platform/music/files/MidiFileWriter.h"
#include "tests/audio/AudioFixture.h"
#include "tests/fixtures/DlsWriter.h"

namespace {

class CollectionDownload : public audio_test::AudioTest {
protected:
    // Three instruments: programs 1, 2 and 3 of bank 0.
    void Load(const std::string& mixCollection) {
        std::vector<fixtures::DlsInstrument> instruments(3);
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
        os::CopyToField(s->GetMix()->m_aszDLSCollection[2], mixCollection);
    }
    CCollection* Piano() { return program->GetCollectionList().GetHead(); }
};

TEST_F(CollectionDownload, InstallDownloadsWholeCollectionsAndUninstallTakesThemBack) {
    Load("Piano");
    ASSERT_EQ(program->GetCollectionList().GetLength(), 2u);
    EXPECT_TRUE(program->Install());
    EXPECT_EQ(Piano()->GetInstrumentCount(), 3u);
    EXPECT_EQ(Piano()->GetDownloadedPatches(), (std::vector<DWORD>{1, 2, 3}));
    Piano()->Download();  // once is enough
    EXPECT_EQ(Piano()->GetDownloadedPatches().size(), 3u);
    EXPECT_TRUE(program->Uninstall());
    EXPECT_TRUE(Piano()->GetDownloadedPatches().empty());
    EXPECT_EQ(Piano()->GetInstrumentCount(), 0u);

    // Single patches first: the whole collection is not downloaded afterwards.
    Piano()->DownloadPatch(2);
    Piano()->DownloadPatch(2);
    Piano()->DownloadPatch(9);  // no such instrument
    EXPECT_EQ(Piano()->GetDownloadedPatches(), std::vector<DWORD>{2});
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
    path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IDirectMusicPort,
                          port.ReleaseAndGetVoidAddress());
    music::CSynthPort* synth = music::CSynthPort::FromUnknown(port.Get());
    ASSERT_NE(synth, nullptr);
    // The engine outlives the program's audio system while the port is held.
    const std::shared_ptr<music::CSoundEngine> engine = synth->Engine();
    const int key = music::CSoundFontBank::BankKey(2);
    const auto* piano = engine->Bank().Lookup(key, 2);
    ASSERT_NE(piano, nullptr);
    program->Clear();
    perf = nullptr;  // gone with the program's audio system
    EXPECT_NE(engine->Bank().Lookup(key, 2), piano);
}

TEST_F(CollectionDownload, LookupsByDisplayName) {
    Load("Piano");
    EXPECT_TRUE(program->UsesDLSCollection("Piano"));
    EXPECT_FALSE(program->UsesDLSCollection("Organ"));
    EXPECT_FALSE(program->UsesDLSCollection("piano"));  // names are exact
    EXPECT_EQ(program->GetDLSCollection("Organ").Get(),
              program->GetCollectionList().GetTail()->GetCollection());
    EXPECT_EQ(program->GetDLSCollection("Strings"), nullptr);
    program->MarkUsedDLSCollections();
    EXPECT_TRUE(Piano()->IsUsed());
    EXPECT_FALSE(program->GetCollectionList().GetTail()->IsUsed());

    ASSERT_TRUE(program->Install());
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
    EXPECT_EQ(program->GetGMCollection(), gm);
    char name[80];
    gm->GetName(name, sizeof name);
    EXPECT_NE(name[0], 0);
    const LONG live = CCollection::Allocated();
    program->Uninstall();
    EXPECT_EQ(CCollection::Allocated(), live - 1);
}

}  // namespace
