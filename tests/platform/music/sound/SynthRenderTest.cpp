// Renders through the synthesizer and mixer on the simulated clock and checks
// the samples: when notes sound, how loud, at what pitch, through which chain.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "platform/com/ComObject.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/SoundEngine.h"
#include "platform/os/DebugTrace.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/platform/music/sound/SignalAnalysis.h"
#include "tests/platform/music/sound/TestFiles.h"

namespace {

using music::CMemorySink;
using music::CSoundEngine;
using music::Frames;
using namespace sound_test;

// Drives the sound engine end to end: a test loads generated DLS fonts or builds waves, routes
// patches, queues time-stamped events on performance channels, then advances the simulated clock
// and reads what the sink captured. Pitch doubles as a label: instruments differ in frequency
// (441, 882 or 630 Hz), so the frequency measured in a window tells which instrument played there.
// Captured samples are interleaved stereo, so frame f sits at index 2 * f (left) and 2 * f + 1
// (right). Windows are chosen to fall inside one note or inside an expected silence; moving an
// event means moving its window too.
constexpr double kRate = 44100.0;
// The name given here is what FontStoreTest reads back from the loaded font. The bank stays at the
// fixture's default; a test that needs another bank sets bankMsb on the result.
fixtures::DlsInstrument Sine(double hz, std::uint32_t program, bool drum = false) {
    fixtures::DlsInstrument s;
    s.frequencyHz = hz;
    s.program = program;
    s.drum = drum;
    s.name = drum ? "Drum" : "Sine";
    return s;
}

class SynthRenderTest : public ::testing::Test {
protected:
    // The clock is reset to 0 before the engine is set up, so a test that starts its sink at once
    // can turn a time into a frame number as seconds * kRate. PChannels 0 to 255 all go to m_bus;
    // tests that need a second bus remap a range or use 256 and up.
    void SetUp() override {
        ASSERT_TRUE(os::UseSimulatedClock(0));
        ASSERT_EQ(m_engine.Init({}), S_OK);
        m_bus = m_engine.CreateBus(false);
        m_engine.MapPChannels(0, 256, m_bus);
    }
    // Covers a test that leaves early through an ASSERT with the stream still running. After a
    // normal Run this is a second Stop, which the sink has to accept.
    void TearDown() override { m_sink.Stop(); }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
    // failed write or load marks the test failed, but the test goes on with whatever id holds,
    // starting from -1.
    int LoadDls(const std::string& name, const std::vector<fixtures::DlsInstrument>& specs) {
        const std::string path = TempPath(name);
        EXPECT_TRUE(fixtures::WriteDls(path, specs));
        int id = -1;
        EXPECT_EQ(m_engine.Bank().LoadFile(path, &id), S_OK);
        return id;
    }

    // Renders `ms` milliseconds from the stream start at time 0.
    const std::vector<float>& Run(double ms) {
        // The argument is an absolute time, not a length: after AdvanceTo(Ms(250)), Run(700)
        // renders 450 ms more, and the samples still begin at the stream start. The sink is
        // stopped before the samples are read, so they no longer grow under the caller.
        os::AdvanceTo(Ms(ms));
        m_sink.Stop();
        return m_sink.Samples();
    }

