// Time signature, marker and tempo parameters; global parameters.
#include "EngineFixture.h"
#include "platform/music/core/TrackBase.h"

namespace music_test {
namespace {

using ParamTest = EngineTest;

DMUS_TIMESIGNATURE TimeSigAt(IDirectMusicPerformance8* perf, MUSIC_TIME t) {
    // An offset is zero or negative in these tests, so the 1 set here would show that the call
    // wrote nothing. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    DMUS_TIMESIGNATURE sig{1, 0, 0, 0};
    EXPECT_EQ(perf->GetParam(GUID_TimeSignature, 0xFFFFFFFF, 0, t, nullptr, &sig), S_OK);
    return sig;
}

TEST_F(ParamTest, WithoutASegmentTheSignatureIsFourFourFromZero) {
    // The offset does not wrap at a bar of 3072 clocks: at 5000 it is -5000, back to time zero.
    for (MUSIC_TIME t : {0, 1, 3071, 3072, 5000}) {
        DMUS_TIMESIGNATURE sig = TimeSigAt(perf.Get(), t);
        EXPECT_EQ(sig.mtTime, -t);
        EXPECT_EQ(sig.bBeatsPerMeasure, 4);
        EXPECT_EQ(sig.bBeat, 4);
    }
}

TEST_F(ParamTest, TheSignatureOffsetCountsFromThePrimarysBars) {
    // Four bars of 3/4, each 3 * 768 = 2304 clocks.
    auto seg = MakeSegment(4 * 2304);
    auto sig = com::MakeCom<music::CTimeSigTrack>();
    sig->AddTimeSig(0, 3, 4, 4);
    seg->InsertTrack(sig.Get(), 1);
    // Starting at 1000, off any bar line counted from zero, tells offsets from the segment's start
    // apart from offsets from time zero.
    ASSERT_EQ(Play(seg.Get(), 0, 1000), S_OK);
    struct Case {
        MUSIC_TIME t, offset;
    } cases[] = {
        {1000, 0},                   // the primary's start
        {1000 + 2304 + 500, -2804},  // inside the second bar: from the segment's start
        {1000 + 100, -100},
        {500, -500},  // before the primary: 4/4 from zero
    };
    for (const Case& c : cases) {
        DMUS_TIMESIGNATURE s = TimeSigAt(perf.Get(), c.t);
        EXPECT_EQ(s.mtTime, c.offset) << c.t;
        if (c.t >= 1000) {
            EXPECT_EQ(s.bBeatsPerMeasure, 3) << c.t;
        }
    }
    // The grid of a quarter: the last grid point at or before t.
    DMUS_TIMESIGNATURE s = TimeSigAt(perf.Get(), 1000 + 2304 + 500);
    // Integer division drops toward zero: -2804 / 768 is -3, and -2804 + 2304 leaves -500. The
    // last quarter is thus 500 clocks back, at 3304, which is 1000 + 3 * 768.
    MUSIC_TIME q = 768, r = s.mtTime - q * (s.mtTime / q);
    EXPECT_EQ(r, -500);
}

TEST_F(ParamTest, MarkersGiveTheMarkerInEffectAndTheTimeToTheNext) {
    auto seg = MakeSegment(3072);
    auto markers = com::MakeCom<music::CMarkerTrack>();
    markers->AddMarker(768);
    markers->AddMarker(1536);
    seg->InsertTrack(markers.Get(), 1);
    // Both results are relative to t. At 1000 the marker at 768 is 232 back and the one at 1536 is
    // 536 ahead; past the last marker, `next` runs to the segment's end, so 2000 gives 3072 - 2000
    // = 1072.
    struct Case {
        MUSIC_TIME t, inEffect, next;
    } cases[] = {{0, 0, 768}, {1000, -232, 536}, {1536, 0, 1536}, {2000, -464, 1072}};
    for (const Case& c : cases) {
        // Neither 99 nor -1 is an expected answer, so a value left unwritten fails the checks.
        DMUS_PLAY_MARKER_PARAM p{99};
        MUSIC_TIME next = -1;
        ASSERT_EQ(seg->GetParam(GUID_Play_Marker, 0xFFFFFFFF, 0, c.t, &next, &p), S_OK) << c.t;
        EXPECT_EQ(p.mtTime, c.inEffect) << c.t;
        EXPECT_EQ(next, c.next) << c.t;
    }
    // Walking the markers the way steps are made: three stretches.
    int count = 0;
    MUSIC_TIME t = 0, next = 0;
    DMUS_PLAY_MARKER_PARAM p{};
    // Since `next` is a distance, it is added to t: 0, 768, 1536, 3072. At the segment's end the
    // call fails or gives 0, and either ends the loop; without the test for 0 it could spin in
    // place.
    while (seg->GetParam(GUID_Play_Marker, 0xFFFFFFFF, 0, t, &next, &p) == S_OK && next != 0) {
        t += next;
        ++count;
    }
    EXPECT_EQ(count, 3);
    auto plain = MakeSegment(3072);
    EXPECT_TRUE(FAILED(plain->GetParam(GUID_Play_Marker, 0xFFFFFFFF, 0, 0, &next, &p)));
}

TEST_F(ParamTest, TempoOfASegmentAndItsSwitch) {
    auto seg = MakeSegment(3072, 60.0);
    DMUS_TEMPO_PARAM p{0, 120.0};
    ASSERT_EQ(seg->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, nullptr, &p), S_OK);
    EXPECT_EQ(p.dblTempo, 60.0);
    auto none = MakeSegment(3072);
    EXPECT_TRUE(FAILED(none->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, nullptr, &p)));
    // Even the switch needs a tempo track to act on; a segment without one reports that no track
    // was found.
    EXPECT_EQ(none->SetParam(GUID_DisableTempo, 0xFFFFFFFF, 0, 0, nullptr), DMUS_E_TRACK_NOT_FOUND);

