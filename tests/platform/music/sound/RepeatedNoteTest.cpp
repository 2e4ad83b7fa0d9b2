// A key struck again where its previous note ends, a chord held bar after bar and
// a doubled note, rendered through the synthesizer: the release of the ending
// note must never silence the note that begins with it.
#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <ostream>
#include <string>

#include "platform/com/ClassFactory.h"
#include "platform/music/DMusicPort.h"
#include "platform/music/sound/AudioSink.h"
#include "platform/music/sound/MidiBackend.h"
#include "platform/music/sound/SoundEngine.h"
#include "tests/fixtures/DlsWriter.h"
#include "tests/platform/music/sound/SignalAnalysis.h"
#include "tests/platform/music/sound/TestFiles.h"

namespace {

using music::Frames;
using namespace sound_test;

constexpr double kRate = 44100.0;

class RepeatedNoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(os::UseSimulatedClock(0));
        ASSERT_EQ(m_engine.Init({}), S_OK);
        m_bus = m_engine.CreateBus(false);
        m_engine.MapPChannels(0, 256, m_bus);
        fixtures::DlsInstrument sine;
        sine.frequencyHz = 441.0;
        const std::string path = TempPath("repeated.dls");
        ASSERT_TRUE(fixtures::WriteDls(path, {sine}));
        int font = -1;
        ASSERT_EQ(m_engine.Bank().LoadFile(path, &font), S_OK);
        ASSERT_EQ(m_engine.Bank().Route(0, font), S_OK);
        ASSERT_EQ(m_sink.Start(&m_engine), S_OK);
    }
    void TearDown() override { m_sink.Stop(); }

    void On(double ms, int key) { ASSERT_TRUE(m_engine.SendMidi(Ms(ms), 0, 0x90, key, 100)); }
    void Off(double ms, int key) { ASSERT_TRUE(m_engine.SendMidi(Ms(ms), 0, 0x80, key, 0)); }

    const std::vector<float>& Run(double ms) {
        os::AdvanceTo(Ms(ms));
        m_sink.Stop();
        return m_sink.Samples();
    }

    // The quietest 5 ms window of [fromMs, toMs), as RMS of the left channel.
    static double QuietestWindow(const std::vector<float>& out, double fromMs, double toMs) {
        double quietest = 1e9;
        for (double t = fromMs; t + 5 <= toMs; t += 5) {
            const auto a = static_cast<std::int64_t>(t * kRate / 1000);
            quietest =
                std::min(quietest, Rms(Left(out, a, a + static_cast<std::int64_t>(kRate / 200))));
        }
        return quietest;
    }

    music::CSoundEngine m_engine;
    music::CMemorySink m_sink{static_cast<Frames>(kRate * 3)};
    music::BusId m_bus = music::kNoBus;
};

// How the second note's start and the first note's end reach the synthesizer.
struct Meeting {
    std::string name;
    bool strikeSentFirst;   // the new note-on before the old note-off
    double releaseLaterMs;  // the release this much after the strike (rounding)
};

void PrintTo(const Meeting& m, std::ostream* os) {
    *os << m.name;
}

class RepeatedKey : public RepeatedNoteTest, public ::testing::WithParamInterface<Meeting> {};

TEST_P(RepeatedKey, SoundsThroughTheWholeOfBothNotes) {
    const Meeting& m = GetParam();
    // 100..400 ms, then 400..700 ms; the meeting lands near a block's middle too.
    const double meet = 400.0 + 32.0 / kRate * 1000.0;
    On(100, 60);
    if (m.strikeSentFirst) {
        On(meet, 60);
        Off(meet + m.releaseLaterMs, 60);
    } else {
        Off(meet + m.releaseLaterMs, 60);
        On(meet, 60);
    }
    Off(700, 60);
    const auto& out = Run(900);
    const double level = QuietestWindow(out, 120, 380);
    ASSERT_GT(level, 0.01);
    EXPECT_GT(QuietestWindow(out, meet + 5, 690), level * 0.5);
    EXPECT_LT(QuietestWindow(out, 720, 890), level * 0.05);  // and it ends
}

INSTANTIATE_TEST_SUITE_P(
    Orders, RepeatedKey,
    ::testing::Values(Meeting{"ReleaseSentFirst", false, 0.0},
                      Meeting{"StrikeSentFirst", true, 0.0},
                      Meeting{"StrikeSentFirstReleaseAFrameLater", true, 1000.0 / kRate},
                      Meeting{"ReleaseSentFirstAFrameLater", false, 1000.0 / kRate},
                      Meeting{"StrikeSentFirstReleaseABlockLater", true, 64000.0 / kRate}),
    [](const ::testing::TestParamInfo<Meeting>& info) { return info.param.name; });

TEST_F(RepeatedNoteTest, ChordRepeatedBarAfterBarHoldsEveryBar) {
    // Four bars of a three-note chord; each bar's strikes reach the synthesizer
    // before the releases of the bar before, as queued notes do.
    const int chord[3] = {60, 64, 67};
    for (int bar = 0; bar < 4; ++bar) {
        const double at = 100.0 + 200.0 * bar;
        for (int key : chord) On(at, key);
        if (bar > 0)
            for (int key : chord) Off(at, key);
    }
    for (int key : chord) Off(900, key);
    const auto& out = Run(1000);
    const double level = QuietestWindow(out, 120, 290);
    ASSERT_GT(level, 0.01);
    EXPECT_GT(QuietestWindow(out, 305, 890), level * 0.5);
}

