#pragma once
// A wave played from the start of its segment, as one wave voice. Entering the
// segment later starts the wave at the matching offset.
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/core/OutputSink.h"
#include "platform/music/core/TrackBase.h"

namespace music {

// Decoded samples, immutable once made.
class CWaveData final : public com::ComObject<IMusicWaveData> {
public:
    CWaveData(DWORD sampleRate, WORD channels, std::vector<float> frames)
        : m_rate(sampleRate), m_channels(channels ? channels : 1), m_frames(std::move(frames)) {}

    DWORD SampleRate() override { return m_rate; }
    WORD Channels() override { return m_channels; }
    std::size_t FrameCount() override { return m_frames.size() / m_channels; }
    const float* Frames() override { return m_frames.data(); }

    // Length in reference time.
    REFERENCE_TIME Duration() const;

private:
    // Thread notes: fixed at construction, read by any thread.
    const DWORD m_rate;
    const WORD m_channels;
    const std::vector<float> m_frames;
};

class CWaveTrack final : public CTrackBase {
public:
    CLSID ClassId() const override { return CLSID_DirectMusicWaveTrack; }

    // musicLength: the wave's length in music time at the tempo it was loaded at.
    void SetWave(IMusicWaveData* wave, REFERENCE_TIME duration, MUSIC_TIME musicLength,
                 DWORD pchannel = 0, LONG volume = 0);
    MUSIC_TIME MusicLength() const;

    HRESULT Play(void* pStateData, MUSIC_TIME mtStart, MUSIC_TIME mtEnd, MUSIC_TIME mtOffset,
                 DWORD dwFlags, IDirectMusicPerformance* pPerf, IDirectMusicSegmentState* pSegSt,
                 DWORD dwVirtualID) override;
    HRESULT GetParam(REFGUID, MUSIC_TIME, MUSIC_TIME*, void*) override {
        return DMUS_E_GET_UNSUPPORTED;
    }
    HRESULT SetParam(REFGUID, MUSIC_TIME, void*) override { return DMUS_E_SET_UNSUPPORTED; }
    HRESULT IsParamSupported(REFGUID) override { return DMUS_E_TYPE_UNSUPPORTED; }
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) override;

private:
    // Thread notes:
    //   every field   under m_lock: edited on any thread, read by Play in the
    //                 engine's work and by GetParam on any thread.
    mutable std::mutex m_lock;
    ComPtr<IMusicWaveData> m_wave;
    REFERENCE_TIME m_duration = 0;
    MUSIC_TIME m_musicLength = 0;
    DWORD m_pchannel = 0;
    LONG m_volume = 0;
};

}  // namespace music
