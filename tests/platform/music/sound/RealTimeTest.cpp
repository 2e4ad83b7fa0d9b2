// The audio thread's rules, checked on the running code: rendering allocates
// nothing, frees nothing and takes no mutex, whatever the blocks carry (notes,
// program and bank changes, waves starting and stopping, resampled buses, effect
// chains with envelopes, a font download, a dropped bus, a fade). Buses with the
// synthesizer's reverb or chorus are left out: Debian's FluidSynth runs those in
// an OpenMP region that allocates and frees its team on every block. The call counter
// watches the rendering thread while it renders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/com/ComObject.h"
#include "platform/dmo/MediaParams.h"
#include "platform/music/sound/SoundEngine.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/fixtures/calls/CallCounter.h"
#include "tests/platform/music/sound/TestFiles.h"

namespace {

using music::CSoundEngine;
using music::Frames;
using sound_test::Ms;
using sound_test::TempPath;

// An in-place effect the way a media object does it: a parameter with an
// envelope, evaluated at every block's time, that scales the block.
class EnvelopeEffect final : public com::ComObject<IMediaObjectInPlace> {
public:
    EnvelopeEffect() : m_gain(Info()) {
        MP_ENVELOPE_SEGMENT seg{};
        seg.rtStart = Ms(100);
        seg.rtEnd = Ms(900);
        seg.valStart = 1.0f;
        seg.valEnd = 0.5f;
        seg.iCurve = MP_CURVE_LINEAR;
        m_gain.AddEnvelope(&seg, 1);
    }
    HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME start, DWORD) override {
        MP_DATA g = 1.0f;
        m_gain.Evaluate(start, &g);
        auto* s = reinterpret_cast<std::int16_t*>(data);
        for (ULONG i = 0; i < size / 2; ++i) s[i] = static_cast<std::int16_t>(s[i] * g);
        return S_OK;
    }
    HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    HRESULT GetLatency(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }
    dmo::CParamState& Gain() { return m_gain; }

private:
    static MP_PARAMINFO Info() {
        MP_PARAMINFO i{};
        i.mpType = MPT_FLOAT;
        i.mopCaps = MP_CAPS_CURVE_LINEAR;
        i.mpdMinValue = 0;
        i.mpdMaxValue = 1;
        i.mpdNeutralValue = 1;
        return i;
    }
    dmo::CParamState m_gain;
};

fixtures::DlsInstrument Sine(double hz, std::uint32_t program, bool drum = false) {
    fixtures::DlsInstrument s;
    s.frequencyHz = hz;
    s.program = program;
    s.drum = drum;
    return s;
}