    CSoundEngine m_engine;
    // Declared after the engine, so it is destroyed first, while the engine it was started on
    // still exists. The size is 176400 frames, four seconds at kRate; the longest run in these
    // tests is three.
    CMemorySink m_sink{static_cast<Frames>(kRate * 4)};
    music::BusId m_bus = music::kNoBus;
};

TEST_F(SynthRenderTest, NoteSoundsWithinOneBlockOfItsTimeAtTheSamplePitch) {
    const int font = LoadDls("one.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // A time that is not a whole number of milliseconds: 0.3007 * 44100 = 13260.87, so the
    // expected onset is frame 13261.
    const os::ClockTicks noteTime = Ms(300.7);
    ASSERT_TRUE(m_engine.SendMidi(noteTime, 0, 0x90, 69, 100));
    const auto& out = Run(900);
    const Frames expected = std::llround(0.3007 * kRate);
    const Frames onset = Onset(out);
    ASSERT_GE(onset, 0);
    // The difference is taken without its sign, so the note may begin up to one block early or
    // late.
    EXPECT_LE(std::llabs(onset - expected), music::kBlockFrames) << "onset " << onset;
    // Skips 2000 frames to get past the attack, then measures 18000 frames. At 441 Hz a cycle is
    // 100 frames, so the window holds about 180 cycles.
    const double hz = DominantFrequency(Left(out, expected + 2000, expected + 20000), kRate);
    EXPECT_NEAR(hz, 441.0, 441.0 * 0.005);
}

// A system-exclusive message reaches the synthesizer: a GM reset undoes the
// program chosen before it.
TEST_F(SynthRenderTest, AGmResetSentAsSystemExclusiveResetsTheProgram) {
    // Program 5 is an octave above program 0, so the pitch of the second note shows whether the
    // reset took the channel back to program 0. No patch is sent after the reset, which leaves it
    // as the cause of the change.
    const int font = LoadDls("two.dls", {Sine(441, 0), Sine(882, 5)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_engine.Bank().Route(5, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendPatch(Ms(1), 0, 5));
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 0, 0x90, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(200), 0, 0x80, 69, 0));
    // The message is passed whole, with its opening 0xF0 and closing 0xF7.
    const BYTE gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_TRUE(m_engine.SendSysEx(Ms(400), 0, gmOn, sizeof gmOn));
    ASSERT_TRUE(m_engine.SendMidi(Ms(500), 0, 0x90, 69, 100));
    const auto& out = Run(900);
    EXPECT_NEAR(DominantFrequency(Left(out, 2000, 8000), kRate), 882.0, 882.0 * 0.005);
    // Starts 20 ms after the second strike at 500 ms and ends near 792 ms, inside the 900 ms
    // rendered.
    const auto after = Left(out, Frames(0.52 * kRate), Frames(0.52 * kRate) + 12000);
    // DominantFrequency gives 0 for silence; checking the level first separates a lost note from
    // one with the wrong program.
    ASSERT_GT(Rms(after), 1e-3);
    EXPECT_NEAR(DominantFrequency(after, kRate), 441.0, 441.0 * 0.005);
    // One longer than the synthesizer port carries is refused, not cut.
    const std::vector<BYTE> dump(music::kMaxSysExBytes + 1, 0x10);
    EXPECT_FALSE(m_engine.SendSysEx(Ms(600), 0, dump.data(), static_cast<DWORD>(dump.size())));
}

TEST_F(SynthRenderTest, KeyAnOctaveUpDoublesThePitch) {
    const int font = LoadDls("octave.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // Key 81 is 12 semitones above the key 69 that plays the sample at its own pitch. The channel
    // in the status byte, 0x93, agrees with PChannel 3.
    ASSERT_TRUE(m_engine.SendMidi(Ms(20), 3, 0x93, 81, 100));
    const auto& out = Run(400);
    EXPECT_NEAR(DominantFrequency(Left(out, 4000, 16000), kRate), 882.0, 882.0 * 0.005);
}

TEST_F(SynthRenderTest, DrumBitSelectsTheDrumKit) {
    // Both instruments have program 0 and differ in the drum flag, so the program number alone
    // could not tell them apart.
    const int font = LoadDls("drums.dls", {Sine(441, 0), Sine(882, 0, true)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_engine.Bank().Route(music::kDrumBit, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // PChannel 0 plays the melodic sine, PChannel 17 (group 1) the drum kit.
    ASSERT_TRUE(m_engine.SendPatch(Ms(1), 0, 0));
    // PChannel 17 is 16 + 1: channel 1 of the second group of sixteen, hence status 0x91 below.
    // The kit is therefore chosen by the patch's drum bit on an ordinary channel.
    ASSERT_TRUE(m_engine.SendPatch(Ms(1), 17, music::kDrumBit));
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 17, 0x91, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(300), 17, 0x81, 69, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(500), 0, 0x90, 69, 100));
    const auto& out = Run(800);
    // Frames 2000 to 12000 are about 45 to 272 ms, inside the drum note; frames 25000 to 34000 are
    // about 567 to 771 ms, inside the melodic one.
    EXPECT_NEAR(DominantFrequency(Left(out, 2000, 12000), kRate), 882.0, 882.0 * 0.005);
    EXPECT_NEAR(DominantFrequency(Left(out, 25000, 34000), kRate), 441.0, 441.0 * 0.005);
}

TEST_F(SynthRenderTest, CollectionRoutedLastWinsForAPatchBothCarry) {
    const int first = LoadDls("first.dls", {Sine(441, 5)});
    const int second = LoadDls("second.dls", {Sine(882, 5)});
    ASSERT_EQ(m_engine.Bank().Route(5, first), S_OK);
    ASSERT_EQ(m_engine.Bank().Route(5, second), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendPatch(Ms(1), 0, 5));
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 0, 0x90, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(200), 0, 0x80, 69, 0));
    // Unroute carries no time stamp and acts when called, so the clock is first moved past the end
    // of the first note.
    os::AdvanceTo(Ms(250));
    m_engine.Bank().Unroute(5, second);
    // The patch is sent again so that the channel looks it up anew; with the second collection
    // gone, the route to the first one answers again.
    ASSERT_TRUE(m_engine.SendPatch(Ms(260), 0, 5));
    ASSERT_TRUE(m_engine.SendMidi(Ms(400), 0, 0x90, 69, 100));
    const auto& out = Run(700);
    EXPECT_NEAR(DominantFrequency(Left(out, 1500, 8000), kRate), 882.0, 882.0 * 0.005);
    EXPECT_NEAR(DominantFrequency(Left(out, 19000, 28000), kRate), 441.0, 441.0 * 0.005);
}

TEST_F(SynthRenderTest, MasterVolumeMinus600LowersTheLevelBy6dB) {
    const int font = LoadDls("level.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendMidi(Ms(5), 0, 0x90, 69, 100));
    // SetMasterVolume has no time stamp either, so the clock is brought to 400 ms before the call.
    // The note is held throughout, and the two measuring windows stay clear of both its attack and
    // the change.
    os::AdvanceTo(Ms(400));
    m_engine.SetMasterVolume(-600);
    const auto& out = Run(800);
    const double before = Rms(Left(out, Frames(0.2 * kRate), Frames(0.38 * kRate)));
    const double after = Rms(Left(out, Frames(0.6 * kRate), Frames(0.78 * kRate)));
    ASSERT_GT(before, 0.0);
    // The volume is in hundredths of a decibel: -600 is -6 dB, a gain of about 0.501.
    EXPECT_NEAR(20 * std::log10(after / before), -6.0, 0.5);
}

TEST_F(SynthRenderTest, BufferFrequencyMovesThePitchByItsRatio) {
    const int font = LoadDls("freq.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    // The cast drops the fraction: 44100 * 1.41421 = 62366.8 becomes 62366. Played at that rate,
    // the 441 Hz note should come out near 623.7 Hz.
    const DWORD hz = static_cast<DWORD>(44100 * std::sqrt(2.0));
    ASSERT_EQ(m_engine.SetBusFrequency(m_bus, hz), S_OK);
    EXPECT_EQ(m_engine.GetBusFrequency(m_bus), hz);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendMidi(Ms(5), 0, 0x90, 69, 100));
    const auto& out = Run(600);
    const double measured = DominantFrequency(Left(out, 4000, 24000), kRate);
    EXPECT_NEAR(measured / 441.0, std::sqrt(2.0), std::sqrt(2.0) * 0.01);
}

TEST_F(SynthRenderTest, WaveVoiceStartsOnItsFrameWithItsVolumeAndStops) {
    auto wave = std::make_shared<music::WaveData>();
    wave->channels = 1;
    // The offset keeps the wave between 0.05 and 0.55, so no sample is near zero: the onset search
    // finds the very first frame, and a silent output cannot match the comparison below.
    for (int i = 0; i < 4410; ++i) wave->samples.push_back(0.25f * std::sin(i * 0.05f) + 0.3f);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    std::uint64_t voice = 0;
    // The extra 50 ticks are less than a frame; the voice must still begin on frame 1000 and not
    // on the next one.
    const os::ClockTicks start = m_engine.FrameToTime(1000) + 50;  // just after frame 1000
    ASSERT_TRUE(m_engine.StartWave(start, 0, wave, 0, -600, 0, &voice));
    EXPECT_NE(voice, 0u);
    const auto& out = Run(300);
    EXPECT_EQ(Onset(out, 1e-6f), 1000);
    const float gain = music::CentibelsToGain(-600);
    // Spot checks through the whole wave. It has one channel, so left and right must both carry
    // the same sample times the gain.
    for (int i = 0; i < 4410; i += 97) {
        EXPECT_NEAR(out[2 * (1000 + i)], wave->samples[i] * gain, 1e-5f) << i;
        EXPECT_NEAR(out[2 * (1000 + i) + 1], wave->samples[i] * gain, 1e-5f) << i;
    }
    // Played to its end, then silence and the voice back in the pool.
    EXPECT_EQ(out[2 * (1000 + 4410 + 10)], 0.0f);
    EXPECT_EQ(m_engine.ActiveWaveVoices(), 0);
}

TEST_F(SynthRenderTest, WavePitchAndStop) {
    auto wave = std::make_shared<music::WaveData>();
    wave->channels = 1;
    for (int i = 0; i < 44100; ++i)
        wave->samples.push_back(0.5f * std::sin(2 * M_PI * 441 * i / kRate));
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    std::uint64_t voice = 0;
    // The pitch is in cents: 1200 is an octave, so the 441 Hz wave plays at 882 Hz. At double
    // speed its 44100 samples last about 500 ms, which puts its natural end well after the stop at
    // 200 ms.
    ASSERT_TRUE(m_engine.StartWave(Ms(10), 0, wave, 0, 0, 1200, &voice));
    ASSERT_TRUE(m_engine.StopWave(Ms(200), voice));
    const auto& out = Run(400);
    EXPECT_NEAR(DominantFrequency(Left(out, 1000, 8000), kRate), 882.0, 882.0 * 0.005);
    // Compared with exactly 0: a stopped wave leaves no release tail, unlike a synthesizer note.
    EXPECT_EQ(Rms(Left(out, Frames(0.21 * kRate), Frames(0.39 * kRate))), 0.0);
}

// Counts what the bus passes to an effect and halves it. Process gets interleaved 16-bit samples
// and writes its result back into the same buffer, so the halved level in the output shows that
// the engine mixes on from that buffer.
class CountingEffect final : public com::ComObject<IMediaObjectInPlace> {
public:
    HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME start, DWORD) override {
        ++calls;
        bytes += size;
        // Once cleared, the flag stays cleared, so one block out of order fails the test. Equal
        // start times pass, and lastStart begins at -1 so that a first block at time 0 passes too.
        if (start < lastStart) ordered = false;
        lastStart = start;
        // Halves the signal, so the output shows the effect ran in place.
        auto* s = reinterpret_cast<std::int16_t*>(data);
        // size is in bytes, so size / 2 is the number of 16-bit samples over both channels.
        for (ULONG i = 0; i < size / 2; ++i) s[i] = static_cast<std::int16_t>(s[i] / 2);
        return S_OK;
    }
    HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    HRESULT GetLatency(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }
    int calls = 0;
    std::uint64_t bytes = 0;
    REFERENCE_TIME lastStart = -1;
    bool ordered = true;
};

TEST_F(SynthRenderTest, EffectSeesEveryBlockInPlace) {
    auto fx = com::MakeCom<CountingEffect>();
    // The test keeps fx as well, so the counters can be read after the run.
    ASSERT_EQ(m_engine.SetBusEffects(m_bus, {ComPtr<IMediaObjectInPlace>(fx.Get())}), S_OK);
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(44100, 0.5f);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.StartWave(0, 0, wave, 0, 0, 0, nullptr));
    const auto& out = Run(500);
    const Frames frames = static_cast<Frames>(out.size() / 2);
    EXPECT_EQ(fx->calls, frames / music::kBlockFrames);
    // A frame is two 16-bit samples, 4 bytes. Together with the call count this shows that the
    // calls cover the whole output in full blocks.
    EXPECT_EQ(fx->bytes, static_cast<std::uint64_t>(frames) * 4);
    EXPECT_TRUE(fx->ordered);
    // 0.5 in, halved by the effect, gives 0.25. The tolerance leaves room for the conversion to
    // 16-bit samples and back.
    EXPECT_NEAR(out[2 * 1000], 0.25f, 1e-3f);
}

TEST_F(SynthRenderTest, UnmappedChannelsAndBadFilesFailCleanly) {
    // PChannel 5000 lies outside the 0 to 255 mapped in SetUp, so the message is refused at the
    // call.
    EXPECT_FALSE(m_engine.SendMidi(0, 5000, 0x90, 60, 100));
    int id = 0;
    EXPECT_TRUE(FAILED(m_engine.Bank().LoadFile(TempPath("missing.dls"), &id)));
    // id was 0 before the call: a failed load must overwrite it with -1, so a caller cannot go on
    // with a stale id that looks valid.
    EXPECT_EQ(id, -1);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto dls = fixtures::MakeDls({Sine(441, 0)});
    std::vector<Case> cases = {
        {"truncated.dls", std::vector<std::uint8_t>(dls.begin(), dls.begin() + dls.size() / 2)},
        {"garbage.dls",
         [&] {
             auto b = dls;
             // Corruption starts at byte 12, after the RIFF tag, size and form type, so the file
             // still looks like a DLS file and the failure has to come from reading its chunks.
             for (std::size_t i = 12; i < b.size(); i += 3) b[i] = 0xFF;
             return b;
         }()},
        {"header.sf2", {'R', 'I', 'F', 'F', 100, 0, 0, 0, 's', 'f', 'b', 'k', 'L', 'I', 'S', 'T'}},
        {"empty.sf2", {}},
        {"text.sf2", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before LoadFile opens it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        id = 0;
        EXPECT_TRUE(FAILED(m_engine.Bank().LoadFile(path, &id))) << c.name;
    }
}

}  // namespace

namespace {

TEST_F(SynthRenderTest, DownloadAfterAChannelIsInUseChangesWhatItPlays) {
    const int low = LoadDls("late-low.dls", {Sine(441, 0)});
    const int high = LoadDls("late-high.dls", {Sine(882, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, low), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 0, 0x90, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(200), 0, 0x80, 69, 0));
    os::AdvanceTo(Ms(250));
    // Both fonts carry program 0, and the later route has to reach a channel that has already
    // played. The first note was released at 200 ms, so the window of the second holds the new
    // font's pitch alone.
    ASSERT_EQ(m_engine.Bank().Route(0, high), S_OK);  // no patch message follows
    ASSERT_TRUE(m_engine.SendMidi(Ms(300), 0, 0x90, 69, 100));
    const auto& out = Run(600);
    EXPECT_NEAR(DominantFrequency(Left(out, 1500, 8000), kRate), 441.0, 2.5);
    EXPECT_NEAR(DominantFrequency(Left(out, 15000, 25000), kRate), 882.0, 4.5);
}

TEST_F(SynthRenderTest, DestroyingABusDropsItsPendingEventsAndVoices) {
    const int font = LoadDls("gone.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    const music::BusId other = m_engine.CreateBus(false);
    // PChannels 256 to 271 are outside the range of m_bus. 256 is a multiple of 16, so its
    // messages use channel 0, status 0x90.
    m_engine.MapPChannels(256, 16, other);
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(44100, 0.25f);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 256, 0x90, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(400), 256, 0x90, 72, 100));  // still pending at the drop
    ASSERT_TRUE(m_engine.StartWave(Ms(20), 257, wave, 0, 0, 0, nullptr));
    ASSERT_TRUE(m_engine.StartWave(Ms(450), 257, wave, 0, 0, 0, nullptr));
    // At 100 ms the bus has one of each kind to lose: a held note, a playing wave, a queued note
    // (400 ms) and a queued wave (450 ms).
    os::AdvanceTo(Ms(100));
    EXPECT_EQ(m_engine.ActiveWaveVoices(), 1);
    m_engine.DestroyBus(other);
    // The mapping goes with the bus: its PChannels refuse messages without being unmapped first.
    EXPECT_FALSE(m_engine.SendMidi(Ms(300), 256, 0x90, 60, 100));
    const auto& out = Run(700);
    EXPECT_EQ(m_engine.ActiveWaveVoices(), 0);
    // Nothing after the drop has settled (a few blocks for the graph to change).
    EXPECT_EQ(Rms(Left(out, Frames(0.12 * kRate), Frames(0.69 * kRate))), 0.0);
    m_engine.Reclaim();
}

}  // namespace

