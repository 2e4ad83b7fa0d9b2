// The host's video operations, through MProgram, with the video placed in a
// window of the test's own on a server of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "include/QV_BackEnd.h"
#include "platform/os/DebugTrace.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/platform/video/TestVideo.h"

namespace {

// Runs the video calls of MProgram against a private X server and checks which child windows the
// host's window then has. SetUp makes a clip and a program that names it, loads the program and
// only then redirects the debug trace, so m_trace holds what the tests' own calls write. Member
// order matters: the server uses the folder and the window lives on the server, so they are built
// in that order and destroyed in reverse, after the program.
class HostVideo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_server.Running()) << "Xvfb did not start";
        ASSERT_NE(m_host.Id(), 0u);
        ASSERT_TRUE(testvideo::MakeVideo(m_dir / "clip.avi", {96, 64, 20, false}));
        ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "p.xml",
                                            fixtures::ProgramXml("VideoFile=\"clip.avi\"", "")));
        ASSERT_TRUE(m_program.Load(Utf16(m_dir / "p.xml"), u"p.xml"));
        m_oldSink = os::SetDebugTraceSink([this](std::string_view t) { m_trace += t; });
    }
    void TearDown() override { os::SetDebugTraceSink(m_oldSink); }
    // Widens byte by byte, which is correct for ASCII paths only.
    static std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    fixtures::TempDir m_dir;
    testvideo::XServer m_server{m_dir.path()};
    testvideo::XHostWindow m_host;
    QV_BackEnd::MProgram m_program;
    os::DebugTraceSink m_oldSink;
    std::string m_trace;
};

TEST_F(HostVideo, WithoutAnOpenVideoTheWindowCallsDoNothing) {
    EXPECT_TRUE(m_program.HasVideo());
    // Naming a file is enough for HasVideo, but the preferred size stays at the 150 by 100
    // fallback, and the minimum at 0, until the video is opened.
    EXPECT_EQ(m_program.GetPreferredVideoWidth(), 150);
    EXPECT_EQ(m_program.GetPreferredVideoHeight(), 100);
    EXPECT_EQ(m_program.GetMinVideoSizeWidth(), 0);
    EXPECT_EQ(m_program.GetMinVideoSizeHeight(), 0);
    m_program.SetVideoOwner(static_cast<uint32_t>(m_host.Id()), 320, 240);
    m_program.ResizeVideo(100, 100);
    m_program.RefreshVideo();
    EXPECT_FALSE(m_program.VideoPlaying());
    EXPECT_EQ(m_trace, "SetVideoOwner.....");
    EXPECT_TRUE(m_host.Children().empty());
}

TEST_F(HostVideo, TheVideoWindowBecomesAChildOfTheHostsWindow) {
    m_program.ActivateVideo();
    EXPECT_EQ(m_program.GetPreferredVideoWidth(), 96);
    EXPECT_EQ(m_program.GetPreferredVideoHeight(), 64);
    EXPECT_EQ(m_program.GetMinVideoSizeWidth(), 96);
    EXPECT_EQ(m_program.GetMinVideoSizeHeight(), 64);

    m_program.SetVideoOwner(static_cast<uint32_t>(m_host.Id()), 320, 240);
    EXPECT_EQ(m_trace, "SetVideoOwner.....");
    // The list shows the windows as they are at the call, so it is fetched again after each
    // change.
    auto kids = m_host.Children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].x, 0);
    EXPECT_EQ(kids[0].y, 0);
    EXPECT_EQ(kids[0].width, 320);
    EXPECT_EQ(kids[0].height, 240);
    EXPECT_TRUE(kids[0].viewable);

    m_program.ResizeVideo(200, 150);
    kids = m_host.Children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].width, 200);
    EXPECT_EQ(kids[0].height, 150);
    m_program.RefreshVideo();

    m_program.DeactivateVideo();
    // Closing the video takes the child window away and puts the sizes back to the fallback.
    EXPECT_TRUE(m_host.Children().empty());
    EXPECT_EQ(m_program.GetPreferredVideoWidth(), 150);
    EXPECT_EQ(m_program.GetMinVideoSizeWidth(), 0);
}

TEST_F(HostVideo, TheEncryptedFlagIsTheHosts) {
    EXPECT_FALSE(m_program.VideoEncrypted());
    // The flag can be changed while the video is closed; it starts false here because the
    // program's XML does not set it.
    m_program.SetVideoEncrypted(true);
    EXPECT_TRUE(m_program.VideoEncrypted());
}

}  // namespace