TEST(RealTimeTest, RenderingAllocatesNothingAndTakesNoMutex) {
    if (!fixtures::CallsCanBeCounted()) GTEST_SKIP() << "the sanitizers replace the allocator";
    ASSERT_TRUE(os::UseSimulatedClock(0));
    CSoundEngine engine;
    ASSERT_EQ(engine.Init({}), S_OK);
    const std::string first = TempPath("first.dls"), second = TempPath("second.dls");
    ASSERT_TRUE(fixtures::WriteDls(first, {Sine(441, 0), Sine(882, 5), Sine(220.5, 0, true)}));
    ASSERT_TRUE(fixtures::WriteDls(second, {Sine(630, 0)}));
    int a = -1, b = -1;
    ASSERT_EQ(engine.Bank().LoadFile(first, &a), S_OK);
    ASSERT_EQ(engine.Bank().LoadFile(second, &b), S_OK);
    ASSERT_EQ(engine.Bank().Route(0, a), S_OK);
    ASSERT_EQ(engine.Bank().Route(5, a), S_OK);
    ASSERT_EQ(engine.Bank().Route(music::kDrumBit, a), S_OK);

    const music::BusId plain = engine.CreateBus(false);
    const music::BusId pitched = engine.CreateBus(false);
    const music::BusId third = engine.CreateBus(false);
    const music::BusId mixin = engine.CreateBus(true);
    engine.MapPChannels(0, 16, plain);
    engine.MapPChannels(16, 16, pitched);
    engine.MapPChannels(32, 16, third);  // a third bus with its own synthesizer
    auto fx = com::MakeCom<EnvelopeEffect>();
    ASSERT_EQ(engine.SetBusEffects(plain, {ComPtr<IMediaObjectInPlace>(fx.Get())}), S_OK);
    ASSERT_EQ(engine.SetBusSend(plain, mixin, -600), S_OK);
    ASSERT_EQ(engine.SetBusFrequency(pitched, 62000), S_OK);

    auto wave = std::make_shared<music::WaveData>();
    for (int i = 0; i < 22050; ++i) wave->samples.push_back(0.3f * std::sin(i * 0.05f));
    auto shortWave = std::make_shared<music::WaveData>();
    shortWave->samples.assign(300, 0.2f);

    engine.StartStream(0);
    // Everything the first second carries, queued before it renders.
    for (DWORD ch : {0u, 16u, 32u}) {
        ASSERT_TRUE(engine.SendMidi(Ms(5), ch, 0x90, 69, 100));
        ASSERT_TRUE(engine.SendMidi(Ms(5), ch + 9, 0x99, 36, 100));
        ASSERT_TRUE(engine.SendMidi(Ms(120), ch, 0xB0, 7, 90));
        ASSERT_TRUE(engine.SendMidi(Ms(130), ch, 0xE0, 0, 80));
        ASSERT_TRUE(engine.SendMidi(Ms(140), ch + 1, 0xB0, 0, 0));
        ASSERT_TRUE(engine.SendMidi(Ms(141), ch + 1, 0xC0, 5, 0));
        ASSERT_TRUE(engine.SendMidi(Ms(150), ch + 1, 0x90, 60, 90));
        ASSERT_TRUE(engine.SendPatch(Ms(160), ch + 2, 0));
        ASSERT_TRUE(engine.SendMidi(Ms(170), ch + 2, 0x90, 64, 90));
        ASSERT_TRUE(engine.SendMidi(Ms(400), ch, 0x80, 69, 0));
        ASSERT_TRUE(engine.SendMidi(Ms(410), ch + 1, 0xD0, 40, 0));
    }
    std::uint64_t voice = 0;
    ASSERT_TRUE(engine.StartWave(Ms(20), 0, wave, 0, 0, 0, &voice));
    ASSERT_TRUE(engine.StartWave(Ms(30), 17, wave, 100, -300, 700, nullptr));
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(engine.StartWave(Ms(40 + i), 33, shortWave, 0, -1200, 0, nullptr));
    ASSERT_TRUE(engine.StopWave(Ms(250), voice));
    ASSERT_EQ(engine.SetBusVolume(pitched, -1200, 20000), S_OK);

    std::vector<float> block(2 * 441);
    float peak = 0;
    auto render = [&](double untilMs) {
        while (engine.FramesRendered() < Frames(untilMs * 44.1)) {
            fixtures::WatchCalls();
            engine.Render(block.data(), 441);
            fixtures::UnwatchCalls();
            for (float v : block) peak = std::max(peak, std::fabs(v));
        }
    };
    render(300);
    // Control changes between blocks: a download that changes what sounding
    // channels play, a new chain, a bus dropped with events still waiting for it.
    ASSERT_EQ(engine.Bank().Route(0, b), S_OK);
    ASSERT_TRUE(engine.SendMidi(Ms(900), 16, 0x90, 72, 100));
    ASSERT_TRUE(engine.StartWave(Ms(950), 16, wave, 0, 0, 0, nullptr));
    render(500);
    engine.DestroyBus(pitched);
    engine.SetMasterVolume(-600);
    ASSERT_EQ(engine.SetBusEffects(third, {ComPtr<IMediaObjectInPlace>(fx.Get())}), S_OK);
    ASSERT_TRUE(engine.AllNotesOff(Ms(700)));
    render(1200);
    engine.StopStream();

    EXPECT_GT(peak, 0.05f);  // it did render sound
    const fixtures::CallCounts calls = fixtures::CountedCalls();
    EXPECT_EQ(calls.allocs, 0);
    EXPECT_EQ(calls.frees, 0);
    EXPECT_EQ(calls.locks, 0);
}

}  // namespace