TEST_F(RepeatedNoteTest, ANoteOfNoLengthStillEnds) {
    // Its release comes with its own strike: that release is the note's, not an
    // earlier note's, and must not be taken first.
    On(100, 60);
    Off(100, 60);
    const auto& out = Run(600);
    EXPECT_LT(QuietestWindow(out, 300, 590), 1e-4);
}

// Both strikes reach the synthesizer as two voices; FluidSynth, as any player
// through it, lets the first one go into its release at the second strike.
TEST_F(RepeatedNoteTest, ADoubledNoteSoundsAsTwoVoices) {
    On(100, 60);
    On(100, 60);
    Off(400, 60);
    Off(400, 60);
    os::AdvanceTo(Ms(100) + os::MsToTicks(2));
    EXPECT_EQ(m_engine.ActiveSynthVoices(), 2);
    const auto& out = Run(600);
    EXPECT_GT(QuietestWindow(out, 120, 390), 0.01);
    EXPECT_LT(QuietestWindow(out, 450, 590), 1e-4);
}

// The beam's output lists send a bar's strikes before the releases of the bar
// before; the port sends the releases of keys still down first, so the device
// holds each note for the whole of its length.
class RepeatedNoteAtAPort : public ::testing::TestWithParam<bool> {};

TEST_P(RepeatedNoteAtAPort, AKeyStruckAgainStaysDownThroughTheWholeOfBothNotes) {
    const bool oneMessagePerBuffer = GetParam();
    ASSERT_TRUE(os::UseSimulatedClock(0));
    auto loop = std::make_shared<music::CLoopbackMidiBackend>();
    loop->AddPort("Keys Out");
    music::SetMidiBackend(loop);
    ComPtr<IDirectMusic8> dm;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                               dm.ReleaseAndGetVoidAddress()),
              S_OK);
    DMUS_PORTCAPS caps{};
    caps.dwSize = sizeof caps;
    GUID keys{};
    for (DWORD i = 0; dm->EnumPort(i, &caps) == S_OK; ++i)
        if (caps.dwMaxAudioChannels == 0) keys = caps.guidPort;
    ComPtr<IDirectMusicPort> port;
    ASSERT_EQ(dm->CreatePort(keys, nullptr, port.ReleaseAndGetAddressOf(), nullptr), S_OK);
    ASSERT_EQ(port->Activate(TRUE), S_OK);
    DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 256};
    ComPtr<IDirectMusicBuffer> buffer;
    ASSERT_EQ(dm->CreateMusicBuffer(&desc, buffer.ReleaseAndGetAddressOf(), nullptr), S_OK);
    // Keys down at the device after what it has been sent so far.
    auto keysDown = [&] {
        std::bitset<128> down;
        for (const auto& m : loop->SentMessages()) {
            const bool strike = (m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] != 0;
            down.set(m.bytes[1], strike);
        }
        return down;
    };
    auto strike = [](DWORD key) { return 0x00640090u | (key << 8); };
    auto release = [](DWORD key) { return 0x00000080u | (key << 8); };
    // Three bars of a chord; in the second, key 62 is also struck and released at
    // once (a note of no length), and that release must stay after its strike.
    const REFERENCE_TIME bar = os::MsToTicks(500);
    auto pack = [&](REFERENCE_TIME rt, DWORD message) {
        if (oneMessagePerBuffer) buffer->Flush();
        buffer->PackStructured(rt, 0, message);
        if (oneMessagePerBuffer) {
            ASSERT_EQ(port->PlayBuffer(buffer.Get()), S_OK);
        }
    };
    for (int b = 0; b < 4; ++b) {
        buffer->Flush();
        if (b < 3)
            for (DWORD key : {60u, 64u}) pack(b * bar, strike(key));
        if (b == 1) {
            pack(b * bar, strike(62));
            pack(b * bar, release(62));
        }
        if (b > 0)
            for (DWORD key : {60u, 64u}) pack(b * bar, release(key));
        if (!oneMessagePerBuffer) {
            ASSERT_EQ(port->PlayBuffer(buffer.Get()), S_OK);
        }
        const std::bitset<128> down = keysDown();
        EXPECT_EQ(down.test(60), b < 3) << "bar " << b;
        EXPECT_EQ(down.test(64), b < 3) << "bar " << b;
        EXPECT_FALSE(down.test(62)) << "bar " << b;
    }
    // In one buffer the releases simply go first; one per buffer, each key struck
    // again is struck once more after its late release.
    EXPECT_EQ(loop->SentMessages().size(), oneMessagePerBuffer ? 18u : 14u);
    port = nullptr;
    dm = nullptr;
    music::SetMidiBackend(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Senders, RepeatedNoteAtAPort, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OneMessagePerBuffer" : "ABufferPerBar";
                         });

}  // namespace
