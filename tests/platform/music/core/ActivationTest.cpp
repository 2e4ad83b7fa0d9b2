// The engine driven as a program activates, deactivates and activates again,
// and the grid a primary without a time signature of its own gives its slaves.
#include <ostream>

#include "EngineFixture.h"
#include "platform/music/DMusicSetup.h"
#include "platform/music/files/SegmentFile.h"
#include "platform/music/sound/SynthPort.h"

namespace music_test {
namespace {

ComPtr<music::CMusicSegment> ShortPrimary() {
    auto seg = com::MakeCom<music::CMusicSegment>();
    seg->SetLength(768);
    auto track = com::MakeCom<music::CSeqTrack>();
    track->AddNote(0, 0, 60, 100, 384);
    seg->InsertTrack(track.Get(), 1);
    return seg;
}

// The program's own sequence: the audio system makes the performance with its
// default path and leaves that path inactive; each activation makes a path of the
// program's, makes it the default and starts the master's primary on it; each
// deactivation lets the program's reference go. Nothing else keeps the paths.
TEST(ActivationTest, AProgramActivatesTwiceWithoutHanging) {
    ASSERT_TRUE(os::UseSimulatedClock(0));
    music::SoundOutputConfig quiet;
    quiet.kind = music::SoundOutputConfig::Kind::Null;
    quiet.soundFont = "none";
    music::SetSoundOutput(quiet);
    ComPtr<IDirectMusicPerformance8> perf;
    ASSERT_SUCCEEDED(CoCreateInstance(CLSID_DirectMusicPerformance, nullptr, CLSCTX_INPROC,
                                      IID_IDirectMusicPerformance8,
                                      perf.ReleaseAndGetVoidAddress()));
    ASSERT_SUCCEEDED(music::InitStereoAudio(perf.Get(), 2128));
    perf->SetPrepareTime(400);
    perf->SetBumperLength(20);
    {
        ComPtr<IDirectMusicAudioPath> initial;
        ASSERT_SUCCEEDED(perf->GetDefaultAudioPath(initial.ReleaseAndGetAddressOf()));
        initial->Activate(FALSE);
    }
    auto primary = ShortPrimary();
    for (int activation = 0; activation < 2; ++activation) {
        ComPtr<IDirectMusicAudioPath> path;
        ASSERT_SUCCEEDED(perf->CreateStandardAudioPath(DMUS_APATH_DYNAMIC_STEREO, 128, TRUE,
                                                       path.ReleaseAndGetAddressOf()));
        ASSERT_SUCCEEDED(perf->SetDefaultAudioPath(path.Get()));
        path->Activate(TRUE);
        ComPtr<IDirectMusicSegmentState> state;
        ASSERT_SUCCEEDED(perf->PlaySegmentEx(static_cast<IDirectMusicSegment8*>(primary.Get()),
                                             nullptr, nullptr, 0, 0, state.ReleaseAndGetAddressOf(),
                                             nullptr, nullptr));
        ASSERT_TRUE(os::Advance(1500));  // the primary plays out
        EXPECT_EQ(perf->IsPlaying(nullptr, state.Get()), S_FALSE) << activation;
        // Deactivation: the program lets its path and state go.
        path->Activate(FALSE);
    }
    perf->CloseDown();
    perf = nullptr;
    music::SetSoundOutput({});
    EXPECT_EQ(os::LiveTimerCount(), 0u);
}

struct Unsigned {
    std::string name;
    bool wave;
};

void PrintTo(const Unsigned& u, std::ostream* os) {
    *os << u.name;
}

class UnsignedPrimary : public EngineTest, public ::testing::WithParamInterface<Unsigned> {};

TEST_P(UnsignedPrimary, ASlaveOnABeatGridLandsOnThePrimarysBeat) {
    ComPtr<music::CMusicSegment> primary;
    if (GetParam().wave) {
        music::SegmentFileData data;
        data.kind = music::SegmentFileData::Kind::Wave;
        data.wave.channels = 1;
        data.wave.sampleRate = 44100;
        data.wave.frames = 44100 * 8;
        data.wave.samples.assign(data.wave.frames, 0.25f);
        primary = com::MakeCom<music::CMusicSegment>();
        ASSERT_EQ(primary->LoadFrom(data), S_OK);
    } else {
        primary = MakeSegment(768 * 16);
    }
    // The primary starts off the performance's own grid.
    const MUSIC_TIME start = QueueMusic() + 365;
    ASSERT_EQ(Play(primary.Get(), 0, start), S_OK);
    ASSERT_TRUE(os::AdvanceTo(RefOf(start + 1000)));
    DMUS_TIMESIGNATURE sig{};
    ASSERT_SUCCEEDED(
        perf->GetParam(GUID_TimeSignature, 0xFFFFFFFF, 0, start + 1000, nullptr, &sig));
    EXPECT_EQ(sig.bBeatsPerMeasure, 4);
    EXPECT_EQ(sig.bBeat, 4);
    EXPECT_EQ(start + 1000 + sig.mtTime, start);  // counted from the primary's position 0
    auto slave = MakeSegment(768);
    ComPtr<IDirectMusicSegmentState> state;
    ASSERT_EQ(Play(slave.Get(), DMUS_SEGF_SECONDARY | DMUS_SEGF_BEAT, 0, &state), S_OK);
    MUSIC_TIME slaveStart = 0;
    ASSERT_SUCCEEDED(state->GetStartTime(&slaveStart));
    EXPECT_EQ((slaveStart - start) % 768, 0) << slaveStart;
    EXPECT_GT(slaveStart, start + 1000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnsignedPrimary,
                         ::testing::Values(Unsigned{"MidiWithoutSignature", false},
                                           Unsigned{"Wave", true}),
                         [](const ::testing::TestParamInfo<Unsigned>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace music_test
