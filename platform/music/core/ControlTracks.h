#pragma once
// Tracks that steer the performance rather than sound: tempo, time signature
// and markers. Each answers its parameter at a time with the value in force
// there, its start relative to that time (<= 0) and the time to the next change.
#include <mutex>
#include <vector>

#include "platform/music/core/TrackBase.h"

namespace music {

class CTempoTrack final : public CTrackBase {
public:
    struct Event {
        MUSIC_TIME mt;
        double bpm;
    };
    CLSID ClassId() const override { return CLSID_DirectMusicTempoTrack; }

    // Replaces a tempo at the same time.
    void AddTempo(MUSIC_TIME mt, double bpm);
    std::vector<Event> Events() const;
    bool Enabled() const;

    HRESULT Play(void* pStateData, MUSIC_TIME mtStart, MUSIC_TIME mtEnd, MUSIC_TIME mtOffset,
                 DWORD dwFlags, IDirectMusicPerformance* pPerf, IDirectMusicSegmentState* pSegSt,
                 DWORD dwVirtualID) override;
    HRESULT GetParam(REFGUID rguidType, MUSIC_TIME mtTime, MUSIC_TIME* pmtNext,
                     void* pParam) override;
    HRESULT SetParam(REFGUID rguidType, MUSIC_TIME mtTime, void* pParam) override;
    HRESULT IsParamSupported(REFGUID rguidType) override;
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) override;

private:
    // Thread notes:
    //   every field   under m_lock: edited on any thread, read by Play in the
    //                 engine's work and by GetParam on any thread.
    mutable std::mutex m_lock;
    std::vector<Event> m_events;  // sorted by time
    bool m_enabled = true;
};

class CTimeSigTrack final : public CTrackBase {
public:
    struct Event {
        MUSIC_TIME mt;
        DMUS_TIMESIGNATURE sig;
    };
    CLSID ClassId() const override { return CLSID_DirectMusicTimeSigTrack; }

    void AddTimeSig(MUSIC_TIME mt, BYTE beatsPerMeasure, BYTE beat, WORD gridsPerBeat);
    bool Enabled() const;

    HRESULT Play(void* pStateData, MUSIC_TIME mtStart, MUSIC_TIME mtEnd, MUSIC_TIME mtOffset,
                 DWORD dwFlags, IDirectMusicPerformance* pPerf, IDirectMusicSegmentState* pSegSt,
                 DWORD dwVirtualID) override;
    HRESULT GetParam(REFGUID rguidType, MUSIC_TIME mtTime, MUSIC_TIME* pmtNext,
                     void* pParam) override;
    HRESULT SetParam(REFGUID rguidType, MUSIC_TIME mtTime, void* pParam) override;
    HRESULT IsParamSupported(REFGUID rguidType) override;
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) override;

private:
    // Thread notes:
    //   every field   under m_lock: edited on any thread, read by Play in the
    //                 engine's work and by GetParam on any thread.
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
    bool m_enabled = true;
};

class CMarkerTrack final : public CTrackBase {
public:
    CLSID ClassId() const override { return CLSID_DirectMusicMarkerTrack; }

    void AddMarker(MUSIC_TIME mt);

    HRESULT Play(void*, MUSIC_TIME, MUSIC_TIME, MUSIC_TIME, DWORD, IDirectMusicPerformance*,
                 IDirectMusicSegmentState*, DWORD) override {
        return S_OK;  // markers steer, they send nothing
    }
    // GUID_Play_Marker: the marker in effect (the segment start when none is
    // yet) and the time to the next marker, 0 after the last.
    HRESULT GetParam(REFGUID rguidType, MUSIC_TIME mtTime, MUSIC_TIME* pmtNext,
                     void* pParam) override;
    HRESULT SetParam(REFGUID, MUSIC_TIME, void*) override { return DMUS_E_SET_UNSUPPORTED; }
    HRESULT IsParamSupported(REFGUID rguidType) override;
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) override;

private:
    // Thread notes:
    //   every field   under m_lock: edited on any thread, read by Play in the
    //                 engine's work and by GetParam on any thread.
    mutable std::mutex m_lock;
    std::vector<MUSIC_TIME> m_markers;
};

}  // namespace music
