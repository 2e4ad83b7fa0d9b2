// What a program's read asks of the disk: its media's folder is resolved and
// listed once, whatever the number of files the program names in it.
#include <gtest/gtest.h>

#include <string>

#include "document/Program.h"
#include "platform/music/files/MidiFileWriter.h"
#include "platform/music/sound/SynthPort.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/calls/FileCalls.h"

namespace {

// The path look-ups of a second read of a program naming `files` MIDI files from
// 64 segments (the first read loads the media).
long LookupsOfARead(int files) {
    fixtures::TempDir dir;
    fixtures::ProgramShape shape;
    shape.beams = 4;
    shape.regionsPerBeam = 4;
    shape.mediaFiles = files;
    for (int i = 0; i < files; ++i) {
        music::MidiFileWriter w(0);
        w.Note(0, 0, 180, 0, 60 + i % 12, 100);
        EXPECT_TRUE(SUCCEEDED(w.WriteFile(dir / fixtures::MediaFileName(shape, i))));
    }
    const std::string path = dir / "p.xml";
    EXPECT_TRUE(fixtures::WriteTextFile(path, fixtures::ShapedProgramXml(shape)));
    CProgram program;
    EXPECT_TRUE(program.InitAudio(10, 3));
    EXPECT_TRUE(program.Load(path.c_str(), "p.xml"));
    program.GetBeamList().Clear();
    program.GetSectionList().Clear();
    program.GetCollectionList().Clear();
    const long before = fixtures::CountedFileCalls();
    fixtures::WatchFileCalls();
    const bool loaded = program.Load(path.c_str(), "p.xml");
    fixtures::UnwatchFileCalls();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(program.GetSegmentCount(), 64u) << files << " files";
    return fixtures::CountedFileCalls() - before;
}

TEST(ReadFileCalls, AFolderOfMediaIsLookedUpOnceNotOncePerFile) {
    if (!fixtures::FileCallsCanBeCounted()) GTEST_SKIP() << "the sanitizer owns these calls";
    music::SoundOutputConfig output;
    output.kind = music::SoundOutputConfig::Kind::Null;
    output.soundFont = "none";
    music::SetSoundOutput(output);
    const long few = LookupsOfARead(2);
    const long many = LookupsOfARead(32);
    // Before, each file cost a realpath and a folder check: 64 more for 32 files.
    EXPECT_EQ(many, few);
    EXPECT_LE(many, 12);
    music::SetSoundOutput({});
}

}  // namespace
