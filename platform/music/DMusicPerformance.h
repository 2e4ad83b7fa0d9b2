#pragma once
// The music engine's performance side: clock, performance, segments and their
// states, tracks, tool graphs, tools and audio paths. Signatures keep the
// platform's argument order and meaning.
#include "platform/com/Unknown.h"
#include "platform/music/DMusicTypes.h"

struct IDirectMusic;
struct IDirectSound;
struct IDirectMusicPerformance;
struct IDirectMusicSegment;
struct IDirectMusicSegmentState;
struct IDirectMusicTrack;
struct IDirectMusicAudioPath;

struct IReferenceClock : IUnknown {
    static constexpr IID kIid{
        0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    using Base = IUnknown;

    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Events are signalled through the clock domain's timers; the handle is a
    // pointer to an object the caller waits on (not used inside the engine).
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, void* hEvent,
                               DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                   void* hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IDirectMusicTool : IUnknown {
    static constexpr IID kIid{
        0xD2AC28BA, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    virtual HRESULT Init(IDirectMusicGraph* pGraph) = 0;
    // One of DMUS_PMSGF_TOOL_IMMEDIATE, _QUEUE, _ATTIME.
    virtual HRESULT GetMsgDeliveryType(DWORD* pdwDeliveryType) = 0;
    // 0 elements means every type.
    virtual HRESULT GetMediaTypeArraySize(DWORD* pdwNumElements) = 0;
    virtual HRESULT GetMediaTypes(DWORD** padwMediaTypes, DWORD dwNumElements) = 0;
    // DMUS_S_REQUEUE: pass on as stamped; DMUS_S_FREE: drop; S_OK: the tool kept it.
    virtual HRESULT ProcessPMsg(IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG) = 0;
    virtual HRESULT Flush(IDirectMusicPerformance* pPerf, DMUS_PMSG* pPMSG,
                          REFERENCE_TIME rtTime) = 0;

protected:
    ~IDirectMusicTool() = default;
};

struct IDirectMusicTool8 : IDirectMusicTool {
    static constexpr IID kIid{
        0x0E674303, 0x3B05, 0x11D3, {0x9B, 0xD1, 0xF9, 0xE7, 0xF0, 0xA0, 0x15, 0x36}};
    using Base = IDirectMusicTool;

    virtual HRESULT Clone(IDirectMusicTool** ppTool) = 0;

protected:
    ~IDirectMusicTool8() = default;
};

struct IDirectMusicGraph : IUnknown {
    static constexpr IID kIid{
        0x2BEFC277, 0x5497, 0x11D2, {0xBC, 0xCB, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
    using Base = IUnknown;

    // Sets pTool (and pGraph) to the next tool that takes the message, moving
    // on through the segment, audio path and performance graphs; pTool null
    // (DMUS_S_LAST_TOOL) when the message is to leave for the output.
    virtual HRESULT StampPMsg(DMUS_PMSG* pPMSG) = 0;
    // pdwPChannels null: every PChannel. lIndex < 0 counts from the end.
    virtual HRESULT InsertTool(IDirectMusicTool* pTool, DWORD* pdwPChannels, DWORD cPChannels,
                               LONG lIndex) = 0;
    virtual HRESULT GetTool(DWORD dwIndex, IDirectMusicTool** ppTool) = 0;
    virtual HRESULT RemoveTool(IDirectMusicTool* pTool) = 0;

protected:
    ~IDirectMusicGraph() = default;
};

struct IDirectMusicTrack : IUnknown {
    static constexpr IID kIid{
        0xF96029A1, 0x4282, 0x11D2, {0x87, 0x17, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    virtual HRESULT Init(IDirectMusicSegment* pSegment) = 0;
    virtual HRESULT InitPlay(IDirectMusicSegmentState* pSegmentState,
                             IDirectMusicPerformance* pPerformance, void** ppStateData,
                             DWORD dwVirtualTrackID, DWORD dwFlags) = 0;
    virtual HRESULT EndPlay(void* pStateData) = 0;
    // Sends the messages of [mtStart, mtEnd) of the track, at mtOffset + time.
    virtual HRESULT Play(void* pStateData, MUSIC_TIME mtStart, MUSIC_TIME mtEnd,
                         MUSIC_TIME mtOffset, DWORD dwFlags, IDirectMusicPerformance* pPerf,
                         IDirectMusicSegmentState* pSegSt, DWORD dwVirtualID) = 0;
    virtual HRESULT GetParam(REFGUID rguidType, MUSIC_TIME mtTime, MUSIC_TIME* pmtNext,
                             void* pParam) = 0;
    virtual HRESULT SetParam(REFGUID rguidType, MUSIC_TIME mtTime, void* pParam) = 0;
    virtual HRESULT IsParamSupported(REFGUID rguidType) = 0;
    virtual HRESULT AddNotificationType(REFGUID rguidNotificationType) = 0;
    virtual HRESULT RemoveNotificationType(REFGUID rguidNotificationType) = 0;
    virtual HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicTrack** ppTrack) = 0;

protected:
    ~IDirectMusicTrack() = default;
};

struct IDirectMusicSegment : IUnknown {
    static constexpr IID kIid{
        0xF96029A2, 0x4282, 0x11D2, {0x87, 0x17, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    virtual HRESULT GetLength(MUSIC_TIME* pmtLength) = 0;
    virtual HRESULT SetLength(MUSIC_TIME mtLength) = 0;
    virtual HRESULT GetRepeats(DWORD* pdwRepeats) = 0;
    virtual HRESULT SetRepeats(DWORD dwRepeats) = 0;
    virtual HRESULT GetDefaultResolution(DWORD* pdwResolution) = 0;
    virtual HRESULT SetDefaultResolution(DWORD dwResolution) = 0;
    // rguidType: a track class, or GUID_NULL for any.
    virtual HRESULT GetTrack(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex,
                             IDirectMusicTrack** ppTrack) = 0;
    virtual HRESULT GetTrackGroup(IDirectMusicTrack* pTrack, DWORD* pdwGroupBits) = 0;
    virtual HRESULT InsertTrack(IDirectMusicTrack* pTrack, DWORD dwGroupBits) = 0;
    virtual HRESULT RemoveTrack(IDirectMusicTrack* pTrack) = 0;
    virtual HRESULT InitPlay(IDirectMusicSegmentState** ppSegState,
                             IDirectMusicPerformance* pPerformance, DWORD dwFlags) = 0;
    virtual HRESULT GetGraph(IDirectMusicGraph** ppGraph) = 0;
    virtual HRESULT SetGraph(IDirectMusicGraph* pGraph) = 0;
    virtual HRESULT AddNotificationType(REFGUID rguidNotificationType) = 0;
    virtual HRESULT RemoveNotificationType(REFGUID rguidNotificationType) = 0;
    virtual HRESULT GetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                             MUSIC_TIME* pmtNext, void* pParam) = 0;
    virtual HRESULT SetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                             void* pParam) = 0;
    virtual HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd,
                          IDirectMusicSegment** ppSegment) = 0;
    // Refused (DMUS_E_OUT_OF_RANGE) at or beyond the length.
    virtual HRESULT SetStartPoint(MUSIC_TIME mtStart) = 0;
    virtual HRESULT GetStartPoint(MUSIC_TIME* pmtStart) = 0;
    // Refused when the loop does not lie within the length; (0, 0) loops the whole segment.
    virtual HRESULT SetLoopPoints(MUSIC_TIME mtStart, MUSIC_TIME mtEnd) = 0;
    virtual HRESULT GetLoopPoints(MUSIC_TIME* pmtStart, MUSIC_TIME* pmtEnd) = 0;
    virtual HRESULT SetPChannelsUsed(DWORD dwNumPChannels, DWORD* paPChannels) = 0;

protected:
    ~IDirectMusicSegment() = default;
};

struct IDirectMusicSegment8 : IDirectMusicSegment {
    static constexpr IID kIid{
        0xC6784488, 0x41A3, 0x418F, {0xAA, 0x15, 0xB3, 0x50, 0x93, 0xBA, 0x42, 0xD4}};
    using Base = IDirectMusicSegment;

    virtual HRESULT SetTrackConfig(REFGUID rguidTrackClassID, DWORD dwGroupBits, DWORD dwIndex,
                                   DWORD dwFlagsOn, DWORD dwFlagsOff) = 0;
    virtual HRESULT GetAudioPathConfig(IUnknown** ppAudioPathConfig) = 0;
    // pAudioPath: a performance or an audio path.
    virtual HRESULT Download(IUnknown* pAudioPath) = 0;
    virtual HRESULT Unload(IUnknown* pAudioPath) = 0;

protected:
    ~IDirectMusicSegment8() = default;
};

struct IDirectMusicSegmentState : IUnknown {
    static constexpr IID kIid{
        0xA3AFDCC7, 0xD3EE, 0x11D1, {0xBC, 0x8D, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEB}};
    using Base = IUnknown;

    virtual HRESULT GetRepeats(DWORD* pdwRepeats) = 0;
    virtual HRESULT GetSegment(IDirectMusicSegment** ppSegment) = 0;
    virtual HRESULT GetStartTime(MUSIC_TIME* pmtStart) = 0;
    virtual HRESULT GetSeek(MUSIC_TIME* pmtSeek) = 0;
    virtual HRESULT GetStartPoint(MUSIC_TIME* pmtStart) = 0;

protected:
    ~IDirectMusicSegmentState() = default;
};

struct IDirectMusicSegmentState8 : IDirectMusicSegmentState {
    static constexpr IID kIid{
        0xA50E4730, 0x0AE4, 0x48A7, {0x98, 0x39, 0xBC, 0x04, 0xBF, 0xE0, 0x77, 0x72}};
    using Base = IDirectMusicSegmentState;

    virtual HRESULT SetTrackConfig(REFGUID rguidTrackClassID, DWORD dwGroupBits, DWORD dwIndex,
                                   DWORD dwFlagsOn, DWORD dwFlagsOff) = 0;
    virtual HRESULT GetObjectInPath(DWORD dwPChannel, DWORD dwStage, DWORD dwBuffer,
                                    REFGUID guidObject, DWORD dwIndex, REFGUID iidInterface,
                                    void** ppObject) = 0;

protected:
    ~IDirectMusicSegmentState8() = default;
};

struct IDirectMusicAudioPath : IUnknown {
    static constexpr IID kIid{
        0xC87631F5, 0x23BE, 0x4986, {0x88, 0x36, 0x05, 0x83, 0x2F, 0xCC, 0x48, 0xF9}};
    using Base = IUnknown;

    // Fails (DMUS_E_NOT_FOUND) when nothing is at that place; callers enumerate
    // by counting dwIndex or dwBuffer up until then.
    virtual HRESULT GetObjectInPath(DWORD dwPChannel, DWORD dwStage, DWORD dwBuffer,
                                    REFGUID guidObject, DWORD dwIndex, REFGUID iidInterface,
                                    void** ppObject) = 0;
    virtual HRESULT Activate(BOOL fActivate) = 0;
    virtual HRESULT SetVolume(LONG lVolume, DWORD dwDuration) = 0;
    virtual HRESULT ConvertPChannel(DWORD dwPChannelIn, DWORD* pdwPChannelOut) = 0;

protected:
    ~IDirectMusicAudioPath() = default;
};

struct IDirectMusicPerformance : IUnknown {
    static constexpr IID kIid{
        0x07D43D03, 0x6523, 0x11D2, {0x87, 0x1D, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
    using Base = IUnknown;

    // hWnd is unused here.
    virtual HRESULT Init(IDirectMusic** ppDirectMusic, IDirectSound* pDirectSound, void* hWnd) = 0;
    virtual HRESULT PlaySegment(IDirectMusicSegment* pSegment, DWORD dwFlags, LONGLONG i64StartTime,
                                IDirectMusicSegmentState** ppSegmentState) = 0;
    // Segment null: the state only; state null: every state of the segment; both
    // null: everything. mtTime 0 or past: now.
    virtual HRESULT Stop(IDirectMusicSegment* pSegment, IDirectMusicSegmentState* pSegmentState,
                         MUSIC_TIME mtTime, DWORD dwFlags) = 0;
    virtual HRESULT GetSegmentState(IDirectMusicSegmentState** ppSegmentState,
                                    MUSIC_TIME mtTime) = 0;
    virtual HRESULT SetPrepareTime(DWORD dwMilliSeconds) = 0;
    virtual HRESULT GetPrepareTime(DWORD* pdwMilliSeconds) = 0;
    virtual HRESULT SetBumperLength(DWORD dwMilliSeconds) = 0;
    virtual HRESULT GetBumperLength(DWORD* pdwMilliSeconds) = 0;
    // Takes ownership of the message (also on failure).
    virtual HRESULT SendPMsg(DMUS_PMSG* pPMSG) = 0;
    virtual HRESULT MusicToReferenceTime(MUSIC_TIME mtTime, REFERENCE_TIME* prtTime) = 0;
    virtual HRESULT ReferenceToMusicTime(REFERENCE_TIME rtTime, MUSIC_TIME* pmtTime) = 0;
    // S_OK while playing (cued included), S_FALSE otherwise.
    virtual HRESULT IsPlaying(IDirectMusicSegment* pSegment,
                              IDirectMusicSegmentState* pSegState) = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* prtNow, MUSIC_TIME* pmtNow) = 0;
    // A zero-filled message of cb bytes (at least sizeof(DMUS_PMSG)), dwSize set.
    virtual HRESULT AllocPMsg(ULONG cb, DMUS_PMSG** ppPMSG) = 0;
    virtual HRESULT FreePMsg(DMUS_PMSG* pPMSG) = 0;
    virtual HRESULT GetGraph(IDirectMusicGraph** ppGraph) = 0;
    virtual HRESULT SetGraph(IDirectMusicGraph* pGraph) = 0;
    virtual HRESULT Invalidate(MUSIC_TIME mtTime, DWORD dwFlags) = 0;
    // GUID_TempoParam answers the tempo map at mtTime. A tempo a controlling
    // segment (or a new primary) brings takes effect at that segment's start, the
    // latency time at the earliest: read at the music time of now right after the
    // start, it still shows the old tempo. Read at the latency time
    // (GetLatencyTime, then ReferenceToMusicTime) to see the tempo being set.
    virtual HRESULT GetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                             MUSIC_TIME* pmtNext, void* pParam) = 0;
    virtual HRESULT SetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                             void* pParam) = 0;
    virtual HRESULT GetGlobalParam(REFGUID rguidType, void* pParam, DWORD dwSize) = 0;
    virtual HRESULT SetGlobalParam(REFGUID rguidType, void* pParam, DWORD dwSize) = 0;
    // Now + write latency: the earliest time a new event can be heard.
    virtual HRESULT GetLatencyTime(REFERENCE_TIME* prtTime) = 0;
    // Latency time + bumper: the earliest time a new event can be queued.
    virtual HRESULT GetQueueTime(REFERENCE_TIME* prtTime) = 0;
    virtual HRESULT CloseDown() = 0;

protected:
    ~IDirectMusicPerformance() = default;
};

struct IDirectMusicPerformance8 : IDirectMusicPerformance {
    static constexpr IID kIid{
        0x679C4137, 0xC62E, 0x4147, {0xB2, 0xB4, 0x9D, 0x56, 0x9A, 0xCB, 0x25, 0x4C}};
    using Base = IDirectMusicPerformance;

    virtual HRESULT InitAudio(IDirectMusic** ppDirectMusic, IDirectSound** ppDirectSound,
                              void* hWnd, DWORD dwDefaultPathType, DWORD dwPChannelCount,
                              DWORD dwFlags, DMUS_AUDIOPARAMS* pParams) = 0;
    // pSource: a segment. pFrom: a state or a segment to replace. pAudioPath
    // null: the default path. Fails (DMUS_E_TIME_PAST) when the start has passed.
    virtual HRESULT PlaySegmentEx(IUnknown* pSource, WCHAR* pwzSegmentName, IUnknown* pTransition,
                                  DWORD dwFlags, LONGLONG i64StartTime,
                                  IDirectMusicSegmentState** ppSegmentState, IUnknown* pFrom,
                                  IUnknown* pAudioPath) = 0;
    // pObjectToStop: a state, a segment, an audio path, or null for everything.
    virtual HRESULT StopEx(IUnknown* pObjectToStop, LONGLONG i64StopTime, DWORD dwFlags) = 0;
    virtual HRESULT ClonePMsg(DMUS_PMSG* pSourcePMSG, DMUS_PMSG** ppCopyPMSG) = 0;
    virtual HRESULT CreateAudioPath(IUnknown* pSourceConfig, BOOL fActivate,
                                    IDirectMusicAudioPath** ppNewPath) = 0;
    virtual HRESULT CreateStandardAudioPath(DWORD dwType, DWORD dwPChannelCount, BOOL fActivate,
                                            IDirectMusicAudioPath** ppNewPath) = 0;
    virtual HRESULT SetDefaultAudioPath(IDirectMusicAudioPath* pAudioPath) = 0;
    virtual HRESULT GetDefaultAudioPath(IDirectMusicAudioPath** ppAudioPath) = 0;
    virtual HRESULT GetParamEx(REFGUID rguidType, DWORD dwTrackID, DWORD dwGroupBits, DWORD dwIndex,
                               MUSIC_TIME mtTime, MUSIC_TIME* pmtNext, void* pParam) = 0;

protected:
    ~IDirectMusicPerformance8() = default;
};

constexpr IID IID_IReferenceClock = IReferenceClock::kIid;
constexpr IID IID_IDirectMusicTool = IDirectMusicTool::kIid;
constexpr IID IID_IDirectMusicTool8 = IDirectMusicTool8::kIid;
constexpr IID IID_IDirectMusicGraph = IDirectMusicGraph::kIid;
constexpr IID IID_IDirectMusicTrack = IDirectMusicTrack::kIid;
constexpr IID IID_IDirectMusicSegment = IDirectMusicSegment::kIid;
constexpr IID IID_IDirectMusicSegment8 = IDirectMusicSegment8::kIid;
constexpr IID IID_IDirectMusicSegmentState = IDirectMusicSegmentState::kIid;
constexpr IID IID_IDirectMusicSegmentState8 = IDirectMusicSegmentState8::kIid;
constexpr IID IID_IDirectMusicAudioPath = IDirectMusicAudioPath::kIid;
constexpr IID IID_IDirectMusicAudioPath8 = IDirectMusicAudioPath::kIid;
constexpr IID IID_IDirectMusicPerformance = IDirectMusicPerformance::kIid;
constexpr IID IID_IDirectMusicPerformance8 = IDirectMusicPerformance8::kIid;

// Classes of the engine.
constexpr CLSID CLSID_DirectMusicPerformance{
    0xD2AC2881, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicSegment{
    0xD2AC2882, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicSegmentState{
    0xD2AC2883, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicGraph{
    0xD2AC2884, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicTempoTrack{
    0xD2AC2885, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicSeqTrack{
    0xD2AC2886, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicSysExTrack{
    0xD2AC2887, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicTimeSigTrack{
    0xD2AC2888, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicStyle{
    0xD2AC288A, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicChordMap{
    0xD2AC288F, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicBand{
    0x79BA9E00, 0xB6EE, 0x11D1, {0x86, 0xBE, 0x00, 0xC0, 0x4F, 0xBF, 0x8F, 0xEF}};
constexpr CLSID CLSID_DirectMusicBandTrack{
    0xD2AC2894, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
constexpr CLSID CLSID_DirectMusicMarkerTrack{
    0x55A8FD00, 0x4288, 0x11D3, {0x9B, 0xD1, 0x8A, 0x0D, 0x61, 0xC8, 0x88, 0x35}};
constexpr CLSID CLSID_DirectMusicWaveTrack{
    0xEED36461, 0x9EA5, 0x11D3, {0x9B, 0xD1, 0x00, 0x80, 0xC7, 0x15, 0x0A, 0x74}};
constexpr CLSID CLSID_DirectMusicAudioPathConfig{
    0xEE0B9CA0, 0xA81E, 0x11D3, {0x9B, 0xD1, 0x00, 0x80, 0xC7, 0x15, 0x0A, 0x74}};
constexpr CLSID CLSID_DirectMusicScript{
    0x810B5013, 0xE88D, 0x11D2, {0x8B, 0xC1, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xB6}};
constexpr CLSID CLSID_DirectSoundWave{
    0x8A667154, 0xF9CB, 0x11D2, {0xAD, 0x8A, 0x00, 0x60, 0xB0, 0x57, 0x5A, 0xBC}};
