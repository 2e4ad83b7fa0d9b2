/*
 * Tests where a program gets its media from, a bundle or loose files, and how a bundle is built
 * from the loose files. The fixtures write small MIDI, wave and collection files into a temporary
 * directory, load a program that names them, and compare segment lengths, collection names or
 * bundle items with what was written. The build tests go round the full circle: load from loose
 * files, build, load again from the bundle alone, and even compare recordings of both. Working
 * directory and sound output reach beyond a single object, so the helpers here set them first or
 * put them back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/Collection.h"
#include "document/DLSStream.h"
#include "document/FileLoader.h"
#include "document/Program.h"
#include "platform/music/DMusicCollection.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/core/MessageLog.h"
#include "platform/music/core/OutputSink.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/SynthPort.h"
#include "platform/os/ClockDomain.h"
#include "tests/fixtures/BundleWriter.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/WaveWriter.h"

namespace {

namespace fs = std::filesystem;
using fixtures::ProgramXml;

// Makes a file that can be recognised by its length: one note at the start of each bar of 3072
// ticks, each a semitone higher. Two bars give 6144, so a test can tell which version of a file
// was loaded.
std::vector<std::uint8_t> MidiBytes(int bars) {
    music::MidiFileWriter w(0);
    w.ProgramChange(0, 0, 0, 0);  // a patch the program's mix can replace
    for (int b = 0; b < bars; ++b) w.Note(0, b * 3072, 700, 0, 60 + b, 100);
    // Ends the track at the bar line rather than with the last note, which stops 700 ticks into
    // its bar. The segment length is then a whole number of bars.
    w.EndOfTrack(0, bars * 3072);
    return w.Bytes();
}

// Takes a copy, because the scrambling works in place and the caller's bytes should stay as they
// are.
std::vector<std::uint8_t> Scrambled(std::vector<std::uint8_t> bytes) {
    CDLSStream::Scramble(bytes.data(), bytes.size());
    return bytes;
}

const char* const kPathConfig =
    "<AudioPathConfig Channels=\"128\"><Buffer Name=\"Main\" "
    "PChannels=\"0-127\"/></AudioPathConfig>";

// Runs in another directory for its lifetime, so nothing can be found there by accident.
class InDirectory {
public:
    // The old directory is stored in the initialiser, before the body changes it; the destructor
    // has nothing else to return to.
    explicit InDirectory(const std::string& dir) : m_old(fs::current_path()) {
        fs::create_directories(dir);
        fs::current_path(dir);
    }
    // An object declared in a test body goes before the fixture's members do, so the process has
    // left the temporary directory when the TempDir is destroyed.
    ~InDirectory() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

// Puts all the files in one region, so segment lengths come back in the order given. Names go into
// the XML unescaped and therefore must not hold quotes, ampersands or angle brackets.
std::string Segments(const std::vector<std::string>& files) {
    std::string s = "<Beams><Beam ID=\"1\"><Regions><Region Name=\"Default\"><Segments>";
    for (const std::string& f : files) s += "<Segment File=\"" + f + "\" />";
    return s + "</Segments></Region></Regions></Beam></Beams>";
}

std::string Collections(const std::vector<std::pair<std::string, bool>>& files) {
    std::string s = "<DLSList>";
    for (const auto& [f, scrambled] : files)
        s += "<DLS Encrypted=\"" + std::string(scrambled ? "1" : "0") + "\" File=\"" + f + "\" />";
    return s + "</DLSList>";
}

class ProgramBundle : public ::testing::Test {
protected:
    // Runs before any test body, so the null output is in place before the first InitAudio.
    void SetUp() override {
        music::SoundOutputConfig output;
        output.kind = music::SoundOutputConfig::Kind::Null;
        music::SetSoundOutput(output);
    }
    // Writes the program file and loads it with an audio system.
    std::unique_ptr<CProgram> Load(const std::string& path, const std::string& attrs,
                                   const std::string& children) {
        fs::create_directories(fs::path(path).parent_path());
        EXPECT_TRUE(fixtures::WriteTextFile(path, ProgramXml(attrs, children)));
        return LoadFile(path);
    }
    static std::unique_ptr<CProgram> LoadFile(const std::string& path) {
        auto p = std::make_unique<CProgram>();
        // The audio system has to be there before Load, since segments and collections are loaded
        // while the document is read. Without it they would be dropped.
        EXPECT_TRUE(p->InitAudio(10, 3));
        EXPECT_TRUE(p->Load(path.c_str(), fs::path(path).filename().c_str()));
        return p;
    }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this function only;
    // the test itself goes on.
    static void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(fixtures::WriteBinaryFile(path, bytes));
    }
    // Flattens beams, regions and segments in list order. Segments that could not be loaded are
    // not in the lists, so the size of the result tells how many were. Regions added by the reader
    // have no segments and contribute nothing.
    static std::vector<MUSIC_TIME> SegmentLengths(const CProgram& p) {
        std::vector<MUSIC_TIME> v;
        for (const CBeam* b = p.GetBeamList().GetHead(); b; b = b->GetNext())
            for (const CRegion* r = b->GetRegionList().GetHead(); r; r = r->GetNext())
                for (const CSegment* s = r->GetSegmentList().GetHead(); s; s = s->GetNext())
                    v.push_back(s->m_mtLength);
        return v;
    }
    static std::vector<std::string> CollectionNames(const CProgram& p) {
        std::vector<std::string> v;
        for (const CCollection* c = p.GetCollectionList().GetHead(); c; c = c->GetNext()) {
            char sz[MAX_PATH];
            c->GetName(sz, sizeof sz);
            DWORD dwPatch = 0;
            WCHAR wsz[64];
            // Asks for the first instrument, so a bare name in the result means that the
            // collection was really opened and has something to play. A collection that is listed
            // but empty is marked by the suffix.
            bool bPlayable = c->GetCollection() &&
                             c->GetCollection()->EnumInstrument(0, &dwPatch, wsz, 64) == S_OK;
            v.push_back(std::string(sz) + (bPlayable ? "" : " (no instruments)"));
        }
        return v;
    }
    // The names and bytes of a bundle's items, in record order.
    static std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Items(
        const std::string& path) {
        auto pLoader = com::MakeCom<CFileLoader>();
        pLoader->LoadFile(path.c_str());
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> v;
        for (DWORD i = 0; i < pLoader->GetItemCount(); ++i) {
            CFileItem* pItem = pLoader->GetItem(i);
            std::vector<std::uint8_t> bytes(pItem->GetRecord().dwLength);
            ULONG got = 0;
            pItem->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
            // Cut to the count that was read, so a short read shows as a difference in length
            // instead of being hidden by zeros.
            bytes.resize(got);
            v.emplace_back(std::string(pItem->GetName()), std::move(bytes));
        }
        return v;
    }

    fixtures::TempDir dir;
};

// Once UseBundle is set there is no fallback. All three media files lie beside the program and are
// still not used, while the same document with UseBundle 0 finds them.
TEST_F(ProgramBundle, ABundleThatCannotBeOpenedLeavesEveryMediaLoadFailing) {
    Write(dir / "a.mid", MidiBytes(1));
    fixtures::WriteDls(dir / "inst.dls", {fixtures::DlsInstrument{}});
    fixtures::WriteTextFile(dir / "path.xml", kPathConfig);
    auto p = Load(dir / "p.xml", "UseBundle=\"1\" BundleFile=\"missing\" AudioPath=\"path.xml\"",
                  Segments({"a.mid"}) + Collections({{"inst.dls", false}}));
    ASSERT_NE(p->GetFileLoader(), nullptr);
    // The program's loader is the bundle's loader itself, which is why every request for media
    // goes to the bundle. The cast makes both sides the same interface pointer.
    EXPECT_EQ(p->GetLoader(), static_cast<IDirectMusicLoader8*>(p->GetFileLoader()));
    EXPECT_TRUE(SegmentLengths(*p).empty());
    EXPECT_TRUE(p->GetCollectionList().IsEmpty());
    EXPECT_EQ(p->GetPathConfig(), nullptr);
    // Without UseBundle the same files load.
    auto q = Load(dir / "q.xml", "UseBundle=\"0\" BundleFile=\"missing\" AudioPath=\"path.xml\"",
                  Segments({"a.mid"}) + Collections({{"inst.dls", false}}));
    EXPECT_EQ(q->GetFileLoader(), nullptr);
    EXPECT_EQ(SegmentLengths(*q), std::vector<MUSIC_TIME>{3072});
    EXPECT_NE(q->GetPathConfig(), nullptr);
}

// Three kinds of name are matched here. BundleFile media finds Media.QVB without regard to case
// and with the extension added; sub\a.mid finds the item a.mid without its directory; and the
// scrambled kit.dls finds kit.qvs.
TEST_F(ProgramBundle, TheBundleIsFoundBesideTheProgramFromAnyDirectory) {
    const std::string song = dir / "song/";
    Write(song + "Media.QVB",
          fixtures::MakeBundle({{"a.mid", 4, MidiBytes(2)},
                                {"inst.dls", 2, fixtures::MakeDls({fixtures::DlsInstrument{}})},
                                {"kit.qvs", 2, Scrambled(fixtures::MakeDls({{}}, "Kit"))}}));
    fixtures::WriteTextFile(song + "p.xml",
                            ProgramXml("UseBundle=\"1\" BundleFile=\"media\"",
                                       Segments({"sub\\a.mid"}) +
                                           Collections({{"inst.dls", false}, {"kit.dls", true}})));
    // Changed only after the files are written. A search relative to the working directory would
    // now find nothing.
    InDirectory elsewhere(dir / "elsewhere");
    auto p = LoadFile(song + "p.xml");
    EXPECT_EQ(SegmentLengths(*p), std::vector<MUSIC_TIME>{2 * 3072});
    // Fixture is the name a collection gets from the fixture when none is passed.
    EXPECT_EQ(CollectionNames(*p), (std::vector<std::string>{"Fixture", "Kit"}));
}

TEST_F(ProgramBundle, ScrambledCollectionsAreReadFromTheirQvsFileOrElseUnderTheirOwnName) {
    Write(dir / "kit.qvs", Scrambled(fixtures::MakeDls({{}}, "Scrambled")));
    Write(dir / "plainqvs.qvs", fixtures::MakeDls({{}}, "PlainQvs"));
    fixtures::WriteDls(dir / "loose.dls", {{}}, "Loose");
    fixtures::WriteDls(dir / "kit.dls", {{}}, "NotThisOne");
    InDirectory elsewhere(dir / "elsewhere");
    auto p = Load(dir / "p.xml", "",
                  Collections({{"kit.dls", true},
                               {"plainqvs.dls", true},
                               {"loose.dls", true},
                               {"kit.dls", false},
                               {"none.dls", true}}));
    EXPECT_EQ(CollectionNames(*p),
              (std::vector<std::string>{"Scrambled", "PlainQvs", "Loose", "NotThisOne"}));
    const CCollection* c = p->GetCollectionList().GetHead();
    EXPECT_TRUE(c->IsEncrypted());
    // The name stays as the document gave it, although the bytes came from kit.qvs.
    EXPECT_EQ(std::u16string(c->GetFileName()), u"kit.dls");
}

// A beam of one segment in its Default region, with a mix naming a collection for channel 0.
std::string Beam(int id, const char* attrs, const std::string& file, const char* collection) {
    // A null collection leaves the Mix out altogether, as for the wave segment in LoadSong.
    std::string mix = collection ? std::string("<Mix><Channel Index=\"0\" DLS=\"") + collection +
                                       "\" Patch=\"0\" /></Mix>"
                                 : "";
    return "<Beam ID=\"" + std::to_string(id) + "\" " + attrs +
           "><Regions><Region Name=\"Default\"><Segments><Segment File=\"" + file + "\">" + mix +
           "</Segment></Segments></Region></Regions></Beam>";
}

class BundleBuild : public ProgramBundle {
protected:
    // A playable program: MIDI and wave segments, a collection, a scrambled
    // collection and an audio path configuration, loaded from its loose files.
    // Triggers 0, 1 and 2 of unit 0 play the beams of identifier 1, 2 and 4.
    std::unique_ptr<CProgram> LoadSong(const std::string& song) {
        Write(song + "sub/Lead.mid", MidiBytes(2));
        Write(song + "b.wav", fixtures::WaveFileBytes({}, fixtures::Sine(441, 44100, 22050)));
        fixtures::WriteDls(song + "inst.dls", {fixtures::DlsInstrument{}});
        fixtures::DlsInstrument kit;
        kit.frequencyHz = 882.0;
        Write(song + "kit.qvs", Scrambled(fixtures::MakeDls({kit}, "Kit")));
        // The first two beams name one file, sub/Lead.mid, with different separators and case.
        // Loading has to resolve both spellings, and a bundle has to end up with a single item for
        // them.
        std::string beams =
            "<Beams>" + Beam(1, "Master=\"1\" Trigger=\"StartStop\"", "sub\\Lead.mid", "Kit") +
            Beam(2, "Slave=\"1\" Trigger=\"OneShot\"", "SUB/lead.MID", "Fixture") +
            Beam(4, "Slave=\"1\" Trigger=\"OneShot\"", "b.wav", nullptr) + "</Beams>";
        std::string assign =
            "<BeamAssignments><Assign Unit=\"0\" Beam=\"0\" To=\"1\" />"
            "<Assign Unit=\"0\" Beam=\"1\" To=\"2\" /><Assign Unit=\"0\" Beam=\"2\" To=\"4\" />"
            "<Assign Unit=\"0\" Beam=\"8\" To=\"0\" /></BeamAssignments>";
        fixtures::WriteTextFile(song + "path.xml", kPathConfig);
        auto p = Load(song + "p.xml", "UseBundle=\"0\" BundleFile=\"song\" AudioPath=\"path.xml\"",
                      beams + assign + Collections({{"inst.dls", false}, {"kit.dls", true}}));
        // Set only after loading, so the media came from the loose files, yet the build accepts
        // the program: it refuses one without UseBundle. The change is in memory only, and the
        // document on disk still says 0.
        p->m_bUseBundle = true;
        return p;
    }
    // The song's program with UseBundle set, alone with its bundle in a fresh directory.
    std::string CopyAlone(const std::string& song, const std::string& alone) {
        // Needs a bundle built beforehand, as copying a file that does not exist throws.
        fs::create_directories(alone);
        fs::copy_file(song + "song.qvb", alone + "song.qvb");
        std::string xml = fixtures::ReadTextFile(song + "p.xml");
        // The 13 characters are exactly the length of UseBundle="0". If the document did not
        // contain them, replace would throw instead of leaving the copy unchanged.
        xml.replace(xml.find("UseBundle=\"0\""), 13, "UseBundle=\"1\"");
        fixtures::WriteTextFile(alone + "p.xml", xml);
        return alone + "p.xml";
    }
};

TEST_F(BundleBuild, ABundleBuiltFromAnyDirectoryHoldsTheLooseFilesAndLoadsAlone) {
    const std::string song = dir / "song/";
    auto p = LoadSong(song);
    // Confirms that everything loaded, since a medium missing here would also be missing from the
    // bundle and the later comparisons would prove less.
    ASSERT_EQ(SegmentLengths(*p).size(), 3u);
    ASSERT_EQ(CollectionNames(*p), (std::vector<std::string>{"Fixture", "Kit"}));
    {
        InDirectory elsewhere(dir / "elsewhere");
        std::string errors;
        ASSERT_TRUE(p->BuildBundleFile(&errors)) << errors;
    }
    auto items = Items(song + "song.qvb");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : items) {
        names.push_back(name);
        // Items carry the file name without its directory, so Lead.mid has to be mapped back to
        // its subdirectory.
        std::string source = name == "Lead.mid" ? song + "sub/Lead.mid" : song + name;
        // Byte equality also means that kit.qvs goes into the bundle still scrambled.
        EXPECT_EQ(bytes, fixtures::ReadBinaryFile(source)) << name;
    }
    // The order is the path configuration, then the segments' files in beam order, then the
    // collections. Four media references besides the path file would suggest more, but Lead.mid,
    // used twice, appears once.
    EXPECT_EQ(names,
              (std::vector<std::string>{"path.xml", "Lead.mid", "b.wav", "inst.dls", "kit.qvs"}));

    // The bundle and the program alone, read from yet another directory.
    const std::string alone = CopyAlone(song, dir / "alone/");
    InDirectory elsewhere(dir / "elsewhere");
    auto q = LoadFile(alone);
    EXPECT_EQ(SegmentLengths(*q), SegmentLengths(*p));
    EXPECT_EQ(CollectionNames(*q), CollectionNames(*p));
    EXPECT_EQ(CollectionNames(*q), (std::vector<std::string>{"Fixture", "Kit"}));
    EXPECT_NE(q->GetPathConfig(), nullptr);
}

// What one run leaves behind for comparison, kept after the program that made it is gone.
struct Performance {
    std::vector<std::string> trace;  // every message leaving the tool graphs
    std::vector<std::uint8_t> wav;
};

// Installs and activates the program on the simulated clock with no instruments
// but its collections, breaks triggers 0, 1 and 2 of unit 0 a second apart and
// records five seconds.
Performance Perform(const std::string& program, const std::string& wav) {
    // The file output and the simulated clock are set before the program exists, because its audio
    // system starts inside the block below.
    music::SoundOutputConfig out;
    out.kind = music::SoundOutputConfig::Kind::File;
    out.path = wav;
    out.soundFont = "none";
    music::SetSoundOutput(out);
    Performance result;
    EXPECT_TRUE(os::UseSimulatedClock(0));
    {
        // Declared before the program, so the log outlives the performance that reports to it.
        music::CMessageLog log;
        auto p = std::make_unique<CProgram>();
        EXPECT_TRUE(p->InitAudio(10, 3));
        EXPECT_TRUE(p->Load(program.c_str(), "p.xml"));
        EXPECT_TRUE(p->Install());
        p->Activate(false);
        music::SetMessageObserver(p->GetPerformance(), &log);
        // A thousand steps of 5 ms. Triggers 0, 1 and 2 are broken at 0, 1000 and 2000 ms and each
        // is released 500 ms later; the remaining time lets the sound go on.
        for (int ms = 0; ms < 5000; ms += 5) {
            if (ms % 1000 == 0 && ms < 3000) p->BeamOn(8, 0, ms / 1000);
            if (ms % 1000 == 500 && ms < 3000) p->BeamOff(8, 0, ms / 1000);
            // Work comes before the clock moves, so each step handles the triggers at the time
            // they were given. Nothing advances by itself on the simulated clock.
            p->DoWork();
            os::AdvanceBy(os::MsToTicks(5));
        }
        // Detached before the program is shut down, so the trace ends with the last step of the
        // loop.
        music::SetMessageObserver(p->GetPerformance(), nullptr);
        p->Deactivate(false);
        p->Uninstall();
        result.trace = log.TraceLines();
    }
    // The block has destroyed the program by now. Only then is the wall clock restored and the
    // recording read, so the file is no longer being written.
    os::UseWallClock();
    music::SetSoundOutput({});
    result.wav = fixtures::ReadBinaryFile(wav);
    return result;
}

TEST_F(BundleBuild, AProgramFromItsBundleAlonePlaysAsFromItsLooseFiles) {
    const std::string song = dir / "song/";
    ASSERT_TRUE(LoadSong(song)->BuildBundleFile());
    const std::string alone = CopyAlone(song, dir / "alone/");

    InDirectory elsewhere(dir / "elsewhere");
    Performance loose = Perform(song + "p.xml", dir / "loose.wav");
    Performance bundled = Perform(alone, dir / "bundled.wav");
    // A header of 44 bytes and 4 bytes per frame at 44100 frames a second: more than 705644 bytes
    // means over four of the five seconds were recorded. Without this check the iterators below
    // could run past the end.
    ASSERT_GT(loose.wav.size(), 44u + 4 * 4 * 44100);
    EXPECT_FALSE(loose.trace.empty());
    // Both runs follow the same simulated times, so the messages can be compared line by line.
    EXPECT_EQ(bundled.trace, loose.trace);
    // The second second holds the first note only, before the wave's trigger: an
    // instrument of the program's collections.
    const auto second = loose.wav.begin() + 44 + 4 * 44100;
    EXPECT_TRUE(std::any_of(second, second + 4 * 44100, [](std::uint8_t b) { return b; }));
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print two whole recordings.
    EXPECT_TRUE(bundled.wav == loose.wav);
}

// One way in which a build has to fail. The message is only a part of the expected error text, and
// PrintTo lets the test framework show a case by its name.
struct RefusedCase {
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::function<void(const std::string& song)> prepare;  // after loading, before building
    std::vector<std::string> segments;
    const char* message;
};

class RefusedBuilds : public BundleBuild, public ::testing::WithParamInterface<RefusedCase> {};

// Every case starts from the same files and an old bundle of three bytes, which are not a real
// bundle. A refused build has to leave those bytes alone and name the file that stopped it.
TEST_P(RefusedBuilds, NameTheFileAndKeepTheOldBundle) {
    const RefusedCase& c = GetParam();
    const std::string song = dir / "song/";
    const std::string longName(40, 'L');
    Write(song + "a.mid", MidiBytes(1));
    Write(song + "other/a.mid", MidiBytes(3));
    Write(song + longName + ".mid", MidiBytes(1));
    Write(song + "song.qvb", {1, 2, 3});
    auto p = Load(song + "p.xml", "UseBundle=\"0\" BundleFile=\"song\"", Segments(c.segments));
    // All the segments must load first, so that the failure can only come from the build.
    ASSERT_EQ(SegmentLengths(*p).size(), c.segments.size());
    p->m_bUseBundle = true;
    // Runs between loading and building, which is where the last two cases take a file away or put
    // a directory in its place.
    c.prepare(song);
    std::string errors;
    EXPECT_FALSE(p->BuildBundleFile(&errors));
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    EXPECT_EQ(fixtures::ReadBinaryFile(song + "song.qvb"), (std::vector<std::uint8_t>{1, 2, 3}));
    // Looks for names with something after song.qvb and a further dot, as a half-written bundle
    // would leave. The old bundle itself has no second dot and does not match.
    for (const auto& e : fs::directory_iterator(song))
        EXPECT_EQ(e.path().filename().string().find("song.qvb."), std::string::npos)
            << "left behind: " << e.path();
}

// The long name is 40 letters plus .mid, 44 bytes in all. The two files called a.mid differ in
// content, one bar against three, so they cannot share one item. In the last case the path still
// exists but is a directory, so testing for existence alone would not catch it.
INSTANTIATE_TEST_SUITE_P(, RefusedBuilds,
                         ::testing::Values(RefusedCase{"NameOfFortyBytes",
                                                       [](const std::string&) {},
                                                       {"a.mid", std::string(40, 'L') + ".mid"},
                                                       "LLLL.mid: a bundle item name"},
                                           RefusedCase{"TwoFilesOfOneName",
                                                       [](const std::string&) {},
                                                       {"a.mid", "other\\a.mid"},
                                                       "two different files are named a.mid"},
                                           RefusedCase{"FileGoneSinceLoading",
                                                       [](const std::string& song) {
                                                           fs::remove(song + "other/a.mid");
                                                       },
                                                       {"other/a.mid"},
                                                       "cannot read"},
                                           RefusedCase{"FileNowADirectory",
                                                       [](const std::string& song) {
                                                           fs::remove(song + "a.mid");
                                                           fs::create_directory(song + "a.mid");
                                                       },
                                                       {"a.mid"},
                                                       "a.mid"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two spellings, an absolute path and an equal copy in another directory all lead to one item.
// Only files that share a name but differ in their bytes make a build fail.
TEST_F(BundleBuild, OneFileNamedSeveralWaysIsOneItem) {
    const std::string song = dir / "song/";
    Write(song + "a.mid", MidiBytes(1));
    Write(song + "copy/a.mid", MidiBytes(1));  // the same bytes elsewhere stand in for each other
    fixtures::WriteTextFile(song + "p.xml",
                            ProgramXml("UseBundle=\"1\" BundleFile=\"song\"",
                                       Segments({"a.mid", "A.MID", song + "a.mid", "copy/a.mid"})));
    // The bundle is not there yet: the media come from the loose files.
    auto p = std::make_unique<CProgram>();
    ASSERT_TRUE(p->InitAudio(10, 3));
    // Has to come before Load, which is why LoadFile is not used. The document sets UseBundle, and
    // with no bundle to open all the media would otherwise fail to load.
    p->SetIgnoreBundle(true);
    ASSERT_TRUE(p->Load((song + "p.xml").c_str(), "p.xml"));
    ASSERT_EQ(SegmentLengths(*p).size(), 4u);
    std::string errors;
    ASSERT_TRUE(p->BuildBundleFile(&errors)) << errors;
    auto items = Items(song + "song.qvb");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, "a.mid");
}

// The program reads from a bundle while that same bundle is rebuilt from newer loose files. The
// open program must keep its old data, and a program loaded afterwards must see the new.
TEST_F(BundleBuild, RebuildingTheBundleAProgramReadsTakesLooseFilesAndKeepsTheOldOneReadable) {
    const std::string song = dir / "song/";
    auto builder = LoadSong(song);
    ASSERT_TRUE(builder->BuildBundleFile());
    std::string xml = fixtures::ReadTextFile(song + "p.xml");
    xml.replace(xml.find("UseBundle=\"0\""), 13, "UseBundle=\"1\"");
    fixtures::WriteTextFile(song + "p.xml", xml);
    auto p = LoadFile(song + "p.xml");
    // All three segments came from the bundle; the third is the wave, whose length is taken from
    // the builder and not written out.
    ASSERT_EQ(SegmentLengths(*p),
              (std::vector<MUSIC_TIME>{2 * 3072, 2 * 3072, SegmentLengths(*builder)[2]}));
    const auto oldLead = MidiBytes(2);
    // Changes only the loose file, from two bars to four, so the lengths tell which source was
    // used.
    Write(song + "sub/Lead.mid", MidiBytes(4));
    std::string errors;
    ASSERT_TRUE(p->BuildBundleFile(&errors)) << errors;
    // The program goes on reading the bundle it opened.
    CFileItem* pItem = p->GetFileLoader()->FindFileItem("lead.mid");
    ASSERT_NE(pItem, nullptr);
    // Sixteen bytes more than the old file needs, so an item with longer content would be noticed
    // instead of being cut to the expected size.
    std::vector<std::uint8_t> bytes(oldLead.size() + 16);
    ULONG got = 0;
    ASSERT_EQ(pItem->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got), S_OK);
    bytes.resize(got);
    EXPECT_EQ(bytes, oldLead);
    auto q = LoadFile(song + "p.xml");
    // Four bars of 3072 make 12288, which only the rebuilt bundle can supply.
    EXPECT_EQ(SegmentLengths(*q)[0], 4 * 3072);
    EXPECT_EQ(CollectionNames(*q), (std::vector<std::string>{"Fixture", "Kit"}));
}

// A build needs both the flag and a file name. The first program has only the name, the second
// only the flag.
TEST_F(BundleBuild, AProgramThatNamesNoBundleBuildsNone) {
    auto p = Load(dir / "p.xml", "UseBundle=\"0\" BundleFile=\"song\"", "");
    std::string errors;
    EXPECT_FALSE(p->BuildBundleFile(&errors));
    EXPECT_NE(errors.find("UseBundle and BundleFile"), std::string::npos) << errors;
    auto q = Load(dir / "q.xml", "UseBundle=\"1\"", "");
    // With no name there is no bundle to open, so the flag alone does not install the bundle's
    // loader.
    EXPECT_EQ(q->GetFileLoader(), nullptr);
    EXPECT_FALSE(q->BuildBundleFile(&errors));
    EXPECT_FALSE(fs::exists(dir / "song.qvb"));
}

TEST_F(ProgramBundle, ProcessingInstructionsAnywhereInTheFileAreSkipped) {
    Write(dir / "a.mid", MidiBytes(1));
    // Instructions stand before the root element, inside it and after it. The one within a comment
    // is plain comment text and must not end the comment or be treated as an instruction.
    const std::string text =
        "<?xml version=\"1.0\" standalone=\"no\"?>\n<!-- Program -->\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"program.xsl\"?>\n"
        "<Program Name=\"Marked\" BPM=\"3\">\n<?editor cursor=\"12\"?>\n" +
        Segments({"a.mid"}) + "<!-- <?not an instruction?> -->\n</Program>\n<?trailing?>\n";
    ASSERT_TRUE(fixtures::WriteTextFile(dir / "p.xml", text));
    auto p = LoadFile(dir / "p.xml");
    EXPECT_STREQ(p->GetName(), "Marked");
    // The BPM attribute ends up as the beats per measure. It is read from a root element that
    // follows an instruction and is itself followed by another.
    EXPECT_EQ(p->GetBeatsPerMeasure(), 3u);
    EXPECT_EQ(SegmentLengths(*p), std::vector<MUSIC_TIME>{3072});
}

}  // namespace
