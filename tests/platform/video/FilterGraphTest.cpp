// The player on real GStreamer with videos made here: headless, and under Xvfb
// inside a window of the test's own.
#include <gtest/gtest.h>

#include <memory>

#include "platform/com/ClassFactory.h"
#include "platform/os/Text.h"
#include "platform/video/FilterGraph.h"
#include "tests/fixtures/ProgramWriter.h"
#include "tests/platform/video/TestVideo.h"

namespace {

// Media times count in units of 100 ns, so ten million make one second and half a second is
// 5'000'000.
constexpr LONGLONG kSecond = 10'000'000;
constexpr LONG kWait = 10'000;  // ms: a state change on a loaded machine

// Creates a graph through the class factory and has it build itself for one file. The result of
// RenderFile is handed to phr instead of being checked here, so tests of a refused file can use
// the same helper. The graph comes back even when the render failed; a caller that passes no phr
// notices that only in its later checks.
ComPtr<IGraphBuilder> Render(const std::string& path, HRESULT* phr = nullptr) {
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                               uuidof<IGraphBuilder>(), graph.ReleaseAndGetVoidAddress()),
              S_OK);
    const HRESULT hr = graph->RenderFile(os::Utf8ToUtf16(path).c_str(), nullptr);
    if (phr) *phr = hr;
    return graph;
}

// Waits up to kWait for a pending state change, so the answer is a state the graph has reached,
// not one it is passing through. The start value -1 is none of the states, so an untouched result
// cannot pass for State_Stopped, which is 0.
OAFilterState Settled(IMediaControl* control) {
    OAFilterState fs = -1;
    EXPECT_EQ(control->GetState(kWait, &fs), S_OK);
    return fs;
}

class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testvideo::MakeVideo(m_dir / "sound.avi", {96, 64, 20, true}));
        ASSERT_TRUE(testvideo::MakeVideo(m_dir / "silent.avi", {80, 48, 20, false}));
    }
    fixtures::TempDir m_dir;
};

class HeadlessGraphTest : public FilterGraphTest {
    // As a member it is built before SetUp and lives until after the test body, so the videos are
    // made and the graph is built with DISPLAY unset.
    testvideo::NoDisplay m_noDisplay;
};

TEST_F(HeadlessGraphTest, RendersAFileAndReportsItsSizeAndLength) {
    ComPtr<IGraphBuilder> graph = Render(m_dir / "sound.avi");
    auto window = graph.As<IVideoWindow>();
    auto seeking = graph.As<IMediaSeeking>();
    LONG w = 0, h = 0, minW = 0, minH = 0;
    ASSERT_EQ(window->get_Width(&w), S_OK);
    ASSERT_EQ(window->get_Height(&h), S_OK);
    EXPECT_EQ(window->GetMinIdealImageSize(&minW, &minH), S_OK);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(96, 64));
    EXPECT_EQ(std::make_pair(minW, minH), std::make_pair(96, 64));
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // 20 frames at 10 a second are 2 s; anything from 1.85 s to 2.15 s passes, which is a frame
    // and a half either way.
    EXPECT_NEAR(static_cast<double>(duration), 2.0 * kSecond, 0.15 * kSecond);
    // The cast is unchecked and relies on CLSID_FilterGraph creating a video::CFilterGraph.
    // Without a display the picture has no native window, though its size was still known above.
    EXPECT_EQ(static_cast<video::CFilterGraph*>(graph.Get())->NativeWindow(), 0u);
}

TEST_F(HeadlessGraphTest, SoundIsSilencedAndAFileWithoutSoundHasNoVolume) {
    auto sound = Render(m_dir / "sound.avi").As<IBasicAudio>();
    // Volume runs from -10000 (silence) to 0 (full) in hundredths of a decibel, so the 1 tried
    // below is one step past the top.
    EXPECT_EQ(sound->put_Volume(-10000), S_OK);
    LONG volume = 0;
    EXPECT_EQ(sound->get_Volume(&volume), S_OK);
    EXPECT_EQ(volume, -10000);
    EXPECT_EQ(sound->put_Volume(1), E_INVALIDARG);

    HRESULT hr = E_FAIL;
    auto silent = Render(m_dir / "silent.avi", &hr);
    EXPECT_EQ(hr, S_OK);
    // Missing sound does not fail the render; it shows only when the volume is set.
    EXPECT_EQ(silent.As<IBasicAudio>()->put_Volume(-10000), E_NOTIMPL);
}

