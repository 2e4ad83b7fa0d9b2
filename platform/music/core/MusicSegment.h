#pragma once
// A segment: tracks in groups, with the length, repeats, loop points and start
// point that the next play copies, its own tool graph, and a download count.
#include <mutex>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/Stream.h"
#include "platform/music/DMusicLoader.h"
#include "platform/music/DMusicPerformance.h"

namespace music {

class CTempoTrack;
struct SegmentFileData;

struct SegmentPlayValues {
    MUSIC_TIME length = 1;
    DWORD repeats = 0;
    MUSIC_TIME loopStart = 0;
    MUSIC_TIME loopEnd = 0;
    MUSIC_TIME startPoint = 0;
};

class CMusicSegment
    : public com::ComObject<IDirectMusicSegment8, IPersistStream, IDirectMusicObject> {
public:
    CMusicSegment() = default;

    // IDirectMusicSegment
    HRESULT GetLength(MUSIC_TIME* pmtLength) override;
    HRESULT SetLength(MUSIC_TIME mtLength) override;
    HRESULT GetRepeats(DWORD* pdwRepeats) override;
    HRESULT SetRepeats(DWORD dwRepeats) override;
    HRESULT GetDefaultResolution(DWORD* pdwResolution) override;
    HRESULT SetDefaultResolution(DWORD dwResolution) override;
    HRESULT GetTrack(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex,
                     IDirectMusicTrack** ppTrack) override;
    HRESULT GetTrackGroup(IDirectMusicTrack* pTrack, DWORD* pdwGroupBits) override;
    HRESULT InsertTrack(IDirectMusicTrack* pTrack, DWORD dwGroupBits) override;
    HRESULT RemoveTrack(IDirectMusicTrack* pTrack) override;
    HRESULT InitPlay(IDirectMusicSegmentState** ppSegState, IDirectMusicPerformance* pPerformance,
                     DWORD dwFlags) override;
    HRESULT GetGraph(IDirectMusicGraph** ppGraph) override;
    HRESULT SetGraph(IDirectMusicGraph* pGraph) override;
    HRESULT AddNotificationType(REFGUID) override { return S_OK; }
    HRESULT RemoveNotificationType(REFGUID) override { return S_OK; }
    HRESULT GetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                     MUSIC_TIME* pmtNext, void* pParam) override;
    HRESULT SetParam(REFGUID rguidType, DWORD dwGroupBits, DWORD dwIndex, MUSIC_TIME mtTime,
                     void* pParam) override;
    HRESULT Clone(MUSIC_TIME mtStart, MUSIC_TIME mtEnd, IDirectMusicSegment** ppSegment) override;
    HRESULT SetStartPoint(MUSIC_TIME mtStart) override;
    HRESULT GetStartPoint(MUSIC_TIME* pmtStart) override;
    HRESULT SetLoopPoints(MUSIC_TIME mtStart, MUSIC_TIME mtEnd) override;
    HRESULT GetLoopPoints(MUSIC_TIME* pmtStart, MUSIC_TIME* pmtEnd) override;
    HRESULT SetPChannelsUsed(DWORD dwNumPChannels, DWORD* paPChannels) override;

    // IDirectMusicSegment8
    HRESULT SetTrackConfig(REFGUID rguidTrackClassID, DWORD dwGroupBits, DWORD dwIndex,
                           DWORD dwFlagsOn, DWORD dwFlagsOff) override;
    HRESULT GetAudioPathConfig(IUnknown** ppAudioPathConfig) override;
    HRESULT Download(IUnknown* pAudioPath) override;
    HRESULT Unload(IUnknown* pAudioPath) override;

    // IPersistStream: a standard MIDI file (type 0 or 1, or RMID) or a wave,
    // recognised by its content.
    HRESULT GetClassID(CLSID* pClassID) override;
    HRESULT IsDirty() override { return S_FALSE; }
    HRESULT Load(IStream* pStm) override;
    HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // IDirectMusicObject
    HRESULT GetDescriptor(DMUS_OBJECTDESC* pDesc) override;
    HRESULT SetDescriptor(DMUS_OBJECTDESC* pDesc) override;
    HRESULT ParseDescriptor(IStream* pStream, DMUS_OBJECTDESC* pDesc) override;

    // Tracks from a file's contents (what Load does after reading).
    HRESULT LoadFrom(const SegmentFileData& data);

    // Engine side.
    struct TrackSlot {
        ComPtr<IDirectMusicTrack> track;
        DWORD groups = 1;
        DWORD config = DMUS_TRACKCONFIG_DEFAULT;
    };
    std::vector<TrackSlot> Tracks() const;
    SegmentPlayValues PlayValues() const;
    ComPtr<IDirectMusicGraph> Graph() const;
    // Tempo tracks (only the enabled ones unless told), for the tempo map.
    std::vector<ComPtr<CTempoTrack>> TempoTracks(bool enabledOnly = true) const;
    DWORD DownloadCount() const;
    // Replaces the tracks and values at once (loading from a file).
    void Replace(std::vector<TrackSlot> tracks, MUSIC_TIME length);

protected:
    ~CMusicSegment() override = default;

private:
    static bool MatchesClass(IDirectMusicTrack* track, REFGUID type);

    // Thread notes:
    //   every field   under m_lock: set up on any thread (loading, the host),
    //                 read by the performance on the caller's thread and in
    //                 the engine's work; tracks are called without it.
    mutable std::mutex m_lock;
    std::vector<TrackSlot> m_tracks;
    SegmentPlayValues m_values;
    DWORD m_resolution = 0;
    ComPtr<IDirectMusicGraph> m_graph;
    DWORD m_downloads = 0;
    std::vector<DWORD> m_pchannelsUsed;
    DMUS_OBJECTDESC m_desc{};
};

}  // namespace music
