// The capture filter on the audio thread: with the filter made through the
// registry in a buffer's chain, rendering allocates nothing, frees nothing and
// takes one lock, the filter's own short append lock, once per block. The call
// counter watches the rendering thread, the server's calls included.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/music/sound/SoundEngine.h"
#include "tests/capture/PcmtapServer.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/calls/CallCounter.h"

using music::Frames;

constexpr os::ClockTicks Ms(double ms) {
    return static_cast<os::ClockTicks>(ms * 10'000);
}

TEST(RealTimeCapture, RenderingWithTheFilterTakesOnlyItsAppendLock) {
    if (!fixtures::CallsCanBeCounted()) GTEST_SKIP() << "the sanitizers replace the allocator";
    capture_test::ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    ASSERT_TRUE(os::UseSimulatedClock(0));
    music::CSoundEngine engine;
    ASSERT_EQ(engine.Init({}), S_OK);
    fixtures::DlsInstrument sine;
    const std::string dls = registry.Dir() / "sine.dls";
    ASSERT_TRUE(fixtures::WriteDls(dls, {sine}));
    int font = -1;
    ASSERT_EQ(engine.Bank().LoadFile(dls, &font), S_OK);
    ASSERT_EQ(engine.Bank().Route(0, font), S_OK);

    // Made through the registry and typed as the engine's buffers make their effects.
    ComPtr<IPcmtap> tap = capture_test::CreateFilter(false);
    ASSERT_TRUE(tap);
    ComPtr<IMediaObjectInPlace> inPlace;
    ASSERT_EQ(tap.As(&inPlace), S_OK);
    const music::BusId bus = engine.CreateBus(false);
    engine.MapPChannels(0, 16, bus);
    ASSERT_EQ(engine.SetBusEffects(bus, {inPlace}), S_OK);
    ASSERT_EQ(tap->StartCapture(), S_OK);

    engine.StartStream(0);
    ASSERT_TRUE(engine.SendMidi(Ms(5), 0, 0x90, 69, 100));
    ASSERT_TRUE(engine.SendMidi(Ms(400), 0, 0x80, 69, 0));
    std::vector<float> block(2 * music::kBlockFrames);
    std::vector<SHORT> drained(10000);
    long blocks = 0, captured = 0;
    float peak = 0;
    while (engine.FramesRendered() < Frames(44100 / 2)) {
        fixtures::WatchCalls();
        engine.Render(block.data(), music::kBlockFrames);
        fixtures::UnwatchCalls();
        ++blocks;
        for (float v : block) peak = std::max(peak, std::fabs(v));
        // The recorder's side, off the audio thread.
        DWORD n = 0;
        tap->ReadSamples(drained.data(), 10000, &n);
        captured += n;
    }
    engine.StopStream();

    EXPECT_GT(peak, 0.01f);  // it did render sound through the filter
    EXPECT_EQ(captured, blocks * music::kBlockFrames * 2);
    const fixtures::CallCounts calls = fixtures::CountedCalls();
    EXPECT_EQ(calls.allocs, 0);
    EXPECT_EQ(calls.frees, 0);
    EXPECT_EQ(calls.locks, blocks);       // one append per block
    EXPECT_EQ(calls.distinctMutexes, 1);  // and always the same lock
}
