#pragma once
// What every track of ours shares: its class, the segment it belongs to, and
// the way it hands a message to the performance.
#include "platform/com/ComObject.h"
#include "platform/music/DMusicPerformance.h"

namespace music {

// Play picks a track up part-way (start, seek or loop), so what is in force
// there has to be sent first.
inline bool EntersPartWay(DWORD playFlags) {
    return (playFlags & (DMUS_TRACKF_START | DMUS_TRACKF_SEEK | DMUS_TRACKF_LOOP)) != 0;
}

// Whether an event at mt goes into a clone of [start, end); an end at or
// before the start means "to the end".
inline bool InCloneRange(MUSIC_TIME mt, MUSIC_TIME start, MUSIC_TIME end) {
    return mt >= start && (end <= start || mt < end);
}

class CTrackBase : public com::ComObject<IDirectMusicTrack> {
public:
    virtual CLSID ClassId() const = 0;

    HRESULT Init(IDirectMusicSegment* pSegment) override;
    HRESULT InitPlay(IDirectMusicSegmentState* pSegmentState, IDirectMusicPerformance* pPerformance,
                     void** ppStateData, DWORD dwVirtualTrackID, DWORD dwFlags) override;
    HRESULT EndPlay(void* pStateData) override;
    HRESULT AddNotificationType(REFGUID) override { return DMUS_E_TYPE_UNSUPPORTED; }
    HRESULT RemoveNotificationType(REFGUID) override { return DMUS_E_TYPE_UNSUPPORTED; }

protected:
    // Fills the common fields, stamps through the state's graphs and sends.
    static HRESULT Send(IDirectMusicPerformance* perf, IDirectMusicSegmentState* state,
                        DMUS_PMSG* msg, MUSIC_TIME mt, DWORD pchannel, DWORD type, DWORD virtualId);
    static HRESULT Alloc(IDirectMusicPerformance* perf, ULONG size, DMUS_PMSG** msg);
    // Whether the state sets the performance's time signature (primary or
    // controlling), and its tempo (the same, with the tempo switched on).
    static bool StateGoverns(IDirectMusicSegmentState* state);
    static bool StateGovernsTempo(IDirectMusicSegmentState* state);
};

}  // namespace music