TEST_F(HeadlessGraphTest, RunsPausesAndSeeks) {
    ComPtr<IGraphBuilder> graph = Render(m_dir / "silent.avi");
    auto control = graph.As<IMediaControl>();
    auto seeking = graph.As<IMediaSeeking>();
    EXPECT_EQ(Settled(control.Get()), State_Paused);  // cued at its first picture

    // S_FALSE says the change was accepted but is not finished, which is why Settled follows
    // before the state is compared.
    EXPECT_EQ(control->Run(), S_FALSE);
    EXPECT_EQ(Settled(control.Get()), State_Running);
    LONGLONG first = 0, later = 0;
    seeking->GetCurrentPosition(&first);
    // Polls every 10 ms for about 2 s at most and stops as soon as the position has moved, so a
    // slow machine gets time and a fast one does not wait.
    for (int i = 0; i < 200 && later <= first; ++i) {
        usleep(10'000);
        seeking->GetCurrentPosition(&later);
    }
    EXPECT_GT(later, first) << "a running video moves on";

    EXPECT_EQ(control->Pause(), S_FALSE);
    LONGLONG at = kSecond / 2, stop = kSecond;
    EXPECT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_FALSE);
    // Has to be read before Settled: afterwards the seek is done and this would no longer test the
    // queued position.
    LONGLONG asked = 0;
    seeking->GetCurrentPosition(&asked);
    EXPECT_EQ(asked, at) << "a queued seek is the position until it is done";
    EXPECT_EQ(Settled(control.Get()), State_Paused);
    LONGLONG current = 0, stopNow = 0;
    ASSERT_EQ(seeking->GetPositions(&current, &stopNow), S_OK);
    // One picture lasts 0.1 s, so the seek may land a picture away from 0.5 s. The stop position
    // is only a stored number and must come back exactly.
    EXPECT_NEAR(static_cast<double>(current), static_cast<double>(at), 0.11 * kSecond);
    EXPECT_EQ(stopNow, stop);
    LONGLONG negative = -1;
    EXPECT_EQ(seeking->SetPositions(&negative, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              E_INVALIDARG);

    EXPECT_EQ(control->Stop(), S_FALSE);
    EXPECT_EQ(Settled(control.Get()), State_Stopped);
}

TEST_F(HeadlessGraphTest, AFileThatIsNoVideoIsRefused) {
    ASSERT_TRUE(fixtures::WriteTextFile(m_dir / "text.avi", "not a video at all\n"));
    // Starts as success, so the failure expected below must have come from RenderFile.
    HRESULT hr = S_OK;
    auto graph = Render(m_dir / "text.avi", &hr);
    EXPECT_EQ(hr, VFW_E_CANNOT_RENDER);
    OAFilterState fs = -1;
    // The graph stays usable after the failed render: it refuses to run, yet reports itself
    // stopped even with a wait of 0 ms.
    EXPECT_EQ(graph.As<IMediaControl>()->Run(), VFW_E_WRONG_STATE);
    EXPECT_EQ(graph.As<IMediaControl>()->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
    LONG w = 0;
    EXPECT_EQ(graph.As<IVideoWindow>()->get_Width(&w), E_NOINTERFACE);
    Render(m_dir / "missing.avi", &hr);
    EXPECT_EQ(hr, VFW_E_CANNOT_RENDER);
}

// The picture's window, made a child of one of ours on a server of our own.
class XGraphTest : public FilterGraphTest {
protected:
    void SetUp() override {
        FilterGraphTest::SetUp();
        ASSERT_TRUE(m_server.Running()) << "Xvfb did not start";
        // Made here and not as a plain member because it connects through DISPLAY, and the check
        // above must first show that the server is up.
        m_host = std::make_unique<testvideo::XHostWindow>();
        ASSERT_NE(m_host->Id(), 0u);
    }

    // The base class has already built m_dir, whose path this needs. m_host is declared after it
    // and so destroyed before it, which closes the window's connection while the server still
    // runs.
    testvideo::XServer m_server{m_dir.path()};
    std::unique_ptr<testvideo::XHostWindow> m_host;
};

TEST_F(XGraphTest, TheWindowBecomesAChildOfTheOwnerWhereItIsPut) {
    ComPtr<IGraphBuilder> graph = Render(m_dir / "sound.avi");
    const auto id = static_cast<video::CFilterGraph*>(graph.Get())->NativeWindow();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(m_host->Children().empty());

    auto window = graph.As<IVideoWindow>();
    EXPECT_EQ(window->put_MessageDrain(static_cast<OAHWND>(m_host->Id())), S_OK);
    EXPECT_EQ(window->put_Owner(static_cast<OAHWND>(m_host->Id())), S_OK);
    EXPECT_EQ(window->put_WindowStyle(WS_CHILD), S_OK);
    EXPECT_EQ(window->SetWindowPosition(10, 20, 200, 120), S_OK);
    EXPECT_EQ(window->put_Visible(1), S_OK);
    // Asked once, without polling: the calls above must have taken effect at the server by the
    // time they return.
    auto kids = m_host->Children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].id, id);
    EXPECT_EQ(kids[0].x, 10);
    EXPECT_EQ(kids[0].y, 20);
    EXPECT_EQ(kids[0].width, 200);
    EXPECT_EQ(kids[0].height, 120);
    EXPECT_TRUE(kids[0].viewable);

    // It plays in there, and leaves with its graph.
    auto control = graph.As<IMediaControl>();
    control->Run();
    EXPECT_EQ(Settled(control.Get()), State_Running);
    // Each interface pointer holds a reference to the graph, so all three must be dropped before
    // it goes and takes its window along.
    window = nullptr;
    control = nullptr;
    graph = nullptr;
    EXPECT_TRUE(m_host->Children().empty());
}

