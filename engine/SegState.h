#pragma once
// One voice slot of a beam: the segment state its last start produced.
#include <atomic>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicPerformance.h"

struct IDirectMusicSegmentState8;

class CSegState {
public:
    CSegState() { ++m_slAllocated; }
    ~CSegState();
    CSegState(const CSegState&) = delete;
    CSegState& operator=(const CSegState&) = delete;

    IDirectMusicSegmentState8* GetSegState() const { return m_pSegState.Get(); }
    void SetSegState(IDirectMusicSegmentState8* pState);
    void Release();
    MUSIC_TIME GetStartTime() const { return m_mtStartTime; }
    void SetStartTime(MUSIC_TIME mt) { m_mtStartTime = mt; }

    static LONG Allocated() { return m_slAllocated.load(); }

private:
    // Thread notes:
    //   m_pSegState, m_mtStartTime   under the program lock of the beam that owns the slot.
    ComPtr<IDirectMusicSegmentState8> m_pSegState;
    MUSIC_TIME m_mtStartTime = 0;

    // Thread notes:
    //   m_slAllocated       atomic; counted by constructors and destructors on any thread.
    static std::atomic<LONG> m_slAllocated;
};

// A MIDI message waiting for the beam's output port.
struct MidiMsgInfo {
    REFERENCE_TIME rtTime = 0;
    REFERENCE_TIME rtTimeOff = 0;
    MUSIC_TIME mtTime = 0;
    DWORD dwMidiMsg = 0;
    DWORD dwVirtualTrackID = 0;
};
