/*
 * Runs the corvel binary as a child process and checks its bundle, scramble and render commands by
 * exit code, stderr text and the files they leave. The fixture gives each test a fresh temporary
 * directory, where song/ holds the program and its media and elsewhere/ serves as a different
 * working directory. Tests write a program there, start the tool through the shell, then read the
 * results back, partly with the library's own CFileLoader and CDLSStream. The last test links the
 * commands: it bundles a program, copies program and bundle to an empty directory, and compares
 * that render with one made from the loose files.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/DLSStream.h"
#include "document/FileLoader.h"
#include "platform/music/files/MidiFileWriter.h"
#include "tests/fixtures/BundleWriter.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/WaveWriter.h"

#ifndef CORVEL_TOOL
#error "CORVEL_TOOL names the corvel binary"
#endif

namespace {

namespace fs = std::filesystem;

class BundleTool : public ::testing::Test {
protected:
    // Runs corvel in `cwd`; its exit code, with its stderr in `err`.
    int Run(const std::string& args, const std::string& cwd, std::string* err = nullptr) {
        // The cd happens in the child shell, so the test process keeps its own working directory
        // while relative paths in args resolve against cwd. Paths are single-quoted and so must
        // hold no single quote; args is left unquoted so that the shell splits it into words.
        std::string cmd = "cd '" + cwd + "' && '" + std::string(CORVEL_TOOL) + "' " + args + " >'" +
                          dir / "out.txt" + "' 2>'" + dir / "err.txt" + "'";
        int status = std::system(cmd.c_str());
        if (err) *err = fixtures::ReadTextFile(dir / "err.txt");
        // std::system returns a wait status, not an exit code: on Linux exit code 1 arrives as
        // 256, and WEXITSTATUS turns it back into 1. The -1 marks a shell that did not exit
        // normally, a value no exit code can take.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Puts one note at the start of each bar, 3072 apart: two bars give notes at 0 and 3072 and an
    // end of track at 6144. It returns void because ASSERT_TRUE needs that; a failure leaves only
    // this helper, not the calling test.
    void WriteMidi(const std::string& path, int bars) {
        music::MidiFileWriter w(0);
        for (int b = 0; b < bars; ++b) w.Note(0, b * 3072, 700, 0, 60, 100);
        w.EndOfTrack(0, bars * 3072);
        ASSERT_TRUE(SUCCEEDED(w.WriteFile(path)));
    }
    // Replaces song/p.xml with a program of one beam and one region, so a test can call it again
    // for its next case. The caller varies just the program attributes and the segment list;
    // kit.dls is listed every time.
    void WriteProgram(const std::string& attrs, const std::string& segments) {
        fixtures::WriteTextFile(
            song + "p.xml",
            fixtures::ProgramXml(attrs,
                                 "<Beams><Beam ID=\"1\"><Regions><Region Name=\"Default\">"
                                 "<Segments>" +
                                     segments +
                                     "</Segments></Region></Regions></Beam></Beams>"
                                     "<DLSList><DLS Encrypted=\"1\" File=\"kit.dls\" />"
                                     "</DLSList>"));
    }

    // Must stay declared before song and elsewhere, whose initialisers read it; members are
    // initialised in declaration order.
    fixtures::TempDir dir;
    std::string song = dir / "song/";
    std::string elsewhere = dir / "elsewhere/";

    // The directories come first because both media files are written into song/.
    void SetUp() override {
        fs::create_directories(song);
        fs::create_directories(elsewhere);
        WriteMidi(song + "a.mid", 2);
        fixtures::WriteDls(song + "kit.dls", {fixtures::DlsInstrument{}}, "Kit");
    }
};

// Running from elsewhere/ with a relative program path separates the program's directory from the
// working directory, so the test can tell which one receives the bundle.
TEST_F(BundleTool, BuildsTheBundleBesideTheProgramFromLooseFilesWhateverTheOldBundleHolds) {
    WriteProgram("UseBundle=\"1\" BundleFile=\"media\"", "<Segment File=\"a.mid\" />");
    // An old bundle that holds nothing useful: the media must not come from it.
    ASSERT_TRUE(fixtures::WriteBinaryFile(song + "media.qvb", fixtures::MakeBundle({})));
    std::string err;
    ASSERT_EQ(Run("bundle ../song/p.xml", elsewhere, &err), 0) << err;
    auto pLoader = com::MakeCom<CFileLoader>();
    pLoader->LoadFile((song + "media.qvb").c_str());
    // Exactly two items: the segment's a.mid and the listed kit.dls. An ASSERT, since the lookups
    // below mean little if the bundle did not load.
    ASSERT_EQ(pLoader->GetItemCount(), 2u);
    EXPECT_NE(pLoader->FindFileItem("a.mid"), nullptr);
    EXPECT_NE(pLoader->FindFileItem("kit.dls"), nullptr);
    EXPECT_FALSE(fs::exists(elsewhere + "media.qvb"));
}

TEST_F(BundleTool, RefusesProgramsWithoutABundleAndMediaItCannotLoad) {
    std::string err;
    // BundleFile is present here, so UseBundle="0" alone must cause the refusal.
    WriteProgram("UseBundle=\"0\" BundleFile=\"media\"", "<Segment File=\"a.mid\" />");
    EXPECT_EQ(Run("bundle p.xml", song, &err), 1);
    EXPECT_NE(err.find("UseBundle=\"1\" and a BundleFile"), std::string::npos) << err;

    // Three marker bytes stand in for an existing bundle. They must survive the failed run below,
    // which shows that a missing segment does not cost the user the old file.
    ASSERT_TRUE(fixtures::WriteBinaryFile(song + "media.qvb", {9, 9, 9}));
    WriteProgram("UseBundle=\"1\" BundleFile=\"media\"",
                 "<Segment File=\"a.mid\" /><Segment File=\"gone.mid\" />");
    EXPECT_EQ(Run("bundle p.xml", song, &err), 1);
    EXPECT_NE(err.find("cannot load gone.mid"), std::string::npos) << err;
    EXPECT_EQ(fixtures::ReadBinaryFile(song + "media.qvb"), (std::vector<std::uint8_t>{9, 9, 9}));

    // A missing argument gives 2, apart from the 1 used when the program or its media is refused.
    EXPECT_EQ(Run("bundle", song, &err), 2);
}

TEST_F(BundleTool, ScrambleMakesTheQvsFileAndUndoesIt) {
    const auto plain = fixtures::ReadBinaryFile(song + "kit.dls");
    std::string err;
    ASSERT_EQ(Run("scramble kit.dls kit.qvs", song, &err), 0) << err;
    const auto scrambled = fixtures::ReadBinaryFile(song + "kit.qvs");
    ASSERT_EQ(scrambled.size(), plain.size());
    // A DLS collection is a RIFF file, so its plain form starts with 'R'; a different first byte
    // shows the output is not a mere copy.
    EXPECT_NE(scrambled[0], 'R');
    auto expected = plain;
    // Scramble works in place on the buffer, hence the copy of plain. Comparing with it ties the
    // tool's output to the library's own transformation.
    CDLSStream::Scramble(expected.data(), expected.size());
    EXPECT_EQ(scrambled, expected);
    // Input and output are the same path, so the tool has to finish reading the file before it
    // overwrites it.
    ASSERT_EQ(Run("scramble kit.qvs kit.qvs", song, &err), 0) << err;  // in place, undone
    EXPECT_EQ(fixtures::ReadBinaryFile(song + "kit.qvs"), plain);

    fixtures::WriteTextFile(song + "notes.txt", "not a collection");
    EXPECT_EQ(Run("scramble notes.txt out.qvs", song, &err), 1);
    EXPECT_NE(err.find("neither a collection nor a scrambled one"), std::string::npos) << err;
    // A refused input must not leave even an empty output file behind.
    EXPECT_FALSE(fs::exists(song + "out.qvs"));
    EXPECT_EQ(Run("scramble missing.dls out.qvs", song, &err), 1);
    EXPECT_NE(err.find("missing.dls"), std::string::npos) << err;
}

TEST_F(BundleTool, AProgramRenderedFromItsBundleAloneSoundsAndTracesAsFromItsLooseFiles) {
    // MIDI segments (one in a folder) through a collection and a scrambled collection, a wave
    // segment and an audio path configuration.
    music::MidiFileWriter w(0);
    w.ProgramChange(0, 0, 0, 0);
    // Eight notes 768 apart, pitches 60 to 67; the last runs from 5376 to 5876 and so ends before
    // the track does at 6144.
    for (int q = 0; q < 8; ++q) w.Note(0, q * 768, 500, 0, 60 + q, 100);
    w.EndOfTrack(0, 2 * 3072);
    fs::create_directories(song + "sub");
    ASSERT_TRUE(SUCCEEDED(w.WriteFile(song + "sub/Lead.mid")));
    ASSERT_TRUE(fixtures::WriteBinaryFile(
        song + "b.wav", fixtures::WaveFileBytes({}, fixtures::Sine(441, 44100, 22050))));
    fixtures::DlsInstrument high;
    high.frequencyHz = 882;
    auto scrambled = fixtures::MakeDls({high}, "Kit");
    CDLSStream::Scramble(scrambled.data(), scrambled.size());
    ASSERT_TRUE(fixtures::WriteBinaryFile(song + "kit.qvs", scrambled));
    // Removes the plain copy from SetUp. The program below still lists kit.dls with Encrypted="1",
    // so kit.qvs is the only file left that can supply it.
    fs::remove(song + "kit.dls");
    fixtures::WriteDls(song + "inst.dls", {fixtures::DlsInstrument{}});
    fixtures::WriteTextFile(song + "path.xml",
                            "<AudioPathConfig Channels=\"128\"><Buffer Name=\"Main\" "
                            "PChannels=\"0-127\"/></AudioPathConfig>");
    // Builds one beam with a single segment. A null dls leaves out the Mix element, as for the
    // wave segment, which needs no collection.
    auto beam = [](int id, const char* attrs, const char* file, const char* dls) {
        std::string mix =
            dls ? std::string("<Mix><Channel Index=\"0\" DLS=\"") + dls + "\" Patch=\"0\" /></Mix>"
                : "";
        return "<Beam ID=\"" + std::to_string(id) + "\" " + attrs +
               "><Regions><Region Name=\"Default\"><Segments><Segment File=\"" + file + "\">" +
               mix + "</Segment></Segments></Region></Regions></Beam>";
    };
    // Beams 1 and 2 name the same file, sub/Lead.mid, once with a backslash and once in different
    // case, so both spellings must resolve from disk and from the bundle.
    const std::string children =
        "<Beams>" + beam(1, "Master=\"1\" Trigger=\"StartStop\"", "sub\\Lead.mid", "Kit") +
        beam(2, "Slave=\"1\" Trigger=\"OneShot\"", "SUB/lead.MID", "Fixture") +
        beam(4, "Slave=\"1\" Trigger=\"OneShot\"", "b.wav", nullptr) +
        "</Beams><BeamAssignments><Assign Unit=\"0\" Beam=\"0\" To=\"1\" />"
        "<Assign Unit=\"0\" Beam=\"1\" To=\"2\" /><Assign Unit=\"0\" Beam=\"2\" To=\"4\" />"
        "<Assign Unit=\"0\" Beam=\"8\" To=\"0\" /></BeamAssignments>"
        "<DLSList><DLS Encrypted=\"0\" File=\"inst.dls\" />"
        "<DLS Encrypted=\"1\" File=\"kit.dls\" /></DLSList>";
    // Both programs share these attributes and differ only in UseBundle, so a difference in output
    // can only come from where the media was read.
    const std::string attrs = "Name=\"Song\" BundleFile=\"song\" AudioPath=\"path.xml\" ";
    fixtures::WriteTextFile(song + "loose.xml",
                            fixtures::ProgramXml(attrs + "UseBundle=\"0\"", children));
    fixtures::WriteTextFile(song + "p.xml",
                            fixtures::ProgramXml(attrs + "UseBundle=\"1\"", children));
    std::string err;
    ASSERT_EQ(Run("bundle ../song/p.xml", elsewhere, &err), 0) << err;
    // Holds nothing but the program and its bundle, so path.xml, the collections and the segments
    // cannot be picked up as loose files.
    const std::string alone = dir / "alone/";
    fs::create_directories(alone);
    fs::copy_file(song + "p.xml", alone + "p.xml");
    fs::copy_file(song + "song.qvb", alone + "song.qvb");

    // The three on/off pairs end in 0, 1 and 2, the Beam numbers assigned above to beams 1, 2 and
    // 4, so each beam gets its turn.
    fixtures::WriteTextFile(dir / "script.txt",
                            "0 on 8 0 0\n500 off 8 0 0\n1000 on 8 0 1\n1500 off 8 0 1\n"
                            "2000 on 8 0 2\n2500 off 8 0 2\n");
    const std::string common = " --script ../script.txt --seconds 5";
    ASSERT_EQ(Run("render ../song/loose.xml --out ../loose.wav --trace ../loose.jsonl" + common,
                  elsewhere, &err),
              0)
        << err;
    ASSERT_EQ(Run("render ../alone/p.xml --out ../bundled.wav --trace ../bundled.jsonl" + common,
                  elsewhere, &err),
              0)
        << err;
    const auto loose = fixtures::ReadBinaryFile(dir / "loose.wav");
    // A 44-byte WAV header plus four seconds of 44100 frames at 4 bytes each, 705644 bytes, a
    // lower bound for the 5 seconds requested. It also keeps begin() + 44 below within the vector.
    ASSERT_GT(loose.size(), 44u + 4 * 44100 * 4);
    // Two silent files would compare equal too, so at least one sample byte must be non-zero.
    EXPECT_TRUE(std::any_of(loose.begin() + 44, loose.end(), [](std::uint8_t b) { return b; }));
    // Comparing inside EXPECT_TRUE keeps the sample bytes out of the failure message.
    EXPECT_TRUE(loose == fixtures::ReadBinaryFile(dir / "bundled.wav"));
    const std::string trace = fixtures::ReadTextFile(dir / "loose.jsonl");
    EXPECT_NE(trace.find("\n"), std::string::npos);
    EXPECT_EQ(fixtures::ReadTextFile(dir / "bundled.jsonl"), trace);
}

}  // namespace
