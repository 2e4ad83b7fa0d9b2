#pragma once
// The performance: clock, tempo map, segment states and the scheduler that
// turns tracks into messages up to the prepare horizon and moves each message
// through its tools at its delivery time, then to the output.
//
// Threads: callers (host, work loop) change states and parameters under
// m_lock. The engine's work runs as one schedule on the clock domain (on the
// driver's thread when simulated, a timer thread on the wall clock). Nothing
// outside the performance is called while m_lock is held:
//   tracks    InitPlay on the thread that calls PlaySegmentEx; Play in the
//             engine's work; EndPlay on the thread that ends the playing
//             (the work, CloseDown's caller, or the last Release).
//   tools     in the engine's work (a message sent from any thread waits
//             in the queue for it).
//   outputs   events in the engine's work; WriteLatency on any thread that
//             asks for the latency or queue time (host calls and the work);
//             SetMasterVolume on the thread that sets the master volume.
//   observer  in the engine's work, under m_observerLock.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"
#include "platform/music/core/AudioPath.h"
#include "platform/music/core/OutputSink.h"
#include "platform/music/core/PMsg.h"
#include "platform/music/core/PlayState.h"
#include "platform/music/core/TempoMap.h"
#include "platform/music/core/ToolGraph.h"
#include "platform/os/ClockDomain.h"

namespace music {

// Answered by our performance, for the engine's own parts.
constexpr IID IID_CPerformanceImpl{
    0x9A41C2E7, 0x5D0B, 0x4F31, {0xB8, 0x6E, 0x12, 0x7A, 0xD3, 0x44, 0x90, 0xC5}};

class CPerformance final : public com::ComObject<IDirectMusicPerformance8> {
public:
    static constexpr DWORD kDefaultPrepareMs = 1000;
    static constexpr DWORD kDefaultBumperMs = 50;
    static constexpr REFERENCE_TIME kDefaultWriteLatency = os::MsToTicks(10);
    // Longest wait of the work between runs.
    static constexpr REFERENCE_TIME kWorkPeriod = os::MsToTicks(5);

    CPerformance();
    ~CPerformance() override;