namespace {

TEST(FontStoreTest, BytesOfALoadedFileShareItsFont) {
    auto store = std::make_shared<music::CFontStore>();
    const std::string path = TempPath("shared.dls");
    const auto bytes = fixtures::MakeDls({Sine(441, 0)});
    ASSERT_TRUE(fixtures::WriteDls(path, {Sine(441, 0)}));
    int fromFile = -1, fromBytes = -1, other = -1;
    ASSERT_EQ(store->LoadFile(path, &fromFile), S_OK);
    // The same content must give the same id whether it comes by path or from memory.
    ASSERT_EQ(store->LoadBytes(bytes.data(), bytes.size(), &fromBytes), S_OK);
    EXPECT_EQ(fromBytes, fromFile);
    // Same size, different samples: a font of its own.
    const auto changed = fixtures::MakeDls({Sine(450, 0)});
    // Guards the test itself: with equal sizes, the store cannot tell the two fonts apart by
    // length and has to look at their content.
    ASSERT_EQ(changed.size(), bytes.size());
    ASSERT_EQ(store->LoadBytes(changed.data(), changed.size(), &other), S_OK);
    EXPECT_NE(other, fromFile);
    std::vector<music::InstrumentInfo> instruments;
    ASSERT_EQ(store->GetInstruments(other, &instruments), S_OK);
    ASSERT_EQ(instruments.size(), 1u);
    EXPECT_EQ(instruments[0].name, "Sine");
    // The other way round (a collection read from a stream first, then the same file
    // by path, as the GM collection and the synthesizer's base font): one font too.
    auto second = std::make_shared<music::CFontStore>();
    // A path this store has not seen, so the match has to come from the file's content.
    const std::string again = TempPath("again.dls");
    ASSERT_TRUE(fixtures::WriteDls(again, {Sine(441, 0)}));
    int bytesFirst = -1, pathAfter = -1, changedPath = -1;
    ASSERT_EQ(second->LoadBytes(bytes.data(), bytes.size(), &bytesFirst), S_OK);
    ASSERT_EQ(second->LoadFile(again, &pathAfter), S_OK);
    EXPECT_EQ(pathAfter, bytesFirst);
    const std::string differs = TempPath("differs.dls");
    ASSERT_TRUE(fixtures::WriteDls(differs, {Sine(450, 0)}));
    ASSERT_EQ(second->LoadFile(differs, &changedPath), S_OK);
    EXPECT_NE(changedPath, bytesFirst);
}

}  // namespace

