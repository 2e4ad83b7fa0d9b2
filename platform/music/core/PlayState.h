#pragma once
// One playing of a segment. It copies the segment's length, repeats, loop
// points and start point at the start, so later changes to the segment do not
// move it. Tracks stamp their messages through it: segment graph, then the
// audio path's, then the performance's.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/core/MusicSegment.h"

namespace music {

class CPerformance;
class CAudioPath;

// Where each stretch of the segment falls in the performance's music time.
struct PlayTimeline {
    MUSIC_TIME start = 0;  // performance time of the start point
    MUSIC_TIME startPoint = 0, loopStart = 0, loopEnd = 0, length = 1;
    DWORD repeats = 0;  // effective: 0 when the loop cannot apply

    struct Pass {
        MUSIC_TIME posStart, posEnd;  // segment positions
        MUSIC_TIME perfStart;         // performance time of posStart
        DWORD index;                  // 0 first, 1..repeats loops, repeats+1 the tail
        // Segment position of performance time t in this pass.
        MUSIC_TIME PositionOf(MUSIC_TIME t) const { return posStart + (t - perfStart); }
    };
    static PlayTimeline Make(MUSIC_TIME start, const SegmentPlayValues& v);
    // Natural end in performance time (saturated).
    MUSIC_TIME End() const;
    // The pass that plays performance time t (t clamped into the timeline).
    Pass PassAt(MUSIC_TIME t) const;
    bool NextPass(const Pass& p, Pass* next) const;
};

class CPlayState final : public com::ComObject<IDirectMusicSegmentState8, IDirectMusicGraph> {
public:
    CPlayState(CPerformance* perf, CMusicSegment* segment, CAudioPath* path, DWORD flags,
               MUSIC_TIME start, const SegmentPlayValues& values, std::uint64_t id);
    ~CPlayState() override;

    // IDirectMusicSegmentState
    HRESULT GetRepeats(DWORD* pdwRepeats) override;
    HRESULT GetSegment(IDirectMusicSegment** ppSegment) override;
    HRESULT GetStartTime(MUSIC_TIME* pmtStart) override;
    HRESULT GetSeek(MUSIC_TIME* pmtSeek) override;
    HRESULT GetStartPoint(MUSIC_TIME* pmtStart) override;
    // IDirectMusicSegmentState8
    HRESULT SetTrackConfig(REFGUID rguidTrackClassID, DWORD dwGroupBits, DWORD dwIndex,
                           DWORD dwFlagsOn, DWORD dwFlagsOff) override;
    HRESULT GetObjectInPath(DWORD dwPChannel, DWORD dwStage, DWORD dwBuffer, REFGUID guidObject,
                            DWORD dwIndex, REFGUID iidInterface, void** ppObject) override;
    // IDirectMusicGraph: stamping for the tracks.
    HRESULT StampPMsg(DMUS_PMSG* pPMSG) override;
    HRESULT InsertTool(IDirectMusicTool* pTool, DWORD* pdwPChannels, DWORD cPChannels,
                       LONG lIndex) override;
    HRESULT GetTool(DWORD dwIndex, IDirectMusicTool** ppTool) override;
    HRESULT RemoveTool(IDirectMusicTool* pTool) override;

    // Engine side.
    std::uint64_t Id() const { return m_id; }
    CMusicSegment* Segment() const { return m_segment.Get(); }
    CAudioPath* Path() const { return m_path.Get(); }
    DWORD Flags() const { return m_flags; }
    bool IsPrimary() const { return !(m_flags & DMUS_SEGF_SECONDARY); }
    bool IsControl() const {
        return (m_flags & DMUS_SEGF_SECONDARY) && (m_flags & DMUS_SEGF_CONTROL);
    }
    bool GovernsTempo() const { return IsPrimary() || IsControl(); }
    // Whether the segment's tempo was switched on when this playing began.
    bool TempoEnabled() const { return m_tempoEnabled; }
    const PlayTimeline& Timeline() const { return m_timeline; }
    MUSIC_TIME End() const { return m_end.load(std::memory_order_acquire); }
    void SetEnd(MUSIC_TIME end) { m_end.store(end, std::memory_order_release); }
    bool Stopped() const { return m_stopped.load(std::memory_order_acquire); }
    void MarkStopped() { m_stopped.store(true, std::memory_order_release); }
    // Stopped with cutting: the reference time its notes, curves and waves end by,
    // also those delivered after the stop; kNeverCut until then.
    static constexpr REFERENCE_TIME kNeverCut = INT64_MAX;
    REFERENCE_TIME CutAt() const { return m_cutAt.load(std::memory_order_acquire); }
    void CutAt(REFERENCE_TIME rt) {
        if (rt < m_cutAt.load(std::memory_order_relaxed))
            m_cutAt.store(rt, std::memory_order_release);
    }
    // Performance time up to which the tracks have been played.
    std::atomic<MUSIC_TIME> playedTo{0};
    bool seekPending = false;  // next stretch enters in the middle (after an invalidation)

    // Bumped when what was played is thrown away (an invalidation): messages
    // of an older playing are dropped when they arrive.
    std::uint32_t Generation() const { return m_generation.load(std::memory_order_acquire); }
    void NewGeneration() { m_generation.fetch_add(1, std::memory_order_acq_rel); }
    std::uint32_t PlayingGeneration() const { return m_playGeneration; }
    // Plays performance times [from, to) of the tracks (engine thread, no lock).
    void PlayTracks(MUSIC_TIME from, MUSIC_TIME to, bool seek);
    // Ends the tracks' playing once, on whichever thread gets here first.
    void EndTracks();
    void DetachPerformance() { m_perf.store(nullptr); }

private:
    struct TrackPlay {
        ComPtr<IDirectMusicTrack> track;
        void* data = nullptr;
        DWORD virtualId = 0;
    };

    // Thread notes:
    //   m_segment, m_path, m_flags, m_id,   fixed at construction.
    //   m_timeline, m_values, m_tracks,
    //   m_tempoEnabled
    //   playedTo, seekPending               written under the performance's
    //                                       m_lock; playedTo atomic, read by
    //                                       GetSeek on any thread.
    //   m_end, m_stopped, m_generation      atomic; written under the
    //                                       performance's m_lock, read anywhere.
    //   m_configs                           atomic; SetTrackConfig on any
    //                                       thread, read by PlayTracks.
    //   m_started, m_playGeneration         engine work only.
    //   m_ended                             atomic; EndTracks on any thread.
    //   m_perf                              atomic; cleared by CloseDown.

    std::atomic<CPerformance*> m_perf;
    ComPtr<CMusicSegment> m_segment;
    ComPtr<CAudioPath> m_path;
    const DWORD m_flags;
    const std::uint64_t m_id;
    const PlayTimeline m_timeline;
    const SegmentPlayValues m_values;
    std::atomic<MUSIC_TIME> m_end;
    std::atomic<bool> m_stopped{false};
    std::atomic<REFERENCE_TIME> m_cutAt{kNeverCut};  // written under the performance lock
    bool m_tempoEnabled = false;
    std::vector<TrackPlay> m_tracks;
    std::unique_ptr<std::atomic<DWORD>[]> m_configs;  // one per track
    std::atomic<bool> m_ended{false};                 // EndPlay done
    bool m_started = false;                           // engine thread
    std::atomic<std::uint32_t> m_generation{0};
    std::uint32_t m_playGeneration = 0;  // engine thread: generation of the current PlayTracks
};

}  // namespace music