    // IDirectMusicPerformance
    HRESULT Init(IDirectMusic** ppDirectMusic, IDirectSound* pDirectSound, void* hWnd) override;
    HRESULT PlaySegment(IDirectMusicSegment* pSegment, DWORD dwFlags, LONGLONG i64StartTime,
                        IDirectMusicSegmentState** ppSegmentState) override;
    HRESULT Stop(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pSegmentState,
                 MUSIC_TIME mtTime, DWORD dwFlags) override;
    HRESULT GetSegmentState(IDirectMusicSegmentState** ppSegmentState, MUSIC_TIME mtTime) override;
    HRESULT SetPrepareTime(DWORD dwMilliSeconds) override;
    HRESULT GetPrepareTime(DWORD* pdwMilliSeconds) override;
    HRESULT SetBumperLength(DWORD dwMilliSeconds) override;
    HRESULT GetBumperLength(DWORD* pdwMilliSeconds) override;
    HRESULT SendPMsg(DMUS_PMSG* pPMSG) override;
    HRESULT MusicToReferenceTime(MUSIC_TIME mtTime, REFERENCE_TIME* prtTime) override;
    HRESULT ReferenceToMusicTime(REFERENCE_TIME rtTime, MUSIC_TIME* pmtTime) override;
    HRESULT IsPlaying(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pSegState) override;
    HRESULT GetTime(REFERENCE_TIME* prtNow, MUSIC_TIME* pmtNow) override;
    HRESULT AllocPMsg(ULONG cb, DMUS_PMSG** ppPMSG) override;
    HRESULT FreePMsg(DMUS_PMSG* pPMSG) override;
    HRESULT GetGraph(IDirectMusicGraph** ppGraph) override;
    HRESULT SetGraph(IDirectMusicGraph* pGraph) override;
    HRESULT Invalidate(MUSIC_TIME mtTime, DWORD dwFlags) override;
    HRESULT GetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                     MUSIC_TIME* pmtNext, void* pParam) override;
    HRESULT SetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                     void* pParam) override;
    HRESULT GetGlobalParam(REFGUID rguidType, void* pParam, DWORD dwSize) override;
    HRESULT SetGlobalParam(REFGUID rguidType, void* pParam, DWORD dwSize) override;
    HRESULT GetLatencyTime(REFERENCE_TIME* prtTime) override;
    HRESULT GetQueueTime(REFERENCE_TIME* prtTime) override;
    HRESULT CloseDown() override;

    // IDirectMusicPerformance8
    HRESULT InitAudio(IDirectMusic** ppDirectMusic, IDirectSound** ppDirectSound, void* hWnd,
                      DWORD dwDefaultPathType, DWORD dwPChannelCount, DWORD dwFlags,
                      DMUS_AUDIOPARAMS* pParams) override;
    HRESULT PlaySegmentEx(IUnknown* pSource, WCHAR* pwzSegmentName, IUnknown* pTransition,
                          DWORD dwFlags, LONGLONG i64StartTime,
                          IDirectMusicSegmentState** ppSegmentState, IUnknown* pFrom,
                          IUnknown* pAudioPath) override;
    HRESULT StopEx(IUnknown* pObjectToStop, LONGLONG i64StopTime, DWORD dwFlags) override;
    HRESULT ClonePMsg(DMUS_PMSG* pSourcePMSG, DMUS_PMSG** ppCopyPMSG) override;
    HRESULT CreateAudioPath(IUnknown* pSourceConfig, BOOL fActivate,
                            IDirectMusicAudioPath** ppNewPath) override;
    HRESULT CreateStandardAudioPath(DWORD dwType, DWORD dwPChannelCount, BOOL fActivate,
                                    IDirectMusicAudioPath** ppNewPath) override;
    HRESULT SetDefaultAudioPath(IDirectMusicAudioPath* pAudioPath) override;
    HRESULT GetDefaultAudioPath(IDirectMusicAudioPath** ppAudioPath) override;
    HRESULT GetParamEx(REFGUID rguidType, DWORD dwTrackID, DWORD dwGroupBits, DWORD dwIndex,
                       MUSIC_TIME mtTime, MUSIC_TIME* pmtNext, void* pParam) override;

    // --- the engine's own parts ---
    ComPtr<CToolGraph> PerfGraph() const;
    ComPtr<CAudioPath> DefaultPath() const;
    // Output for paths without their own.
    void SetOutput(IMusicOutput* output);
    ComPtr<IMusicOutput> Output() const;
    void SetObserver(IMessageObserver* observer);
    // Reference time of music time 0.
    REFERENCE_TIME StartTime() const;
    // A fresh block of performance channels for a new path.
    DWORD AllocatePerfChannels(DWORD count);
    void RegisterPath(CAudioPath* path);
    void UnregisterPath(CAudioPath* path);
    DWORD NextVirtualTrackId() { return m_nextVirtualId.fetch_add(1) + 1; }
    // Whether the calling thread is inside this performance's work.
    bool OnEngineThread() const;
    // Runs one work cycle now (the schedule calls it; exposed for the benchmark).
    os::ClockTicks RunWork(os::ClockTicks now);

protected:
    HRESULT QueryExtraInterface(REFIID riid, void** ppv) override;

