/*
 * Turns tempo settings into numbers the music engine accepts, and reads or sets them on a
 * performance. A control and its range become a power of two in Factor; an absolute tempo in BPM
 * has to pass IsPlayableBpm before PlayTempo sends it inside a small segment built for the
 * purpose. The readers fall back to a fixed value when the engine gives no answer.
 */
#include "engine/Tempo.h"

#include <cmath>

#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/DSoundBuffer.h"

namespace tempo {

namespace {
constexpr DWORD kAllGroups = 0xFFFFFFFFu;
}

float LimitRange(float fRange, float fPrevious) {
    // NaN fails every comparison and would slip past both limits, so it is replaced first; a NaN
    // previous value gives 1.0.
    if (std::isnan(fRange)) fRange = fPrevious;
    if (std::isnan(fRange)) fRange = kMaxRange;
    if (fRange < kMinRange) return kMinRange;
    if (fRange > kMaxRange) return kMaxRange;
    return fRange;
}

bool LimitControl(float fControl, float* pfLimited) {
    if (std::isnan(fControl)) return false;
    *pfLimited = fControl < -1.0f ? -1.0f : (fControl > 1.0f ? 1.0f : fControl);
    return true;
}

float Factor(float fRange, float fControl) {
    // Range 0.5 with control 1 gives about 1.414 and control 0 gives 1; limited inputs keep the
    // result within 0.5 to 2.
    const float product = fRange * fControl;
    return static_cast<float>(std::pow(2.0, static_cast<double>(product)));
}

bool IsPlayableBpm(double dbBpm) {
    return std::isfinite(dbBpm) && dbBpm >= DMUS_TEMPO_MIN && dbBpm <= DMUS_TEMPO_MAX;
}

double BaseTempo(IDirectMusicPerformance8* pPerf) {
    DMUS_TEMPO_PARAM param{};
    param.dblTempo = kDefaultBpm;
    if (!pPerf) return kDefaultBpm;
    REFERENCE_TIME rt = 0;
    MUSIC_TIME mt = 0;
    pPerf->GetTime(&rt, &mt);
    if (FAILED(pPerf->GetParam(GUID_TempoParam, kAllGroups, 0, mt, nullptr, &param)) ||
        !std::isfinite(param.dblTempo) || param.dblTempo <= 0.0)
        return kDefaultBpm;
    return param.dblTempo;
}

float MasterFactor(IDirectMusicPerformance8* pPerf) {
    float f = 1.0f;
    if (!pPerf || FAILED(pPerf->GetGlobalParam(GUID_PerfMasterTempo, &f, sizeof f)) ||
        !std::isfinite(f))
        return 1.0f;
    return f;
}

void SetMasterFactor(IDirectMusicPerformance8* pPerf, float fFactor) {
    if (pPerf) pPerf->SetGlobalParam(GUID_PerfMasterTempo, &fFactor, sizeof fFactor);
}

void SetBufferFrequencies(IDirectMusicAudioPath* pPath, float fPitchFactor) {
    if (!pPath) return;
    // A factor of 2 gives 88200 Hz; the cast needs a factor that is finite and not negative.
    const DWORD dwHz = static_cast<DWORD>(fPitchFactor * static_cast<float>(kBaseFrequency));
    for (DWORD stage : {DMUS_PATH_BUFFER, DMUS_PATH_MIXIN_BUFFER}) {
        // The index runs up until the path yields no further buffer at that stage; each round's
        // pointer releases its buffer when the round ends.
        for (DWORD i = 0;; ++i) {
            ComPtr<IDirectSoundBuffer> pBuffer;
            if (FAILED(pPath->GetObjectInPath(DMUS_PCHANNEL_ALL, stage, i, GUID_All_Objects, 0,
                                              IID_IDirectSoundBuffer,
                                              pBuffer.ReleaseAndGetVoidAddress())) ||
                !pBuffer)
                break;
            pBuffer->SetFrequency(dwHz);
        }
    }
}

bool PlayTempo(IDirectMusicPerformance8* pPerf, IDirectMusicAudioPath* pPath, double dbBpm) {
    // Without a performance or path there is nothing to send, which counts as success even for an
    // unplayable tempo.
    if (!pPerf || !pPath) return true;
    if (!IsPlayableBpm(dbBpm)) return false;
    ComPtr<IDirectMusicSegment> pSegment;
    if (FAILED(CoCreateInstance(CLSID_DirectMusicSegment, nullptr, CLSCTX_INPROC,
                                IID_IDirectMusicSegment, pSegment.ReleaseAndGetVoidAddress())) ||
        !pSegment)
        return false;
    ComPtr<IDirectMusicTrack> pTrack;
    if (FAILED(CoCreateInstance(CLSID_DirectMusicTempoTrack, nullptr, CLSCTX_INPROC,
                                IID_IDirectMusicTrack, pTrack.ReleaseAndGetVoidAddress())) ||
        !pTrack)
        return false;
    DMUS_TEMPO_PARAM param{0, dbBpm};
    if (FAILED(pTrack->SetParam(GUID_TempoParam, 0, &param))) return false;
    pSegment->InsertTrack(pTrack.Get(), kAllGroups);
    // As a control segment the secondary one may set the tempo for the whole performance;
    // DMUS_SEGF_NOINVALIDATE leaves music already sent ahead untouched.
    return SUCCEEDED(
        pPerf->PlaySegmentEx(pSegment.Get(), nullptr, nullptr,
                             DMUS_SEGF_SECONDARY | DMUS_SEGF_CONTROL | DMUS_SEGF_NOINVALIDATE, 0,
                             nullptr, nullptr, pPath));
}

float SegmentTempo(IDirectMusicSegment8* pSegment) {
    if (!pSegment) return 0.0f;
    DMUS_TEMPO_PARAM param{};
    // The test is for S_OK itself, so other success codes also count as no tempo.
    if (pSegment->GetParam(GUID_TempoParam, kAllGroups, 0, 0, nullptr, &param) != S_OK) return 0.0f;
    return static_cast<float>(param.dblTempo);
}

}  // namespace tempo