namespace {

TEST_F(SynthRenderTest, ReverbBusKeepsSoundingAfterTheNoteEnds) {
    const int font = LoadDls("reverb.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    const music::BusId wet = m_engine.CreateBus(false, true);
    m_engine.MapPChannels(16, 16, wet);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // Both PChannels get the same events, and 16 is channel 0 of its group, so the same status
    // bytes fit both. PChannel 0 stays on the plain m_bus, while 16 goes to the bus created with
    // reverb.
    for (DWORD pch : {0u, 16u}) {
        ASSERT_TRUE(m_engine.SendMidi(Ms(5), pch, 0xB0, 91, 127));  // reverb send
        ASSERT_TRUE(m_engine.SendMidi(Ms(10), pch, 0x90, 69, 100));
        ASSERT_TRUE(m_engine.SendMidi(Ms(300), pch, 0x80, 69, 0));
    }
    const auto& both = Run(900);
    // Keeps the first render apart from the sink that owns it while a second stream runs.
    std::vector<float> copy = both;
    // Now the dry bus alone, in a fresh stream.
    CSoundEngine dryEngine;
    ASSERT_EQ(dryEngine.Init({}), S_OK);
    const music::BusId dry = dryEngine.CreateBus(false);
    dryEngine.MapPChannels(0, 16, dry);
    // The font was loaded through the other engine's bank; its id has to be valid here as well.
    ASSERT_EQ(dryEngine.Bank().Route(0, font), S_OK);
    CMemorySink sink(static_cast<Frames>(kRate));
    ASSERT_EQ(sink.Start(&dryEngine), S_OK);
    // The clock already stands at 900 ms and this stream starts there, so times are given from
    // ClockNow(). The note then falls on the same frames as in the first render, and the tails can
    // be compared index by index.
    ASSERT_TRUE(dryEngine.SendMidi(os::ClockNow() + Ms(5), 0, 0xB0, 91, 127));
    ASSERT_TRUE(dryEngine.SendMidi(os::ClockNow() + Ms(10), 0, 0x90, 69, 100));
    ASSERT_TRUE(dryEngine.SendMidi(os::ClockNow() + Ms(300), 0, 0x80, 69, 0));
    os::AdvanceTo(os::ClockNow() + Ms(900));
    sink.Stop();
    // 350 to 600 ms, beginning 50 ms after the note-off, so the note's own release has mostly died
    // away.
    const Frames tail0 = Frames(0.35 * kRate), tail1 = Frames(0.6 * kRate);
    const double wetTail = Rms(Left(copy, tail0, tail1));
    const double dryTail = Rms(Left(sink.Samples(), tail0, tail1));
    // The added 1e-5 matters when the dry tail is pure silence: ten times zero would let the
    // faintest noise pass as reverb.
    EXPECT_GT(wetTail, 10 * dryTail + 1e-5) << wetTail << " vs " << dryTail;
}

}  // namespace

namespace {

TEST_F(SynthRenderTest, BankSelectAndProgramChangeMessagesKeepTheDrumChannel) {
    auto bank2 = Sine(441, 5);
    bank2.bankMsb = 2;
    auto kit = Sine(630, 3, true);
    const int font = LoadDls("banks.dls", {bank2, Sine(882, 5), kit});
    // Bank MSB 2 with program 5, program 5 in bank 0, and program 3 with the drum bit, which is
    // the top bit of the patch.
    for (music::Patch p : {0x00020005u, 0x5u, 0x80000003u})
        ASSERT_EQ(m_engine.Bank().Route(p, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // Bank select and program change carry the same time, so the engine has to apply them in the
    // order sent: the program change picks from the bank selected before it. PChannel 1 sends no
    // bank select and gets program 5 of bank 0, the 882 Hz one.
    ASSERT_TRUE(m_engine.SendMidi(Ms(1), 0, 0xB0, 0, 2));
    ASSERT_TRUE(m_engine.SendMidi(Ms(1), 0, 0xC0, 5, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(1), 1, 0xC1, 5, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(1), 9, 0xB9, 0, 7));  // ignored by the kit
    ASSERT_TRUE(m_engine.SendMidi(Ms(1), 9, 0xC9, 3, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(10), 0, 0x90, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(200), 0, 0x80, 69, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(300), 1, 0x91, 69, 100));
    ASSERT_TRUE(m_engine.SendMidi(Ms(500), 1, 0x81, 69, 0));
    ASSERT_TRUE(m_engine.SendMidi(Ms(600), 9, 0x99, 69, 100));
    const auto& out = Run(900);
    // With the bank select ignored, this note would sound at 882 Hz instead of 441.
    EXPECT_NEAR(DominantFrequency(Left(out, 1500, 8000), kRate), 441.0, 2.5);
    EXPECT_NEAR(DominantFrequency(Left(out, 14500, 21000), kRate), 882.0, 4.5);
    EXPECT_NEAR(DominantFrequency(Left(out, 28000, 36000), kRate), 630.0, 3.5);
}

}  // namespace

namespace {

TEST_F(SynthRenderTest, MonoBusCarriesTheMixOnBothSides) {
    const music::BusId mono = m_engine.CreateBus(false, false, true);
    m_engine.MapPChannels(32, 16, mono);
    auto wave = std::make_shared<music::WaveData>();
    wave->channels = 2;
    for (int i = 0; i < 2000; ++i) {
        // Left 0.5 and right 0 make the two sides differ; their mean, (0.5 + 0) / 2 = 0.25, is
        // what the mono bus must put on both.
        wave->samples.push_back(0.5f);
        wave->samples.push_back(0.0f);
    }
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // The first wave covers frames 128 to 2127 and the second 4096 to 6095. They do not overlap,
    // so frame 500 shows the stereo bus alone and frame 5000 the mono one alone.
    ASSERT_TRUE(m_engine.StartWave(m_engine.FrameToTime(128), 0, wave, 0, 0, 0, nullptr));
    ASSERT_TRUE(m_engine.StartWave(m_engine.FrameToTime(4096), 32, wave, 0, 0, 0, nullptr));
    const auto& out = Run(200);
    EXPECT_FLOAT_EQ(out[2 * 500], 0.5f);  // stereo bus: as the wave has it
    EXPECT_FLOAT_EQ(out[2 * 500 + 1], 0.0f);
    EXPECT_FLOAT_EQ(out[2 * 5000], 0.25f);
    EXPECT_FLOAT_EQ(out[2 * 5000 + 1], 0.25f);
}

}  // namespace

namespace {

TEST_F(SynthRenderTest, WaveVoiceStopsOnItsFrame) {
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(44100, 0.5f);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    std::uint64_t voice = 0;
    ASSERT_TRUE(m_engine.StartWave(m_engine.FrameToTime(1000), 0, wave, 0, 0, 0, &voice));
    // The stop lies a fraction of a frame after frame 1530 and still takes effect there: 1529 is
    // the last frame heard, 530 frames in all.
    ASSERT_TRUE(m_engine.StopWave(m_engine.FrameToTime(1530) + 50, voice));
    const auto& out = Run(100);
    EXPECT_EQ(out[2 * 999], 0.0f);
    EXPECT_EQ(out[2 * 1000], 0.5f);
    EXPECT_EQ(out[2 * 1529], 0.5f);
    EXPECT_EQ(out[2 * 1530], 0.0f);
    EXPECT_EQ(m_engine.ActiveWaveVoices(), 0);
}

}  // namespace

namespace {

// Keeps the largest sample it is given and passes the block on unchanged.
class PeakEffect final : public com::ComObject<IMediaObjectInPlace> {
public:
    HRESULT Process(ULONG size, BYTE* data, REFERENCE_TIME, DWORD) override {
        const auto* s = reinterpret_cast<const std::int16_t*>(data);
        // The sample is widened to int before abs, so -32768 gives 32768, which a 16-bit value
        // could not hold.
        for (ULONG i = 0; i < size / 2; ++i) peak = std::max(peak, std::abs(int{s[i]}));
        return S_OK;
    }
    HRESULT Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    HRESULT GetLatency(REFERENCE_TIME* t) override {
        *t = 0;
        return S_OK;
    }
    int peak = 0;
};

// The master volume is the synthesizer's level: a buffer's effects (the capture
// filter among them) get the attenuated signal, so a mix that the master volume
// brings below full scale is not clipped on its way through them.
TEST_F(SynthRenderTest, MasterVolumeComesBeforeTheBufferEffects) {
    auto fx = com::MakeCom<PeakEffect>();
    ASSERT_EQ(m_engine.SetBusEffects(m_bus, {ComPtr<IMediaObjectInPlace>(fx.Get())}), S_OK);
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(44100, 0.9f);
    // Set before the stream starts, so the peak cannot come from a louder moment before the
    // change.
    m_engine.SetMasterVolume(-1200);
    const float gain = music::CentibelsToGain(-1200);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // Two voices: 1.8 before the master volume, 0.45 after it.
    ASSERT_TRUE(m_engine.StartWave(0, 0, wave, 0, 0, 0, nullptr));
    ASSERT_TRUE(m_engine.StartWave(0, 1, wave, 0, 0, 0, nullptr));
    const auto& out = Run(200);
    // Were the volume applied after the effects, the 16-bit block would clip 1.8 to about 1.0 and
    // the output would be near 0.25. The expected value is 1.8 * 0.251, about 0.45, at the effect
    // and in the output alike.
    EXPECT_NEAR(fx->peak / 32767.0, 1.8 * gain, 1e-3);
    EXPECT_NEAR(out[2 * 1000], 1.8f * gain, 1e-3f);
    EXPECT_NEAR(out[2 * 1000 + 1], 1.8f * gain, 1e-3f);
}

}  // namespace

namespace {

// More waves than the audio thread can hand back at once are refused up front, so
// every voice that ends comes back and lets go of its samples.
TEST_F(SynthRenderTest, WavesBeyondWhatCanComeBackAreRefusedAndNoneIsLost) {
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(64, 0.01f);
    int accepted = 0;
    // The sink is not started yet, so no wave can finish and make room while the loop runs; some
    // of the 1100 must be refused.
    for (int i = 0; i < 1100; ++i)
        if (m_engine.StartWave(Ms(1), static_cast<DWORD>(i % 16), wave, 0, -600, 0, nullptr))
            ++accepted;
    EXPECT_GE(accepted, 1000);
    EXPECT_LT(accepted, 1100);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    Run(50);
    EXPECT_EQ(m_engine.ActiveWaveVoices(), 0);
    // The voices have ended, but the references to their samples are let go on this side, so
    // Reclaim comes before the count below.
    m_engine.Reclaim();
    // The test's own pointer is the one reference left; a higher count would mean a voice that was
    // not returned.
    EXPECT_EQ(wave.use_count(), 1);
    // Once they are back, new waves are taken again.
    EXPECT_TRUE(m_engine.StartWave(Ms(60), 0, wave, 0, 0, 0, nullptr));
}

}  // namespace

namespace {

// A stream stopped and started again goes on from where the clock is then: the
// next frame sounds at the new start, so events keep their times and the sink
// renders from the first period on.
TEST_F(SynthRenderTest, RestartedStreamPlaysOnTimeFromItsNewStart) {
    const int font = LoadDls("restart.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    os::AdvanceTo(Ms(100));
    m_sink.Stop();
    const Frames before = static_cast<Frames>(m_sink.Samples().size() / 2);
    // The clock runs on while the stream is stopped, and these 400 ms add no frames to the
    // capture.
    os::AdvanceTo(Ms(500));
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    // The restart ties the next unrendered frame to the current time, so frame numbers go on
    // without a gap although the clock jumped.
    EXPECT_EQ(m_engine.TimeToFrame(Ms(500)), before);
    ASSERT_TRUE(m_engine.SendMidi(Ms(600), 0, 0x90, 69, 100));
    os::AdvanceTo(Ms(650));
    // From 500 to 650 ms is 150 ms, so at least 6615 new frames must be there already, not delayed
    // by the time spent stopped.
    const Frames rendered = static_cast<Frames>(m_sink.Samples().size() / 2) - before;
    EXPECT_GE(rendered, Frames(0.15 * kRate));
    const auto& out = Run(800);
    // The capture holds both runs end to end: the note, 100 ms after the restart, belongs 4410
    // frames after the first run's last frame.
    EXPECT_LE(std::llabs(Onset(out) - (before + Frames(0.1 * kRate))), music::kBlockFrames);
}

}  // namespace

namespace {

// A master volume change glides over one block: no step in the samples.
TEST_F(SynthRenderTest, MasterVolumeChangeGlidesWithoutAStep) {
    auto wave = std::make_shared<music::WaveData>();
    wave->samples.assign(44100, 0.5f);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.StartWave(0, 0, wave, 0, 0, 0, nullptr));
    os::AdvanceTo(Ms(100));
    // -2000 is a gain of 0.1, so the level goes from 0.5 to 0.05. That fall of 0.45, spread evenly
    // over a block, gives the largest step allowed between neighbouring frames below.
    m_engine.SetMasterVolume(-2000);
    const auto& out = Run(300);
    float step = 0;
    // Starts at frame 1000 to leave out the wave's own beginning, which is a step from silence.
    for (Frames f = 1000; f < Frames(0.29 * kRate); ++f)
        step = std::max(step, std::fabs(out[2 * f] - out[2 * (f - 1)]));
    EXPECT_LE(step, 0.45f / music::kBlockFrames + 1e-5f);
    EXPECT_NEAR(out[2 * Frames(0.05 * kRate)], 0.5f, 1e-6f);
    EXPECT_NEAR(out[2 * Frames(0.25 * kRate)], 0.05f, 1e-6f);
}

TEST_F(SynthRenderTest, AFullRingRefusesCountsAndTracesEveryDrop) {
    std::string traced;
    // The lambda refers to the local string, so the previous sink is put back before the function
    // ends.
    auto previous = os::SetDebugTraceSink([&](std::string_view t) { traced += t; });
    // Nothing renders, so nothing drains the ring.
    int refused = 0;
    for (int i = 0; i < 9000; ++i)
        if (!m_engine.SendMidi(Ms(10), 0, 0x90, 60, 100)) ++refused;
    os::SetDebugTraceSink(std::move(previous));
    EXPECT_GT(refused, 0);
    EXPECT_EQ(m_engine.DroppedCommands(), static_cast<std::uint64_t>(refused));
    EXPECT_NE(traced.find("dropped"), std::string::npos) << traced;
}

TEST_F(SynthRenderTest, DroppedBusesAreFreedWhileNoBlockRendersAndTheirNotesNeverSound) {
    const int font = LoadDls("dropped.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);  // streaming, but the clock stands still
    // Unmapped before the bus is destroyed, so that in the loop PChannels 0 to 15 lead to the
    // round's new bus and the rest lead nowhere.
    m_engine.MapPChannels(0, 256, music::kNoBus);
    m_engine.DestroyBus(m_bus);
    // Paths made and dropped before any block renders: nothing piles up.
    for (int i = 0; i < 200; ++i) {
        const music::BusId bus = m_engine.CreateBus(false);
        m_engine.MapPChannels(0, 16, bus);
        // Queued for 100 ms, which the clock does not reach in this loop, so the bus goes away
        // with its note still waiting.
        ASSERT_TRUE(m_engine.SendMidi(Ms(100), 0, 0x90, 69, 100));
        m_engine.MapPChannels(0, 16, music::kNoBus);
        m_engine.DestroyBus(bus);
        // Checked in every round: the bus must be freed at once, with no rendered block needed to
        // confirm that it is out of use.
        ASSERT_EQ(m_engine.RetiredCount(), 0u) << i;
    }
    // A new bus may sit where a freed one was: the freed ones' notes are not its own.
    m_bus = m_engine.CreateBus(false);
    m_engine.MapPChannels(0, 256, m_bus);
    const auto& out = Run(600);
    // Covers the 200 queued notes, all due at 100 ms, while the new bus is mapped to the same
    // PChannel they were sent on.
    EXPECT_EQ(Onset(out), -1);
}

}  // namespace

namespace {

// The process-wide count of write system calls; a negative result means it cannot be read, and the
// test below then skips.
long long WriteCalls() {
    return ProcessIo("syscw:");
}

// The wave file holds what the memory sink keeps of the same render, as 16-bit
// samples, and is written in whole blocks rather than a write per render period.
TEST_F(SynthRenderTest, WaveFileHoldsTheRenderWrittenInWholeBlocks) {
    if (WriteCalls() < 0) GTEST_SKIP() << "no /proc/self/io";
    const int font = LoadDls("file.dls", {Sine(441, 0)});
    ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
    ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    ASSERT_TRUE(m_engine.SendMidi(Ms(300), 0, 0x90, 69, 100));
    const std::vector<float> memory = Run(3000);

    CSoundEngine engine;
    ASSERT_EQ(engine.Init({}), S_OK);
    engine.MapPChannels(0, 256, engine.CreateBus(false));
    ASSERT_EQ(engine.Bank().Route(0, font), S_OK);
    const std::string path = TempPath("render.wav");
    // The first render left the clock at 3000 ms. Events of the second are offset by this start,
    // so both renders put the note on the same frame and can be compared sample by sample.
    const os::ClockTicks start = os::ClockNow();
    [[maybe_unused]] const long long writesBefore = WriteCalls();
    {
        music::CWavFileSink file(path);
        ASSERT_EQ(file.Start(&engine), S_OK);
        ASSERT_TRUE(engine.SendMidi(start + Ms(300), 0, 0x90, 69, 100));
        os::AdvanceTo(start + Ms(3000));
        file.Stop();
        // Stop comes first, so the frame count is final; the end of this scope then destroys the
        // sink before the file is opened for reading.
        EXPECT_EQ(static_cast<std::size_t>(file.FramesWritten()), memory.size() / 2);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Two bytes for each captured float, since the file holds 16-bit samples.
    const auto bytes = static_cast<long long>(2 * memory.size());
    // The division drops a last partial block; the extra 3 allowed below leave room for it and for
    // a few writes besides the full blocks.
    const long long blocks = bytes / static_cast<long long>(music::CWavFileSink::kBlockBytes);
    // (Under a sanitizer the count includes its own probes of memory, writes to a pipe.)
    EXPECT_LE(WriteCalls() - writesBefore, blocks + 3);
#endif

    SF_INFO info{};
    // Closes the file on an early return from an ASSERT too; the deleter is not called when
    // sf_open gave null.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> f(sf_open(path.c_str(), SFM_READ, &info),
                                                  &sf_close);
    ASSERT_TRUE(f);
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(static_cast<std::size_t>(info.frames), memory.size() / 2);
    std::vector<float> read(memory.size());
    // sf_readf_float counts frames, not samples, and fills info.frames * 2 floats. The channel and
    // length checks above ensure that the buffer is large enough.
    ASSERT_EQ(sf_readf_float(f.get(), read.data(), info.frames), info.frames);
    double worst = 0;
    for (std::size_t i = 0; i < read.size(); ++i)
        worst = std::max(worst, std::fabs(double(read[i]) - double(memory[i])));
    // One and a half 16-bit steps: room for rounding and for a small difference in scale between
    // float and 16-bit samples.
    EXPECT_LE(worst, 1.5 / 32768);
    // Two silent renders would also agree, so the file must be shown to hold the note, which
    // starts at 300 ms.
    EXPECT_GT(Rms(Left(read, Frames(0.5 * kRate), Frames(2.5 * kRate))), 0.01);
}

}  // namespace
