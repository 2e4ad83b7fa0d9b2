/*
 * Writes small MIDI, DLS and XML files to a temporary directory, loads them as programs, and
 * checks which media were found, which values the segments took and what saving writes back. The
 * fixture carries the usual path: WriteMidi makes the media, Beam wraps segment entries in XML,
 * Load reads the program and Segments reaches the resulting list. Media have to be on disk before
 * Load runs, because entries are resolved while the program is read. InitAudio comes before
 * reading, so that there is an engine to open the media with. Nothing is played here; lengths,
 * steps, names, ports and object counts are inspected instead.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "audio/Audio.h"
#include "document/Program.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/SynthPort.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/ProgramWriter.h"

namespace {

using fixtures::ProgramXml;

// Programs whose segments name MIDI files written next to them.
class ProgramMedia : public ::testing::Test {
protected:
    // The sound output is a setting of the music library, not of one program, so it is chosen
    // before a test creates an audio system. The null kind keeps the tests off a real sound
    // device.
    void SetUp() override {
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
    }
    // A bar is 3072 ticks, four quarter notes of 768. Bar b holds one note of 700 ticks at its
    // start, with key 60 + b, so two bars give keys 60 and 61 at 0 and 3072.
    void WriteMidi(const std::string& path, int bars, bool markers = false) {
        music::MidiFileWriter w(0);
        for (int b = 0; b < bars; ++b) {
            w.Note(0, b * 3072, 700, 0, 60 + b, 100);
            // Markers sit on the bar lines, named m0, m1 and so on; the step tests count them and
            // expect step 1 at 3072.
            if (markers) w.Marker(0, b * 3072, "m" + std::to_string(b));
        }
        // The track end is put on the bar line because the last note stops earlier: with two bars
        // it ends at 3772, while the tests expect a length of 6144.
        w.EndOfTrack(0, bars * 3072);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(path)));
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. A failed load is therefore recorded, but the caller still gets a
    // program object and goes on. The XML is written into the temporary directory, so relative
    // media names are resolved from there.
    std::unique_ptr<CProgram> Load(const std::string& children, const char* name = "p.xml") {
        std::string path = dir / name;
        EXPECT_TRUE(fixtures::WriteTextFile(path, ProgramXml("", children)));
        auto p = std::make_unique<CProgram>();
        EXPECT_TRUE(p->InitAudio(10, 3));
        EXPECT_TRUE(p->Load(path.c_str(), name));
        return p;
    }
    // The result is a complete Beams element, so callers can append siblings such as a DLSList
    // after it. The attributes in beamAttrs go on the beam, not on its region.
    static std::string Beam(const std::string& segments, const std::string& beamAttrs = "") {
        return "<Beams><Beam ID=\"1\" " + beamAttrs +
               "><Regions><Region Name=\"Default\"><Segments>" + segments +
               "</Segments></Region></Regions></Beam></Beams>";
    }
    // Works for programs built with Beam: it dereferences the first beam and its Default region
    // without a check. The reference points into the program, which must outlive it.
    static const CSegmentList& Segments(const CProgram& p) {
        return p.GetBeamList().GetHead()->GetRegion("Default")->GetSegmentList();
    }

    fixtures::TempDir dir;
};

// Four entries go in and three segments come out. The first two reach one file through different
// spellings, and the missing one is left out without failing the load.
TEST_F(ProgramMedia, SegmentsAreFoundUnderTheDirectoryAsWrittenAndInAnyCase) {
    std::filesystem::create_directories(dir / "sub");
    WriteMidi(dir / "sub/Lead.mid", 2);
    WriteMidi(dir / "abs.mid", 1);
    auto p =
        Load(Beam("<Segment File=\"sub\\Lead.mid\" />"  // the other system's separator
                  "<Segment File=\"SUB/lead.MID\" />"   // another letter case
                  "<Segment File=\"" +
                  dir / "abs.mid" +
                  "\" />"  // a full path as written
                  "<Segment File=\"missing.mid\" />"));
    const CSegmentList& l = Segments(*p);
    ASSERT_EQ(l.GetLength(), 3u);
    const CSegment* s = l.GetHead();
    EXPECT_EQ(std::u16string(s->GetFileName()), u"sub\\Lead.mid");  // kept as the file wrote it
    EXPECT_EQ(s->m_mtLength, 2 * 3072);
    EXPECT_EQ(s->m_mtEndTime, 2 * 3072);
    EXPECT_TRUE(s->IsMidiSegment());
    EXPECT_NE(s->GetSegment(), nullptr);
    // Index 2 is the entry with the full path; its single bar tells it apart from the two-bar file
    // of the entries before it.
    EXPECT_EQ(l.GetAtIndex(2)->m_mtLength, 3072);
}

TEST_F(ProgramMedia, MediaThatAreNotRegularFilesAreDropped) {
    // A pipe without a writer would block the load for ever; a directory is no media either.
    ASSERT_EQ(mkfifo((dir / "pipe.mid").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "folder.mid");
    WriteMidi(dir / "real.mid", 1);
    auto p = Load(Beam("<Segment File=\"pipe.mid\" /><Segment File=\"folder.mid\" />"
                       "<Segment File=\"real.mid\" />") +
                  "<DLSList><DLS File=\"pipe.mid\" /></DLSList>");
    // The pipe is named both as a segment and as a collection, so both ways of reading media have
    // to turn it down. The regular file after the two bad entries must still load.
    const CSegmentList& l = Segments(*p);
    ASSERT_EQ(l.GetLength(), 1u);
    EXPECT_EQ(std::u16string(l.GetHead()->GetFileName()), u"real.mid");
    EXPECT_TRUE(p->GetCollectionList().IsEmpty());
}

// The file alone would give a length of 4 * 3072 = 12288; the end time of 6000 and the loop end of
// 3072 come from the attributes.
TEST_F(ProgramMedia, SegmentValuesOverrideTheFileAndZeroOnesAreNotWritten) {
    WriteMidi(dir / "a.mid", 4);
    auto p =
        Load(Beam("<Segment File=\"a.mid\" Vol=\"-100\" Trans=\"-2\" StartTime=\"5\" "
                  "EndTime=\"6000\" LoopStart=\"0\" LoopEnd=\"3072\" Repeats=\"2\">"
                  "<Mix><Channel Index=\"3\" Patch=\"-2147483646\" Volume=\"90\" /></Mix>"
                  "</Segment>"));
    const CSegment* s = Segments(*p).GetHead();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_lVolume, -100);
    EXPECT_EQ(s->m_lTranspose, -2);
    EXPECT_EQ(s->m_mtEndTime, 6000);
    EXPECT_EQ(s->m_mtLoopEnd, 3072);
    EXPECT_EQ(s->m_dwRepeats, 2u);
    // Patches are 32-bit values written as signed decimals: 0x80000002 is 2147483650 unsigned, and
    // less 4294967296 it is -2147483646. The saved text has to show the same signed form.
    EXPECT_EQ(s->GetMix()->GetPatch(3), 0x80000002u);
    ASSERT_TRUE(p->Save((dir / "out.xml").c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(dir / "out.xml");
    // LoopStart was given as 0 and is absent from the expected text. The match is on the exact
    // string, so the order of the attributes counts too.
    EXPECT_NE(text.find("<Segment File=\"a.mid\" Vol=\"-100\" Trans=\"-2\" StartTime=\"5\" "
                        "EndTime=\"6000\" LoopEnd=\"3072\" Repeats=\"2\">"),
              std::string::npos)
        << text;
    // Unlike the segment, a channel is written with its zero and empty values. The input names no
    // MIDIChannel, and the saved one equals the channel's index, 3.
    EXPECT_NE(text.find("<Channel Index=\"3\" DLS=\"\" Patch=\"-2147483646\" UseEmbedded=\"0\" "
                        "Volume=\"90\" Pan=\"0\" MIDIChannel=\"3\" MIDIProgram=\"0\" "
                        "MuteInternal=\"0\""),
              std::string::npos)
        << text;
}

TEST_F(ProgramMedia, StepsComeFromTheBeamsStepLength) {
    WriteMidi(dir / "a.mid", 1);
    WriteMidi(dir / "m.mid", 2, true);
    auto p = Load(Beam("<Segment File=\"a.mid\" /><Segment File=\"m.mid\" />",
                       "Trigger=\"Pulsed\" Step=\"1\" StepInterval=\"4\""));
    // Not const, since ResolveConfig is called on it below.
    CBeam* b = p->GetBeamList().GetHead();
    const CRegion* r = b->GetRegion("Default");
    ASSERT_EQ(r->GetSegmentList().GetLength(), 2u);
    // The beam is resolved before its regions are read; installing resolves it again.
    EXPECT_EQ(r->GetTotalSteps(), 0u);
    // Only after this call does the region report steps; the total was 0 just before, although
    // both segments were already loaded.
    b->ResolveConfig();
    const CSegment* plain = r->GetSegmentList().GetHead();
    // With an interval of 4 a step is 768 ticks, and 3072 / 768 = 4.
    EXPECT_EQ(plain->GetStepCount(), 4u);  // quarter notes of one bar
    const CSegment* marked = plain->GetNext();
    // Markers take precedence over the beam's step length, which would cut these two bars into 8
    // steps.
    EXPECT_EQ(marked->GetStepCount(), 2u);  // one step per marker
    MUSIC_TIME t = -1;
    // Step indexes start at 0, so step 1 is the marker on the second bar line.
    ASSERT_TRUE(marked->GetStep(1, &t));
    EXPECT_EQ(t, 3072);
    // The region adds up its segments: 4 + 2.
    EXPECT_EQ(r->GetTotalSteps(), 6u);
}

TEST_F(ProgramMedia, SegmentsOfOneFileTakeTheFilesValuesNotTheFirstSegmentsSettings) {
    // The first segment of a file asks the engine; the others of the same read are given
    // what it found, before the first one's own settings from the file apply.
    WriteMidi(dir / "m.mid", 2, true);
    // The second entry has no attributes, so anything it shares with the first beyond the file's
    // own values would show up as a leak. The third spells the name in capitals and must still
    // count as the same file.
    auto p =
        Load(Beam("<Segment File=\"m.mid\" Repeats=\"3\" LoopStart=\"768\" LoopEnd=\"1536\" "
                  "EndTime=\"2000\" />"
                  "<Segment File=\"m.mid\" /><Segment File=\"M.MID\" Repeats=\"1\" />"));
    const CSegmentList& list = Segments(*p);
    ASSERT_EQ(list.GetLength(), 3u);
    const CSegment* first = list.GetHead();
    const CSegment* second = first->GetNext();
    const CSegment* third = second->GetNext();
    EXPECT_EQ(first->GetRepeats(), 3u);
    EXPECT_EQ(first->m_mtLoopStart, 768);
    EXPECT_EQ(first->m_mtEndTime, 2000);
    // These are the file's values: no repeats, and a loop and an end covering both bars, 2 * 3072
    // = 6144. The first segment's 3, 768, 1536 and 2000 must not appear.
    EXPECT_EQ(second->GetRepeats(), 0u);
    EXPECT_EQ(second->m_mtLoopStart, 0);
    EXPECT_EQ(second->m_mtLoopEnd, 6144);
    EXPECT_EQ(second->m_mtEndTime, 6144);
    EXPECT_EQ(third->GetRepeats(), 1u);
    EXPECT_EQ(third->m_mtLoopEnd, 6144);
    // What describes the file itself has to be equal for all three, whether a segment asked the
    // engine or was given the answer.
    for (const CSegment* s : {first, second, third}) {
        EXPECT_EQ(s->m_mtLength, 6144);
        EXPECT_EQ(s->GetStepCount(), 2u);  // one step per marker
        MUSIC_TIME t = -1;
        EXPECT_TRUE(s->GetStep(1, &t));
        EXPECT_EQ(t, 3072);
        EXPECT_TRUE(s->IsMidiSegment());
        char szName[MAX_PATH];
        s->GetName(szName);
        // The name has no extension, and it is "m" for the third segment as well, although its
        // entry is written M.MID.
        EXPECT_STREQ(szName, "m");
    }
    // Each plays a copy of its own.
    EXPECT_NE(first->GetSegment(), second->GetSegment());
    EXPECT_NE(second->GetSegment(), third->GetSegment());
}

TEST_F(ProgramMedia, FullRoundTripWithMedia) {
    fixtures::ProgramShape shape;
    shape.beams = 3;
    shape.regionsPerBeam = 3;
    shape.mediaFiles = 5;
    // The five files get 1, 2, 3, 1 and 2 bars, so neighbouring files differ in length.
    for (int i = 0; i < shape.mediaFiles; ++i)
        WriteMidi(dir / fixtures::MediaFileName(shape, i), 1 + i % 3);
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "in.xml", fixtures::ShapedProgramXml(shape)));
    CProgram first;
    ASSERT_TRUE(first.InitAudio(10, 3));
    ASSERT_TRUE(first.Load((dir / "in.xml").c_str(), "in.xml"));
    // A segment whose file is not found is dropped, so the full count shows that every name in the
    // generated XML matched a file written above.
    EXPECT_EQ(static_cast<int>(first.GetSegmentCount()),
              shape.beams * shape.regionsPerBeam * shape.segmentsPerRegion);
    ASSERT_TRUE(first.Save((dir / "a.xml").c_str(), "a.xml"));
    CProgram second;
    ASSERT_TRUE(second.InitAudio(10, 3));
    ASSERT_TRUE(second.Load((dir / "a.xml").c_str(), "a.xml"));
    ASSERT_TRUE(second.Save((dir / "b.xml").c_str(), "b.xml"));
    // Compares two saved files, not the input: the writer chooses its own attributes and leaves
    // out zero ones, so only its own output can be expected to come back unchanged.
    EXPECT_EQ(fixtures::ReadTextFile(dir / "b.xml"), fixtures::ReadTextFile(dir / "a.xml"));
    // Equality alone would also hold if mixes were lost on the first load, so their presence is
    // checked separately.
    EXPECT_NE(fixtures::ReadTextFile(dir / "a.xml").find("<Mix>"), std::string::npos);
}

// The backend is installed before Load, which creates the audio system that looks up the ports.
// The test keeps its own pointer to count how often a port is opened.
TEST_F(ProgramMedia, BeamsShareTheMidiOutputPortTheyName) {
    auto backend = std::make_shared<music::CLoopbackMidiBackend>();
    backend->AddPort("Synth", true);
    backend->AddPort("Out A");
    backend->AddPort("Out B");
    music::SetMidiBackend(backend);
    auto p = Load(
        "<Beams><Beam ID=\"1\" MidiOutPort=\"Out B\" />"
        "<Beam ID=\"2\" MidiOutPort=\"Out B\" />"
        "<Beam ID=\"4\" MidiOutPort=\"Synth\" />"
        "<Beam ID=\"8\" MidiOutPort=\"out b\" /></Beams>");
    const CBeam* b = p->GetBeamList().GetHead();
    ASSERT_NE(b->GetMidiPort(), nullptr);
    EXPECT_EQ(b->GetNext()->GetMidiPort(), b->GetMidiPort());
    EXPECT_EQ(b->GetNext()->GetNext()->GetMidiPort(), nullptr);  // synthesizers are not listed
    EXPECT_EQ(b->GetNext()->GetNext()->GetNext()->GetMidiPort(), nullptr);  // names are exact
    // Two beams name this port, yet it is opened once and both hold the same port object.
    EXPECT_EQ(backend->OpenCount("Out B"), 1);
    CAudio* audio = p->GetAudio();
    ASSERT_NE(audio, nullptr);
    // Three ports exist, but the synthesizer is not counted. Indexes therefore run over the rest:
    // 0 is Out A, 1 is Out B and 2 is refused.
    EXPECT_EQ(audio->MidiOutDevCount(), 2u);
    WCHAR name[CAudio::kPortNameSize];
    ASSERT_TRUE(audio->GetDeviceName(1, name));
    EXPECT_EQ(std::u16string(name), u"Out B");
    EXPECT_FALSE(audio->GetDeviceName(2, name));
    EXPECT_TRUE(p->HaveMidiOutPorts());
    ASSERT_TRUE(p->GetDeviceName(0, name));
    EXPECT_EQ(std::u16string(name), u"Out A");
    // A program on which InitAudio was never called has no ports to report; the queries return
    // false.
    CProgram silent;
    EXPECT_FALSE(silent.HaveMidiOutPorts());
    EXPECT_FALSE(silent.GetDeviceName(0, name));
}

TEST_F(ProgramMedia, CollectionsAreLoadedAndTheMissingOnesDropped) {
    ASSERT_TRUE(fixtures::WriteDls(dir / "piano.dls", {fixtures::DlsInstrument{}}, "Piano"));
    auto p = Load(
        "<DLSList><DLS Encrypted=\"0\" File=\"piano.dls\" />"
        "<DLS Encrypted=\"1\" File=\"piano.dls\" />"
        "<DLS File=\"missing.dls\" /></DLSList>");
    const CCollectionList& l = p->GetCollectionList();
    // The missing file costs only its own entry. The two that remain name one file and differ in
    // their Encrypted attribute.
    ASSERT_EQ(l.GetLength(), 2u);
    EXPECT_NE(l.GetHead()->GetCollection(), nullptr);
    EXPECT_TRUE(l.GetHead()->IsCopied());
    EXPECT_TRUE(l.GetTail()->IsEncrypted());  // its side file is missing: read as the plain file
    // The second entry names a collection the program holds: it is the same object.
    EXPECT_EQ(l.GetTail()->GetCollection(), l.GetHead()->GetCollection());
    ASSERT_TRUE(p->Save((dir / "out.xml").c_str(), nullptr));
    std::string text = fixtures::ReadTextFile(dir / "out.xml");
    // A dropped entry is gone from the program, so saving does not bring it back. The Encrypted
    // flag is kept even though the plain file was read.
    EXPECT_EQ(text.find("missing.dls"), std::string::npos);
    EXPECT_NE(text.find("<DLS Encrypted=\"1\" File=\"piano.dls\""), std::string::npos);
}

TEST_F(ProgramMedia, CollectionsAreLookedForInTheLastSegmentsFolderThenBesideTheProgram) {
    // Reading a segment in a subfolder moves the loader there and it stays there: programs
    // made for this format keep a collection beside their segments. One that is not there
    // is found beside the program.
    std::filesystem::create_directories(dir / "sub");
    WriteMidi(dir / "sub/Lead.mid", 1);
    ASSERT_TRUE(fixtures::WriteDls(dir / "piano.dls", {fixtures::DlsInstrument{}}, "Piano"));
    ASSERT_TRUE(fixtures::WriteDls(dir / "kit.dls", {fixtures::DlsInstrument{}}, "Kit"));
    ASSERT_TRUE(fixtures::WriteDls(dir / "sub/kit.dls", {fixtures::DlsInstrument{}}, "Other"));
    // Only kit.dls exists in both folders, and the two copies differ in name. Getting "Other"
    // proves that the segment's folder is searched first, and "Piano" that the search then falls
    // back to the program's folder.
    auto p = Load(Beam("<Segment File=\"sub/Lead.mid\" />") +
                  "<DLSList><DLS File=\"piano.dls\" /><DLS File=\"kit.dls\" /></DLSList>");
    ASSERT_EQ(Segments(*p).GetLength(), 1u);
    const CCollectionList& l = p->GetCollectionList();
    ASSERT_EQ(l.GetLength(), 2u);
    char name[80];
    l.GetHead()->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Piano");
    l.GetTail()->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Other");
    // Saved and read again, each is the one it was.
    ASSERT_TRUE(p->Save(nullptr, nullptr));
    // A fresh program reads p.xml, the file the save without a path is expected to have written.
    // The second collection must again be the one from the subfolder, not its namesake beside the
    // program.
    CProgram q;
    ASSERT_TRUE(q.InitAudio(10, 3));
    ASSERT_TRUE(q.Load((dir / "p.xml").c_str(), "p.xml"));
    ASSERT_EQ(q.GetCollectionList().GetLength(), 2u);
    q.GetCollectionList().GetTail()->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Other");
}

TEST_F(ProgramMedia, AudioPathConfigurationIsLoadedAndItsNameKept) {
    ASSERT_TRUE(fixtures::WriteTextFile(
        dir / "path.xml",
        "<AudioPathConfig Channels=\"16\"><Buffer Name=\"Main\" PChannels=\"0-15\" />"
        "</AudioPathConfig>"));
    auto p = Load("");
    EXPECT_EQ(p->GetPathConfig(), nullptr);
    // The first argument of ProgramXml takes the program's own attributes, the second its child
    // elements.
    std::string xml = ProgramXml("AudioPath=\"path.xml\"", "");
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "a.xml", xml));
    CProgram q;
    ASSERT_TRUE(q.InitAudio(10, 3));
    ASSERT_TRUE(q.Load((dir / "a.xml").c_str(), "a.xml"));
    EXPECT_NE(q.GetPathConfig(), nullptr);

    // A configuration that cannot be found does not fail the load: the pointer stays null, but the
    // name survives a save.
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "b.xml", ProgramXml("AudioPath=\"none.xml\"", "")));
    CProgram r;
    ASSERT_TRUE(r.InitAudio(10, 3));
    ASSERT_TRUE(r.Load((dir / "b.xml").c_str(), "b.xml"));
    EXPECT_EQ(r.GetPathConfig(), nullptr);
    ASSERT_TRUE(r.Save(nullptr, nullptr));
    EXPECT_NE(fixtures::ReadTextFile(dir / "b.xml").find("AudioPath=\"none.xml\""),
              std::string::npos);

    // A configuration whose tag holds tens of thousands of attributes is refused at once.
    std::string crowded = "<AudioPathConfig Channels=\"16\"";
    // The attributes are named A0 to A49999, because repeating a name would make the XML malformed
    // and the file could be refused for that instead.
    for (int i = 0; i < 50000; ++i) crowded += " A" + std::to_string(i) + "=\"1\"";
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "crowded.xml", crowded + " />"));
    ASSERT_TRUE(
        fixtures::WriteTextFile(dir / "c.xml", ProgramXml("AudioPath=\"crowded.xml\"", "")));
    CProgram c;
    ASSERT_TRUE(c.InitAudio(10, 3));
    // The program itself still loads; only its configuration is left out.
    ASSERT_TRUE(c.Load((dir / "c.xml").c_str(), "c.xml"));
    EXPECT_EQ(c.GetPathConfig(), nullptr);
}

TEST_F(ProgramMedia, DestroyingAProgramReleasesEverythingItHeld) {
    WriteMidi(dir / "a.mid", 1);
    ASSERT_TRUE(fixtures::WriteDls(dir / "piano.dls", {fixtures::DlsInstrument{}}, "Piano"));
    // The counters span the whole process, so the test compares against their values from before
    // the load instead of expecting zero.
    LONG programs = CProgram::Allocated(), audio = CAudio::Allocated(),
         segments = CSegment::Allocated(), regions = CRegion::Allocated(),
         sections = CSection::Allocated(), collections = CCollection::Allocated();
    {
        auto p = Load(Beam("<Segment File=\"a.mid\" /><Segment File=\"a.mid\" />") +
                      "<DLSList><DLS File=\"piano.dls\" /></DLSList>"
                      "<Sections><Section Name=\"A\" /></Sections>");
        // Two segments of one file are two objects.
        EXPECT_EQ(CSegment::Allocated(), segments + 2);
        EXPECT_EQ(CCollection::Allocated(), collections + 1);
        EXPECT_EQ(CAudio::Allocated(), audio + 1);
        // Clear empties a program that goes on living: segments and the audio system go at once,
        // and the program then counts as modified. The other counters are compared after the
        // program itself is destroyed.
        p->Clear();
        EXPECT_EQ(CSegment::Allocated(), segments);
        EXPECT_EQ(CAudio::Allocated(), audio);
        EXPECT_EQ(p->GetAudio(), nullptr);
        EXPECT_TRUE(p->IsModified());
    }
    EXPECT_EQ(CProgram::Allocated(), programs);
    EXPECT_EQ(CRegion::Allocated(), regions);
    EXPECT_EQ(CSection::Allocated(), sections);
    EXPECT_EQ(CCollection::Allocated(), collections);
}

// Uses 25 and 7 instead of the 10 and 3 found elsewhere in these tests, so the values read back
// must come from this call.
TEST_F(ProgramMedia, InitAudioSetsTheSynthesizersLatencyAndPeriod) {
    CProgram p;
    ASSERT_TRUE(p.InitAudio(25, 7));
    ASSERT_NE(p.GetPerformance(), nullptr);
    ComPtr<IDirectMusicAudioPath> path;
    ASSERT_TRUE(SUCCEEDED(p.GetPerformance()->GetDefaultAudioPath(path.ReleaseAndGetAddressOf())));
    ComPtr<IKsControl> control;
    // The synthesizer is reached through the port stage of the default audio path. The returned
    // code is not looked at; the null check on the control covers a failure.
    path->GetObjectInPath(0, DMUS_PATH_PORT, 0, GUID_All_Objects, 0, IID_IKsControl,
                          control.ReleaseAndGetVoidAddress());
    ASSERT_NE(control, nullptr);
    // The value starts at 0, so a property that cannot be read fails the comparisons below.
    auto get = [&](const GUID& prop) {
        KSPROPERTY ksp{prop, 0, KSPROPERTY_TYPE_GET};
        DWORD value = 0;
        ULONG returned = 0;
        control->KsProperty(&ksp, sizeof ksp, &value, sizeof value, &returned);
        return value;
    };
    EXPECT_EQ(get(GUID_DMUS_PROP_WriteLatency), 25u);
    EXPECT_EQ(get(GUID_DMUS_PROP_WritePeriod), 7u);
    EXPECT_TRUE(p.InitAudio(40, 9));  // a second call keeps the audio system it has
    EXPECT_EQ(get(GUID_DMUS_PROP_WriteLatency), 25u);
}

TEST_F(ProgramMedia, AutoSendOutReachesTheAudioSystem) {
    CProgram p;
    // No audio system exists yet, so the program alone holds the setting until one is there and a
    // file is read.
    p.SetAutoSendOut(true);
    ASSERT_TRUE(p.InitAudio(10, 3));
    EXPECT_FALSE(p.GetAudio()->GetAutoSendOut());  // a new audio system starts without it
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", ProgramXml("", "")));
    ASSERT_TRUE(p.Load((dir / "p.xml").c_str(), "p.xml"));
    EXPECT_TRUE(p.GetAudio()->GetAutoSendOut());  // reading hands it the program's setting
    // With an audio system present the setter passes the value on at once, without another load.
    p.SetAutoSendOut(false);
    EXPECT_FALSE(p.GetAudio()->GetAutoSendOut());
    EXPECT_FALSE(p.GetAutoSendOut());
}

}  // namespace
