// A program's companion video on real GStreamer, with videos made here: opening
// and closing, the scrambled copy, cueing, and the song's calls.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/Program.h"
#include "platform/os/DebugTrace.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/platform/video/TestVideo.h"

namespace {

// Checks a program's video by asking the media graph itself for its state and position after each
// call. A test writes a program file, loads it, opens the video with ActivateVideo or
// Activate(true), and then drives it directly or through the song. State changes and seeks finish
// later than the calls that ask for them, so the helpers wait for the graph to settle before they
// compare. Positions are in units of 100 ns, so 0.5 s is 5,000,000, and are compared with a
// tolerance.
constexpr LONGLONG kSecond = 10'000'000;
constexpr LONG kWait = 10'000;  // ms: a state change on a loaded machine

// Names that start with a dot are skipped, which drops "." and ".." too. A folder that cannot be
// opened gives an empty list.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Runs with TMPDIR in the test's own folder, so leftovers can be counted.
class ProgramVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(Temp().c_str(), 0700), 0);
        // Whether the variable was set is kept apart from its value, so that TearDown can unset it
        // again instead of leaving it empty.
        if (const char* old = std::getenv("TMPDIR")) m_oldTmp = old, m_hadTmp = true;
        setenv("TMPDIR", Temp().c_str(), 1);
        ASSERT_TRUE(testvideo::MakeVideo(m_dir / "clip.avi", {96, 64, 20, true}));
    }
    void TearDown() override {
        // The program goes first, so that whatever it still has open is closed while TMPDIR and
        // the test's folder are in place.
        m_program.reset();
        if (m_hadTmp)
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Ends in a slash, so it serves both as a folder and as the exact prefix of the path of a copy
    // made in it.
    std::string Temp() const { return m_dir / "tmp/"; }

    // Writes p.xml anew and replaces the program held before, so a reference from an earlier call
    // is dead after this one. The result refers to an object that the fixture owns.
    CProgram& Load(const std::string& attributes) {
        EXPECT_TRUE(fixtures::WriteTextFile(m_dir / "p.xml", fixtures::ProgramXml(attributes, "")));
        m_program = std::make_unique<CProgram>();
        EXPECT_TRUE(m_program->Load((m_dir / "p.xml").c_str(), "p.xml"));
        return *m_program;
    }
    // The state once the graph has done what it was asked.
    static OAFilterState Settled(CProgram& p) {
        // No graph state has the value -1, so a GetState that leaves the variable alone fails the
        // caller's comparison.
        OAFilterState fs = -1;
        EXPECT_EQ(p.GetMediaControl()->GetState(kWait, &fs), S_OK);
        return fs;
    }
    static LONGLONG Position(CProgram& p) {
        // A seek may still be under way; without this wait the old position could be read.
        Settled(p);
        LONGLONG current = -1;
        EXPECT_EQ(p.GetMediaSeeking()->GetCurrentPosition(&current), S_OK);
        return current;
    }

    fixtures::TempDir m_dir;
    testvideo::NoDisplay m_noDisplay;
    std::unique_ptr<CProgram> m_program;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(ProgramVideo, WithoutAVideoFileNothingOpens) {
    CProgram& p = Load("");
    EXPECT_FALSE(p.HasVideo());
    EXPECT_FALSE(p.ActivateVideo());
    EXPECT_EQ(p.VideoPreferredWidth(), 150);
    EXPECT_EQ(p.VideoPreferredHeight(), 100);
    EXPECT_EQ(p.GetVideoWindow(), nullptr);
    // The song's calls find nothing to do.
    p.StartVideo();
    p.StopVideo();
    p.RefreshVideo();
    p.PreRoll();
    EXPECT_FALSE(p.VideoPlaying());
}

TEST_F(ProgramVideo, PreferredSizeIsTheVideosWhileItIsOpen) {
    CProgram& p = Load("VideoFile=\"clip.avi\"");
    EXPECT_TRUE(p.HasVideo());
    // The file is named but not yet open, so the fallback width is still given.
    EXPECT_EQ(p.VideoPreferredWidth(), 150);
    ASSERT_TRUE(p.ActivateVideo());
    EXPECT_EQ(p.VideoPreferredWidth(), 96);
    EXPECT_EQ(p.VideoPreferredHeight(), 64);
    ASSERT_TRUE(p.ActivateVideo()) << "a second activation opens the file again";
    EXPECT_NE(p.GetMediaControl(), nullptr);
    EXPECT_EQ(p.VideoPreferredWidth(), 96);
    p.DeactivateVideo();
    EXPECT_EQ(p.GetMediaControl(), nullptr);
    EXPECT_EQ(p.VideoPreferredWidth(), 150);
    EXPECT_EQ(p.VideoPreferredHeight(), 100);
}

TEST_F(ProgramVideo, ActivationsVideoFlagOpensAndClosesIt) {
    CProgram& p = Load("VideoFile=\"clip.avi\"");
    p.Activate(false);
    EXPECT_EQ(p.GetMediaControl(), nullptr);
    p.Deactivate(false);
    p.Activate(true);
    EXPECT_NE(p.GetMediaControl(), nullptr);
    EXPECT_EQ(p.VideoPreferredWidth(), 96);
    EXPECT_FALSE(p.VideoPlaying()) << "the automatic start press does not run it";
    p.Deactivate(false);
    EXPECT_NE(p.GetMediaControl(), nullptr) << "without the flag the video stays";
    // This activation does not open the video, yet Deactivate(true) closes it: the flag given to
    // Deactivate decides, not the one given to Activate before it.
    p.Activate(false);
    p.Deactivate(true);
    EXPECT_EQ(p.GetMediaControl(), nullptr);
    EXPECT_EQ(p.VideoPreferredWidth(), 150);
}

TEST_F(ProgramVideo, AVideoWithoutSoundOpens) {
    // The last field is false here and true for clip.avi: this clip has no sound track, and
    // opening must not depend on one.
    ASSERT_TRUE(testvideo::MakeVideo(m_dir / "mute.avi", {80, 48, 20, false}));
    CProgram& p = Load("VideoFile=\"mute.avi\"");
    EXPECT_TRUE(p.ActivateVideo());
    EXPECT_EQ(p.VideoPreferredWidth(), 80);
}

TEST_F(ProgramVideo, PlaysWhenStartedAndWaitsAtItsStartWhenStopped) {
    CProgram& p = Load("VideoFile=\"clip.avi\" VideoStart=\"0.5\"");
    ASSERT_TRUE(p.ActivateVideo());
    EXPECT_FALSE(p.VideoPlaying());
    p.StartVideo();
    // Asked before any wait, so VideoPlaying has to be true as soon as StartVideo returns, even if
    // the graph is still on its way to running.
    EXPECT_TRUE(p.VideoPlaying());
    EXPECT_EQ(Settled(p), State_Running);
    p.StopVideo();
    EXPECT_FALSE(p.VideoPlaying()) << "paused";
    EXPECT_EQ(Settled(p), State_Paused);
    // StopVideo also goes back to VideoStart. The range is 3,900,000 to 6,100,000, so a video
    // rewound to 0 fails as well.
    EXPECT_NEAR(static_cast<double>(Position(p)), 0.5 * kSecond, 0.11 * kSecond);
}

TEST_F(ProgramVideo, StartVideoDuringAnAutomaticPressDoesNothing) {
    CProgram& p = Load("VideoFile=\"clip.avi\"");
    ASSERT_TRUE(p.ActivateVideo());
    // Set by hand to stand for the press that activation makes. Once it is cleared, the same
    // StartVideo call runs the video, which shows that the flag alone held it back.
    p.m_bAutoPlaying = true;
    p.StartVideo();
    EXPECT_FALSE(p.VideoPlaying());
    EXPECT_EQ(Settled(p), State_Paused);
    p.m_bAutoPlaying = false;
    p.StartVideo();
    EXPECT_EQ(Settled(p), State_Running);
}

TEST_F(ProgramVideo, RefreshKeepsThePosition) {
    CProgram& p = Load("VideoFile=\"clip.avi\" VideoStart=\"1.2\"");
    ASSERT_TRUE(p.ActivateVideo());
    p.PreRoll();
    p.RefreshVideo();  // before the cue is done: it must not undo it
    EXPECT_NEAR(static_cast<double>(Position(p)), 1.2 * kSecond, 0.11 * kSecond);
    LONGLONG stop = 0, duration = 0;
    p.GetMediaSeeking()->GetStopPosition(&stop);
    p.GetMediaSeeking()->GetDuration(&duration);
    // Neither the cue nor the refresh may move the stop position, or the video would end early.
    EXPECT_EQ(stop, duration);
}

// A start time in seconds and the place where the cue must land; the two differ where the start
// lies outside the video.
struct StartCase {
    const char* name;
    float start;
    double expectSeconds;  // < 0: the video's end
};

// Found by GoogleTest through the argument's namespace. Without it a failure would print the raw
// bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one from ProgramVideo.
class PreRollStart : public ProgramVideo, public ::testing::WithParamInterface<StartCase> {};

TEST_P(PreRollStart, IsClampedToTheVideo) {
    CProgram& p = Load("VideoFile=\"clip.avi\"");
    ASSERT_TRUE(p.ActivateVideo());
    // Away from the start first, so a cue that is not made shows.
    LONGLONG away = kSecond, none = 0;
    p.GetMediaSeeking()->SetPositions(&away, AM_SEEKING_AbsolutePositioning, &none,
                                      AM_SEEKING_NoPositioning);
    // Called for its wait alone: the move to 1 s must be finished before the cue is asked for, so
    // that the two seeks do not overlap.
    Position(p);
    // Changed after the video was opened, so PreRoll has to read the field at the time of the
    // call. Setting it directly also allows values such as NaN.
    p.m_fVideoStart = GetParam().start;
    p.PreRoll();
    LONGLONG current = 0, stop = 0, duration = 0;
    Settled(p);
    ASSERT_EQ(p.GetMediaSeeking()->GetPositions(&current, &stop), S_OK);
    p.GetMediaSeeking()->GetDuration(&duration);
    // The end is taken from the graph and not from a fixed number, because the length of the
    // encoded clip is the graph's to tell.
    const double expect = GetParam().expectSeconds < 0 ? static_cast<double>(duration)
                                                       : GetParam().expectSeconds * kSecond;
    EXPECT_NEAR(static_cast<double>(current), expect, 0.11 * kSecond);
    EXPECT_EQ(stop, duration);
}

// The values reach each side of the clamp. 1e9 s is 1e16 units, which fits in 64 bits but lies
// past the end; infinity fits in no integer, so it must be limited before it is converted. NaN is
// false in every ordered comparison, so a plain pair of limits can let it through; it has to end
// at 0.
INSTANTIATE_TEST_SUITE_P(
    Starts, PreRollStart,
    ::testing::Values(StartCase{"Inside", 0.5f, 0.5}, StartCase{"Zero", 0.0f, 0.0},
                      StartCase{"Negative", -3.0f, 0.0},
                      StartCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0.0},
                      StartCase{"PastTheEnd", 1e9f, -1.0},
                      StartCase{"Infinite", std::numeric_limits<float>::infinity(), -1.0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// --- the song's video steps ---------------------------------------------------

// Two sections of one bar each: A, then B, then the song wraps to A.
constexpr const char* kSections =
    "<Sections><Section Name=\"A\" Start=\"0\" Length=\"3072\" Volume=\"0\" />"
    "<Section Name=\"B\" Start=\"3072\" Length=\"3072\" Volume=\"0\" /></Sections>";

// Adds a two-section song to the video, so that the song's own calls start, stop and cue it.
// LoadSong opens the video before it redirects the trace, so m_trace starts empty for the test's
// steps.
class SongVideo : public ProgramVideo {
protected:
    CProgram& LoadSong() {
        EXPECT_TRUE(fixtures::WriteTextFile(
            m_dir / "p.xml",
            fixtures::ProgramXml("VideoFile=\"clip.avi\" VideoStart=\"0.5\"", kSections)));
        m_program = std::make_unique<CProgram>();
        EXPECT_TRUE(m_program->Load((m_dir / "p.xml").c_str(), "p.xml"));
        EXPECT_TRUE(m_program->ActivateVideo());
        m_oldSink = os::SetDebugTraceSink([this](std::string_view t) { m_trace += t; });
        return *m_program;
    }
    void TearDown() override {
        // The sink writes to m_trace of this fixture, so it is taken out before the base class
        // destroys the program.
        os::SetDebugTraceSink(m_oldSink);
        ProgramVideo::TearDown();
    }
    // Waits at the start once the cue is done.
    void ExpectCued(CProgram& p) {
        EXPECT_EQ(Settled(p), State_Paused);
        EXPECT_NEAR(static_cast<double>(Position(p)), 0.5 * kSecond, 0.11 * kSecond);
    }

    os::DebugTraceSink m_oldSink;
    std::string m_trace;
};

TEST_F(SongVideo, StartRunsItAndStopPausesAndCuesIt) {
    CProgram& p = LoadSong();
    EXPECT_TRUE(p.StartSong(0, 0));
    EXPECT_TRUE(p.VideoPlaying());
    EXPECT_EQ(Settled(p), State_Running);
    EXPECT_TRUE(p.StopSong(100));
    EXPECT_FALSE(p.VideoPlaying());
    ExpectCued(p);
}

TEST_F(SongVideo, AStartDuringTheAutomaticPressLeavesItWaiting) {
    CProgram& p = LoadSong();
    p.m_bAutoPlaying = true;
    p.StartSong(0, 0);
    // A song started during the automatic press obeys the same flag as a direct StartVideo.
    EXPECT_FALSE(p.VideoPlaying());
    EXPECT_EQ(Settled(p), State_Paused);
}

TEST_F(SongVideo, TheWrapCuesItAndRunsItAgain) {
    CProgram& p = LoadSong();
    p.StartSong(0, 0);
    // Let it play past its start, so the cue shows.
    LONGLONG away = kSecond + kSecond / 2, none = 0;
    // Moves to 1.5 s and leaves the stop position alone. That is well past the start at 0.5 s, so
    // a wrap without a cue would show a position above 1 s.
    p.GetMediaSeeking()->SetPositions(&away, AM_SEEKING_AbsolutePositioning, &none,
                                      AM_SEEKING_NoPositioning);
    EXPECT_GE(Position(p), kSecond);
    EXPECT_TRUE(p.AdvanceSong(3072));  // A -> B: the video goes on
    // Going on to the next section must not cue the video; the trace would show it.
    EXPECT_EQ(m_trace, "");
    EXPECT_GE(Position(p), kSecond);
    // 6144 is the end of B, two sections of 3072. The trace is compared as a whole, so exactly one
    // cue may have been made since the song was loaded.
    EXPECT_TRUE(p.AdvanceSong(6144));  // B -> A: the song wraps
    EXPECT_EQ(m_trace, "AdvanceSong, restart --> preroll\n");
    EXPECT_EQ(Settled(p), State_Running);
    const LONGLONG at = Position(p);
    // The video is running again and moves on while it is asked, so the range is uneven: from 0.4
    // s, a little before the start, up to 1 s.
    EXPECT_GE(at, kSecond / 2 - kSecond / 10);
    EXPECT_LT(at, kSecond) << "running again from its start";
}

TEST_F(SongVideo, StopAllBeamsPausesAndCuesIt) {
    CProgram& p = LoadSong();
    p.StartSong(0, 0);
    EXPECT_EQ(Settled(p), State_Running);
    // No StopSong comes before this: stopping the beams has to pause and cue the video by itself.
    p.StopAllBeams();
    ExpectCued(p);
}

// --- scrambled videos --------------------------------------------------------

class ScrambledVideo : public ProgramVideo {
protected:
    // The video as `corvel munge-video` stores it.
    void Munge(const std::string& in, const std::string& out) {
        // The single quotes keep spaces in the paths together for the shell. A failed ASSERT
        // leaves only this helper, and the test that called it goes on.
        const std::string cmd =
            std::string(CORVEL_TOOL) + " munge-video '" + in + "' '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
};

TEST_F(ScrambledVideo, PlaysFromAPrivateRestoredCopyThatCloseDeletes) {
    Munge(m_dir / "clip.avi", m_dir / "stored.avi");
    const std::string original = fixtures::ReadTextFile(m_dir / "clip.avi");
    // If the stored file were equal to the original, the comparison with the restored copy would
    // prove nothing.
    ASSERT_NE(fixtures::ReadTextFile(m_dir / "stored.avi"), original);

    CProgram& p = Load("VideoFile=\"stored.avi\" VideoEncrypted=\"1\"");
    EXPECT_TRUE(p.VideoEncrypted());
    ASSERT_TRUE(p.ActivateVideo());
    EXPECT_EQ(p.VideoPreferredWidth(), 96);
    // Kept as a string of its own, because closing the video empties the program's field.
    const std::string copy = p.m_szVideoTempFile;
    ASSERT_EQ(copy.rfind(Temp(), 0), 0u) << copy;
    EXPECT_EQ(copy.substr(copy.size() - 4), ".avi");
    EXPECT_EQ(fixtures::ReadTextFile(copy), original) << "restored byte for byte";
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_TRUE(p.ActivateVideo());
    EXPECT_EQ(Entries(Temp()).size(), 1u) << "the first copy went with the first graph";
    p.DeactivateVideo();
    EXPECT_TRUE(Entries(Temp()).empty());
    EXPECT_EQ(p.m_szVideoTempFile[0], '\0');
}

TEST_F(ScrambledVideo, ANameWithoutExtensionInAFolderWithADotPlays) {
    ASSERT_EQ(mkdir((m_dir / "clips.v2").c_str(), 0700), 0);
    // The only dot is in the folder's name. Taking the text after the last dot of the whole path
    // as an extension would put "v2/intro" into the copy's name.
    Munge(m_dir / "clip.avi", m_dir / "clips.v2/intro");
    CProgram& p = Load("VideoFile=\"clips.v2\\intro\" VideoEncrypted=\"1\"");
    ASSERT_TRUE(p.ActivateVideo());
    const std::string copy = p.m_szVideoTempFile;
    // The search starts behind the temporary folder's path, so a dot in that path does not count.
    EXPECT_EQ(copy.find('.', Temp().size()), std::string::npos) << copy;
    p.DeactivateVideo();
    EXPECT_TRUE(Entries(Temp()).empty());
}

TEST_F(ScrambledVideo, WithoutItsCopyAScrambledVideoDoesNotOpen) {
    Munge(m_dir / "clip.avi", m_dir / "stored.avi");
    // A temporary folder so deep that no copy's name fits.
    std::string deep = Temp();
    // Adds 41 characters a round and makes each level at once, since mkdir creates only the last
    // part of a path.
    while (deep.size() < MAX_PATH) {
        deep += std::string(40, 'd') + "/";
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    setenv("TMPDIR", deep.c_str(), 1);
    CProgram& p = Load("VideoFile=\"stored.avi\" VideoEncrypted=\"1\"");
    EXPECT_FALSE(p.ActivateVideo()) << "the stored file is not played as it is";
    EXPECT_EQ(p.GetMediaControl(), nullptr);
    EXPECT_TRUE(Entries(deep).empty());
}

TEST_F(ScrambledVideo, AFailedRenderLeavesNoCopy) {
    // Copying these bytes can succeed, but they are no video, so opening fails at a point where a
    // copy may already exist and has to be removed.
    ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "junk.avi", std::string(5000, 'j')));
    CProgram& p = Load("VideoFile=\"junk.avi\" VideoEncrypted=\"1\"");
    EXPECT_FALSE(p.ActivateVideo());
    EXPECT_EQ(p.GetMediaControl(), nullptr);
    EXPECT_EQ(p.VideoPreferredWidth(), 150);
    EXPECT_TRUE(Entries(Temp()).empty());
}

}  // namespace