    // A disabled tempo does not drive the performance.
    ASSERT_EQ(seg->SetParam(GUID_DisableTempo, 0xFFFFFFFF, 0, 0, nullptr), S_OK);
    ASSERT_EQ(Play(seg.Get(), 0, 768), S_OK);
    // The segment says 60 BPM, yet a beat still takes the 500 ms of 120 BPM.
    EXPECT_EQ(RefOf(1536) - RefOf(768), 500 * kMs);
    ASSERT_EQ(seg->SetParam(GUID_EnableTempo, 0xFFFFFFFF, 0, 0, nullptr), S_OK);
    // The clock has not moved since the first Play. The single tempo message found below, at 1536,
    // shows that the first playing kept the switch as it was when it started.
    ASSERT_EQ(Play(seg.Get(), 0, 1536), S_OK);
    EXPECT_EQ(RefOf(2304) - RefOf(1536), 1000 * kMs);
    ASSERT_TRUE(os::Advance(2000));
    auto tempos = log.Messages(DMUS_PMSGT_TEMPO);
    ASSERT_EQ(tempos.size(), 1u);  // only from the playing that had it enabled
    EXPECT_EQ(tempos[0].mtTime, 1536);
    EXPECT_EQ(tempos[0].tempo, 60.0);
}

TEST_F(ParamTest, ATempoSegmentMadeFromCreatedObjects) {
    // As a program plays its nominal tempo: an empty segment, a tempo track,
    // played as a controlling secondary segment at once.
    ComPtr<IDirectMusicSegment8> seg;
    ComPtr<IDirectMusicTrack> track;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicSegment8, seg.ReleaseAndGetVoidAddress()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicTempoTrack, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicTrack, track.ReleaseAndGetVoidAddress()),
              S_OK);
    DMUS_TEMPO_PARAM p{0, 96.0};
    ASSERT_EQ(track->SetParam(GUID_TempoParam, 0, &p), S_OK);
    // The mask with all bits set puts the track in every group, so a lookup by any group finds it.
    ASSERT_EQ(seg->InsertTrack(track.Get(), 0xFFFFFFFF), S_OK);
    ASSERT_EQ(
        perf->PlaySegmentEx(seg.Get(), nullptr, nullptr, 0x8280, 0, nullptr, nullptr, nullptr),
        S_OK);
    // The start was given as 0 and the clock has not moved since, so the segment begins at the
    // latency time. The offset of -5000 below confirms it.
    MUSIC_TIME start = LatencyMusic();
    DMUS_TEMPO_PARAM now{0, 0};
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, start + 5000, nullptr, &now), S_OK);
    EXPECT_EQ(now.dblTempo, 96.0);
    EXPECT_EQ(now.mtTime, -5000);
    // One beat at 96 BPM lasts 625 ms.
    EXPECT_EQ(RefOf(start + 768 + 100) - RefOf(start + 100), 625 * kMs);
}

TEST_F(ParamTest, ASegmentWithoutATempoTrackTakesOneInsertedForItsTempo) {
    // How a segment's tempo is set: on the segment when a track takes it,
    // else on a created tempo track inserted for every group.
    auto withTrack = MakeSegment(3072, 60.0);
    DMUS_TEMPO_PARAM set{0, 84.0};
    EXPECT_EQ(withTrack->SetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, &set), S_OK);
    DMUS_TEMPO_PARAM got{0, 120.0};
    ASSERT_EQ(withTrack->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, nullptr, &got), S_OK);
    EXPECT_EQ(got.dblTempo, 84.0);

    auto bare = MakeSegment(3072);
    // This refusal tells a caller that no track took the tempo and that one has to be inserted.
    EXPECT_NE(bare->SetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, &set), S_OK);
    ComPtr<IDirectMusicTrack> track;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicTempoTrack, nullptr, CLSCTX_INPROC,
                               IID_IDirectMusicTrack, track.ReleaseAndGetVoidAddress()),
              S_OK);
    ASSERT_EQ(track->SetParam(GUID_TempoParam, 0, &set), S_OK);
    ASSERT_EQ(bare->InsertTrack(track.Get(), 0xFFFFFFFF), S_OK);
    ASSERT_EQ(bare->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 0, nullptr, &got), S_OK);
    EXPECT_EQ(got.dblTempo, 84.0);
    // Played as the primary, it drives the tempo map: a beat lasts 60/84 s.
    ASSERT_EQ(Play(bare.Get(), 0, 768), S_OK);
    // 60/84 s is 7142857.14 ticks of 100 ns; the converted time falls on the next whole tick,
    // hence 7142858.
    EXPECT_EQ(RefOf(1536) - RefOf(768), 7142858);
    DMUS_TEMPO_PARAM perfTempo{0, 120.0};
    ASSERT_EQ(perf->GetParam(GUID_TempoParam, 0xFFFFFFFF, 0, 1000, nullptr, &perfTempo), S_OK);
    EXPECT_EQ(perfTempo.dblTempo, 84.0);
}