private:
    enum class EntryKind : BYTE { Route, Tool, Output, NoteOff, CurveStep, WaveStop };
    struct Entry {
        REFERENCE_TIME due;
        std::uint64_t seq;
        EntryKind kind;
        DMUS_PMSG* msg;  // Route, Tool, Output
        // Output events (NoteOff, CurveStep, WaveStop):
        REFERENCE_TIME rt;
        REFERENCE_TIME notBefore;  // NoteOff: its note-on's time; a cut never goes earlier
        MUSIC_TIME mt;  // music time of the event, for re-timing; musicTimed says whether
        bool musicTimed;
        std::uint64_t stateId;
        DWORD pchannel;
        BYTE note, curveType, ccData;
        LONG value;
        DWORD voiceId;
        DWORD delivery;        // Tool: the tool's delivery type
        IMusicOutput* output;  // counted reference
        std::uint32_t order;   // in its state's file (0: none): the order at one due time
        bool strike;           // a note to be struck
        bool leaving = false;  // a stop takes it out of the queue
    };
    struct Voice {
        std::uint64_t stateId;
        DWORD voiceId;
        REFERENCE_TIME start, end;
        ComPtr<IMusicOutput> output;
        ComPtr<CMusicSegment> segment;  // of the state that started it, if any
    };
    // At one due time a release goes before a strike: a note ending where another
    // of its key begins is let go before that one is struck, whichever was queued
    // first. Events of one state's file keep the file's order otherwise (a pedal
    // and a release of one tick); the rest go releases first, then as queued.
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            if (a.due != b.due) return a.due > b.due;
            const bool aOff = a.kind == EntryKind::NoteOff, bOff = b.kind == EntryKind::NoteOff;
            if ((aOff && b.strike) || (bOff && a.strike)) return bOff;
            if (a.order && b.order && a.stateId == b.stateId && a.order != b.order)
                return a.order > b.order;
            return aOff != bOff ? bOff : a.seq > b.seq;
        }
    };

    bool Initialised() const { return m_timer != 0; }
    HRESULT StartEngine();
    void StopEngine();
    REFERENCE_TIME LatencyLocked(REFERENCE_TIME now) const;
    REFERENCE_TIME QueueLocked(REFERENCE_TIME now) const;
    MUSIC_TIME AlignLocked(MUSIC_TIME t, DWORD flags) const;
    void PushLocked(Entry e);
    // Work queued from outside the engine's run and due before its next cycle
    // wakes the schedule (Wake, after the lock) instead of waiting for it.
    static constexpr REFERENCE_TIME kNoWake = INT64_MAX;
    void WakeAtLocked(REFERENCE_TIME due);
    void Wake();
    // Wake for a caller that holds m_lock through `g`: the lock is left here.
    void WakeAndUnlock(std::unique_lock<std::mutex>& g);
    void ReleaseEntry(Entry& e);
    // Entries taken out under the lock are released after it: a last reference
    // may run a tool's or an output's destructor.
    void DropLocked(Entry& e);
    void FreeDropped();
    HRESULT StopLocked(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pState,
                       MUSIC_TIME mt, DWORD flags);
    REFERENCE_TIME QueueOffsetLocked() const;
    REFERENCE_TIME QueryWriteLatency();
    void StopStateLocked(CPlayState* state, MUSIC_TIME at, bool cut, bool now);
    // Queues the voice's stop at rtCut (not before it starts) unless it ends by then.
    void CutVoiceLocked(Voice& v, REFERENCE_TIME rtCut);
    void CutVoicesLocked(std::uint64_t stateId, REFERENCE_TIME rtCut);
    // Keeps the queued entries `keep` says to (it may change them) and drops the
    // rest; true when it dropped any. The caller restores the heap order.
    template <class Keep>
    bool FilterQueueLocked(Keep keep);
    // Drops the `leaving` entries (`count` of them), keeping the heap's order.
    void RemoveLeavingLocked(std::size_t count);
    // Restores the heap's order over entries appended from `from` on.
    void SiftAppendedLocked(std::size_t from);
    // A note already with the output but ending after a cut ends there, or as
    // it begins when that is later, whatever the tempo does next.
    static void PullNoteOff(Entry& e, REFERENCE_TIME rtCut, REFERENCE_TIME queueOffset);
    void InvalidateLocked(MUSIC_TIME from, CPlayState* except);
    void RetimeLocked(MUSIC_TIME from);
    void TempoChangedLocked(MUSIC_TIME from);
    // The map grows only in the engine's work (to its horizon) and in
    // PlaySegmentEx (over the new playing): growing may re-time the queue, so
    // reading it (a host's GetTime, a conversion) never does.
    void ExtendTempoMapLocked(MUSIC_TIME upTo);
    void ExtendTempoMapOverLocked(REFERENCE_TIME rt);
    // Conversions on the map as far as it is known; past that its last tempo goes on.
    REFERENCE_TIME ToRefLocked(MUSIC_TIME mt) const;
    MUSIC_TIME ToMusicLocked(REFERENCE_TIME rt) const;
    bool TimeSigLocked(MUSIC_TIME t, DMUS_TIMESIGNATURE* sig, MUSIC_TIME* next) const;
    CPlayState* GoverningLocked(MUSIC_TIME t) const;
    // Engine-thread steps.
    void Route(DMUS_PMSG* msg, os::ClockTicks now);
    void CallTool(DMUS_PMSG* msg, os::ClockTicks now);
    void Deliver(DMUS_PMSG* msg, os::ClockTicks now);
    void FireEvent(Entry& e);
    bool Owns(DMUS_PMSG* msg) const;

    // Thread notes:
    //   m_timer .. m_lastPrimary   under m_lock, unless listed below.
    //   m_observer                 written under both m_lock and m_observerLock,
    //                              read under either.
    //   m_nextVirtualId,           atomic; any thread.
    //   m_writeLatency
    //   m_runLatencyTime, m_run*   engine work only.
    //   a state's playedTo and     under m_lock (CPlayState).
    //   seekPending
    mutable std::mutex m_lock;
    os::TimerId m_timer = 0;
    REFERENCE_TIME m_rtStart = 0;
    CTempoMap m_tempo;
    MUSIC_TIME m_tempoKnownTo = 0;  // the map holds every tempo of the music before this
    DWORD m_prepareMs = kDefaultPrepareMs;
    DWORD m_bumperMs = kDefaultBumperMs;
    float m_masterTempo = 1.0f;
    LONG m_masterVolume = 0;
    std::map<GUID, std::vector<BYTE>, com::GuidLess> m_globals;
    std::vector<ComPtr<CPlayState>> m_states;
    // The states of m_states that govern tempo and signature (primaries and
    // controlling segments), in the same order: a break asks them, not the
    // hundreds of secondaries a busy song keeps playing.
    std::vector<CPlayState*> m_governing;
    std::uint64_t m_nextStateId = 0;
    std::vector<Entry> m_heap;     // min-heap by (due, seq)
    std::vector<Entry> m_dropped;  // to release once the lock is left
    std::uint64_t m_seq = 0;
    REFERENCE_TIME m_wakeAt = kNoWake;
    // When the engine's work runs at the latest, as set by its last run or
    // asked of the timer since: a wake no earlier is not asked again (a break
    // sends dozens of messages, each would take the clock's lock).
    REFERENCE_TIME m_wakeAsked = kNoWake;
    ComPtr<CToolGraph> m_graph;
    ComPtr<CAudioPath> m_defaultPath;
    std::vector<CAudioPath*> m_paths;  // registered by each path, not counted
    DWORD m_nextPerfChannel = 0;
    ComPtr<IMusicOutput> m_output;
    IMessageObserver* m_observer = nullptr;  // set under both locks, read under either
    std::mutex m_observerLock;               // held while the observer is called
    std::atomic<DWORD> m_nextVirtualId{0};
    DWORD m_nextVoiceId = 0;
    std::vector<Voice> m_voices;
    std::atomic<REFERENCE_TIME> m_writeLatency{kDefaultWriteLatency};
    REFERENCE_TIME m_runLatencyTime = 0;  // engine thread: latency time of the current run
    ComPtr<CPlayState> m_lastPrimary;     // signature source once the primary has ended
    // Engine thread: what one run plays, ends and lets go, kept so a run allocates
    // nothing once they have grown; emptied before the run returns.
    struct Play {
        ComPtr<CPlayState> state;
        MUSIC_TIME from, to;
        bool seek;
    };
    std::vector<Play> m_runPlays;
    std::vector<ComPtr<CPlayState>> m_runEnded;
    std::vector<Voice> m_runExpired;
};

}  // namespace music