// Red as it comes back from JPEG: close to full red, little else.
bool IsRed(long pixel) {
    // The first test rejects -1, which PixelAt returns for an unreadable pixel. 0xFE0000 passes:
    // 0xFE is above 0xC0, and green and blue are 0.
    return pixel >= 0 && (pixel >> 16) > 0xC0 && ((pixel >> 8) & 0xFF) < 0x40 &&
           (pixel & 0xFF) < 0x40;
}

TEST_F(XGraphTest, ThePictureFillsTheWindow) {
    // One flat colour makes every corner predictable, and 40 frames play for 4 s, longer than the
    // 3 s of polling below.
    ASSERT_TRUE(testvideo::MakeVideo(m_dir / "red.avi", {96, 64, 40, false, "red"}));
    ComPtr<IGraphBuilder> graph = Render(m_dir / "red.avi");
    const auto id = static_cast<video::CFilterGraph*>(graph.Get())->NativeWindow();
    auto window = graph.As<IVideoWindow>();
    window->put_Owner(static_cast<OAHWND>(m_host->Id()));
    window->SetWindowPosition(0, 0, 200, 120);
    window->put_Visible(OATRUE);
    auto control = graph.As<IMediaControl>();
    control->Run();
    EXPECT_EQ(Settled(control.Get()), State_Running);
    bool filled = false;
    for (int i = 0; i < 300 && !filled; ++i) {
        usleep(10'000);
        // The corners would show bars if the aspect were kept: 96 x 64 scaled to a height of 120
        // is 180 wide, leaving 10 pixels at each side of the 200.
        filled = IsRed(m_host->PixelAt(id, 0, 0)) && IsRed(m_host->PixelAt(id, 199, 119)) &&
                 IsRed(m_host->PixelAt(id, 199, 0)) && IsRed(m_host->PixelAt(id, 0, 119));
    }
    EXPECT_TRUE(filled) << "a window larger than the picture, in another aspect, is filled";
}

TEST_F(XGraphTest, AnOwnerThatIsNoWindowIsRefused) {
    ComPtr<IGraphBuilder> graph = Render(m_dir / "silent.avi");
    auto window = graph.As<IVideoWindow>();
    EXPECT_EQ(window->put_Owner(0x7fffff0), E_INVALIDARG);
    // Starts at 1 so that the 0 below must have been written, which shows that the refused owner
    // was not kept.
    OAHWND owner = 1;
    EXPECT_EQ(window->get_Owner(&owner), S_OK);
    EXPECT_EQ(owner, 0);
}

}  // namespace