// Records what reaches it of a segment's download and unload.
class CDownloadTrack final : public music::CTrackBase {
public:
    CLSID ClassId() const override { return GUID_NULL; }
    HRESULT Play(void*, MUSIC_TIME, MUSIC_TIME, MUSIC_TIME, DWORD, IDirectMusicPerformance*,
                 IDirectMusicSegmentState*, DWORD) override {
        return S_OK;
    }
    HRESULT GetParam(REFGUID, MUSIC_TIME, MUSIC_TIME*, void*) override {
        return DMUS_E_GET_UNSUPPORTED;
    }
    HRESULT SetParam(REFGUID type, MUSIC_TIME, void* param) override {
        // IsParamSupported accepts just the two types, so whatever is not a download is noted as
        // an unload.
        calls.push_back(type == GUID_Download ? "download" : "unload");
        // Kept as a bare pointer without a reference, for comparing identity only. The cast from
        // void* is right only if the caller passed an IUnknown pointer.
        targets.push_back(static_cast<IUnknown*>(param));
        return S_OK;
    }
    HRESULT IsParamSupported(REFGUID type) override {
        return type == GUID_Download || type == GUID_Unload ? S_OK : DMUS_E_TYPE_UNSUPPORTED;
    }
    HRESULT Clone(MUSIC_TIME, MUSIC_TIME, IDirectMusicTrack**) override { return E_NOTIMPL; }
    std::vector<std::string> calls;
    std::vector<IUnknown*> targets;
};

TEST_F(ParamTest, DownloadsAreCountedAndEachUnloadMatchesOne) {
    auto seg = MakeSegment(3072);
    auto track = com::MakeCom<CDownloadTrack>();
    ASSERT_EQ(seg->InsertTrack(track.Get(), 1), S_OK);
    ASSERT_EQ(seg->Download(perf.Get()), S_OK);
    // The second download of the same segment must reach the track as well, not merely raise the
    // count.
    ASSERT_EQ(seg->Download(perf.Get()), S_OK);
    EXPECT_EQ(seg->DownloadCount(), 2u);
    EXPECT_EQ(seg->Unload(perf.Get()), S_OK);
    EXPECT_EQ(seg->Unload(perf.Get()), S_OK);
    // The third unload stops at the segment: the track's list below still has four calls.
    EXPECT_EQ(seg->Unload(perf.Get()), S_FALSE);  // nothing left to unload
    EXPECT_EQ(seg->DownloadCount(), 0u);
    EXPECT_EQ(track->calls, (std::vector<std::string>{"download", "download", "unload", "unload"}));
    for (IUnknown* target : track->targets) EXPECT_EQ(target, perf.Get());
    EXPECT_EQ(seg->Download(nullptr), E_POINTER);
}

TEST_F(ParamTest, MasterVolumeReachesTheOutputs) {
    LONG v = -1080;
    ASSERT_EQ(perf->SetGlobalParam(GUID_PerfMasterVolume, &v, sizeof v), S_OK);
    // The clock is not advanced before this check, so the volume has to reach the output within
    // the call itself.
    EXPECT_EQ(out->m_masterVolume, -1080);
    LONG read = 0;
    ASSERT_EQ(perf->GetGlobalParam(GUID_PerfMasterVolume, &read, sizeof read), S_OK);
    EXPECT_EQ(read, -1080);
    // Two bytes are too few for a LONG, so the size is refused.
    EXPECT_EQ(perf->SetGlobalParam(GUID_PerfMasterVolume, &v, 2), E_INVALIDARG);
    // Other parameters are kept as given.
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    double d = 2.5, back = 0;
    ASSERT_EQ(perf->SetGlobalParam(other, &d, sizeof d), S_OK);
    ASSERT_EQ(perf->GetGlobalParam(other, &back, sizeof back), S_OK);
    EXPECT_EQ(back, 2.5);
}

}  // namespace
}  // namespace music_test
