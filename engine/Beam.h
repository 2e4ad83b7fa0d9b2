#pragma once
// One playable voice of a program: its configuration, the values derived from
// it, its regions and its run-time state. Read and Write live with the program
// file, in document/ElementFile.cpp.
#include <memory>

#include "audio/BeamMidiOut.h"
#include "engine/BeamConfig.h"
#include "engine/BeamProgram.h"
#include "engine/MidiQueue.h"
#include "engine/Region.h"
#include "engine/SegState.h"
#include "platform/com/ComPtr.h"
#include "platform/os/CriticalSection.h"
#include "platform/os/MyList.h"

namespace tinyxml2 {
class XMLElement;
}

struct IDirectMusicPort;
struct IDirectMusicPerformance8;
struct IDirectMusicSegment8;
struct IDirectMusicSegmentState;
class CAudio;
class CFileLoader;
class CProgram;
class CSection;

class CBeam : public CMyNode, public IBeamMidiOut {
public:
    static constexpr std::size_t kMidiPortNameSize = 128;
    // Slots are small; the cap only keeps a hostile voice count from taking gigabytes.
    static constexpr DWORD kMaxSegStates = 16384;

    CBeam();
    ~CBeam();

    CBeam* GetNext() const { return static_cast<CBeam*>(CMyNode::GetNext()); }

    bool Copy(const CBeam& src);
    std::unique_ptr<CBeam> CreateCopy() const;
    void Clear();
    void Reset();
    void ResolveConfig();
    bool GetBeamConfig(BeamConfig* pConfig) const;
    bool SetBeamConfig(const BeamConfig* pConfig);
    const BeamConfig& Config() const { return m_Config; }

    const char* GetName() const { return m_Config.Name; }
    void SetName(const char* pszName);
    const char* GetDescription() const { return m_szDescription; }
    DWORD GetID() const { return m_dwID; }
    void SetID(DWORD dwID) { m_dwID = dwID; }
    IBeamProgram* GetProgram() const { return m_pProgram; }
    void SetProgram(IBeamProgram* pProgram) { m_pProgram = pProgram; }
    bool IsMaster() const { return m_Config.IsMaster(); }
    bool IsSlave() const { return m_Config.IsSlave(); }

    CRegionList& GetRegionList() { return m_RegionList; }
    const CRegionList& GetRegionList() const { return m_RegionList; }
    // Null name: the first region; else the first of that name, case ignored.
    CRegion* GetRegion(const char* pszName) const;
    CRegion* GetRegion(const CSection* pSection) const;
    CRegion* GetFocusRegion() const { return m_pFocusRegion; }
    void SetFocusRegion(CRegion* pRegion);
    bool AddSegment(std::unique_ptr<CSegment> pSegment);
    void RenameSection(const char* pszOldName, const char* pszNewName);

    // Segment choice (engine/BeamSegments.cpp).
    CSegment* GetSegmentAtIndex(DWORD dwIndex);
    CSegment* GetNextSegment();
    CSegment* GetEndingSegment();

    // Derived values.
    MUSIC_TIME GetPulse() const { return m_mtPulse; }
    MUSIC_TIME GetStartGrid() const { return m_mtStartGrid; }
    MUSIC_TIME GetStep() const { return m_mtStep; }
    MUSIC_TIME GetLoop() const { return m_mtLoop; }
    DWORD GetPlayFlags() const { return m_dwPlayFlags; }
    DWORD GetSegstateCount() const { return m_dwSegStates; }

    // Trigger timing (engine/BeamTiming.cpp), in music time.
    void CalcStartTrigger();
    void CalcStopTrigger();
    void SetStartTrigger(MUSIC_TIME mt) { m_mtStartTrigger = mt; }
    void SetStopTrigger(MUSIC_TIME mt) { m_mtStopTrigger = mt; }
    void CalcStartTime();
    void CalcStopTime();
    void CalcSecondPulseStartTime();
    void DebounceButton(DWORD dwDelayMs);
    MUSIC_TIME GetMasterStartTime() const { return m_mtMasterStart; }
    MUSIC_TIME GetStartTime() const { return m_mtStart; }
    MUSIC_TIME GetSectionTime() const { return m_mtSectionTime; }
    MUSIC_TIME GetStopTime() const { return m_mtStop; }
    MUSIC_TIME GetStartTriggerTime() const { return m_mtStartTrigger; }
    MUSIC_TIME GetStopTriggerTime() const { return m_mtStopTrigger; }
    MUSIC_TIME GetDebounceTime() const { return m_mtDebounce; }
    MUSIC_TIME GetPausePoint() const { return m_mtPausePoint; }
    // Moves a segment's start point to follow the playing master's position.
    static void AlignWithMaster(IDirectMusicSegment8* pSegment, MUSIC_TIME mtPosition);

    // Breaks, releases, song moves and work (engine/BeamPlay.cpp); under the program lock.
    bool BeamOn(LONG lSource);
    bool BeamOff(LONG lSource);
    void BeamStop();
    bool DoStart();
    void DoStop();
    void BeamAdvance(MUSIC_TIME mtTime, bool fContinue);
    // mtTimeNow: the music time of the latency time; mtHorizon: a work cycle or
    // more past it, up to which a held pulsed beam queues its pulses.
    void BeamWork(REFERENCE_TIME rtNow, MUSIC_TIME mtTimeNow, MUSIC_TIME mtHorizon);
    void Debounce();
    void PlayEnding(MUSIC_TIME mtTime);
    bool IsPlaying() const;
    bool Playing() const { return m_bPlaying; }
    void StorePlaying() { m_bWasPlaying = m_bPlaying; }
    bool WasPlaying() const { return m_bWasPlaying; }
    bool RecallPlaying();
    bool IsBlocked() const { return m_bBlocked; }
    DWORD GetState() const { return m_dwState; }
    DWORD GetPlayCount() const { return m_dwPlayCount; }
    LONG GetAssignedVolume() const { return m_lAssignedVolume; }
    void SetAssignedVolume(LONG lVolume) { m_lAssignedVolume = lVolume; }

    // Voice slots and MIDI output (engine/BeamMidi.cpp).
    bool CreateSegStates();
    void DeleteSegStates();
    DWORD GetOldestSegState() const;
    const CSegState* GetSegStateAt(DWORD dwIndex) const;
    void EnforcePolyphony();
    void EnforceMidiPolyphony(REFERENCE_TIME rtNow);
    // Called on the engine's message thread; takes the beam lock and nothing else.
    void QueueMidiMsg(REFERENCE_TIME rtTime, REFERENCE_TIME rtTimeOff, MUSIC_TIME mtTime,
                      DWORD dwMidiMsg, DWORD dwVirtualTrackID) override;
    void QueueMidiNoteOff(REFERENCE_TIME rtTime, DWORD dwMidiMsg, DWORD dwVirtualTrackID);
    void DebounceMidi();
    void KillMidiNotes(REFERENCE_TIME rtNow);
    // Sends what is due by rtNow: note-offs always, messages while the beam plays.
    void SendDueMidi(REFERENCE_TIME rtNow);
    DWORD GetPendingMidiCount() const;
    DWORD GetPendingNoteOffCount() const;

    const WCHAR* GetMidiPortName() const { return m_wszMidiPortName; }
    IDirectMusicPort* GetMidiPort() const override { return m_pMidiPort; }

    bool Read(const tinyxml2::XMLElement* pBeamItem, CAudio* pAudio);
    bool Write(tinyxml2::XMLElement* pParent) const;

    // ---- Audio binding: installation, channel groups, MIDI output (BeamInstall.cpp) ----
    // Gives every segment the program, downloads them, prepares the voice slots and
    // makes sure of a "Default" and an "Ending" region.
    void Install(IBeamProgram* pProgram);
    // Stops and frees the voice slots and unloads the segments.
    void Uninstall();
    // A region of that name (case ignored), made at the front of the list when there is none.
    void InstallRegion(const char* pszName);
    // Opens the named port through the program's audio system; the result is always false.
    bool AddMIDIOutPort(const WCHAR* pwcPortName);
    bool UsesDLSCollection(const char* pszDLSCollection) const;
    void SetChannelOffset(DWORD dwOffset) { m_dwChannelOffset = dwOffset; }
    DWORD GetChannelOffset() const { return m_dwChannelOffset; }
    bool GetChannelsPending() const { return m_Config.ChannelsPending != 0; }
    void SetChannelsPending(bool bPending) { m_Config.ChannelsPending = bPending ? 1 : 0; }
    // Sends the note-offs still due on the MIDI output at once, before the lists are
    // emptied: the notes they end have sounded outside.
    void SendPendingNoteOffs();
    // ---- end of the audio binding ----

    // Bundle building (document/BeamBlob.cpp): count the slots of the beam's segment files,
    // then fill them.
    void PrepBlobSave(CFileLoader* pLoader) const;
    bool SaveBlob(CFileLoader* pLoader) const;

private:
    IDirectMusicPerformance8* Performance() const;
    // Music time of the latency time (a secondary start's "now"), resp. the queue time.
    MUSIC_TIME LatencyMusicTime() const;
    MUSIC_TIME QueueMusicTime() const;
    // A time of 0 passed as "now" becomes the latency time: computations made
    // with 0 would start, stop or pause at the beginning of the music.
    MUSIC_TIME Present(MUSIC_TIME mt) const { return mt != 0 ? mt : LatencyMusicTime(); }
    // r(t, q): the offset of t from the last grid point at or before it (-q < r <= 0).
    MUSIC_TIME GridOffset(MUSIC_TIME mtTime, MUSIC_TIME mtQuantum) const;
    // Binds a chosen segment and its tool to this beam for a start; with a slot,
    // also the slot's channel groups.
    void PrepareSegment(CSegment& seg, const DWORD* pdwSlot);
    // Plays at mtStart; a refused start is retried once 100 clocks after now.
    HRESULT PlayWithRetry(IDirectMusicSegment8* pSegment, MUSIC_TIME mtStart,
                          IDirectMusicSegmentState* pFrom, ComPtr<IDirectMusicSegmentState>& pState,
                          bool bRetry);
    void TakeSlot(DWORD k, IDirectMusicSegmentState* pState, MUSIC_TIME mtStart);
    void TraceStart(const CSegment& seg, DWORD k, MUSIC_TIME mtStart, MUSIC_TIME mtPoint) const;
    // Traces slot k's state as cancelled when it was to start at or after mtCut, the time
    // it was stopped or replaced at: it never sounded.
    void TraceCancel(DWORD k, IDirectMusicSegmentState* pState, MUSIC_TIME mtCut) const;
    void SendMidi(DWORD dwMsg, REFERENCE_TIME rtTime);

    // Thread notes:
    //   m_Midi              under m_csLock: queued by the engine's message thread
    //                       (QueueMidiMsg, QueueMidiNoteOff), drained by the work
    //                       cycle and emptied by stops.
    //   every other field   under the program lock: host calls, the work loop.
    mutable os::CriticalSection m_csLock;
    LONG m_lAssignedVolume = 0;
    CRegionList m_RegionList;
    std::unique_ptr<CSegState[]> m_pSegStates;
    DWORD m_dwSegStates = 0;
    bool m_bBlocked = false;
    DWORD m_dwPlayCount = 0;
    bool m_bPlaying = false;
    bool m_bWasPlaying = false;
    bool m_bStartingSong = false;
    CRegion* m_pCurrentRegion = nullptr;
    MUSIC_TIME m_mtPausePoint = 0;
    MUSIC_TIME m_mtPauseLength = 0;
    MUSIC_TIME m_mtStart = 0;
    MUSIC_TIME m_mtSectionTime = 0;
    MUSIC_TIME m_mtStop = 0;
    MUSIC_TIME m_mtStartTrigger = 0;
    MUSIC_TIME m_mtStopTrigger = 0;
    MUSIC_TIME m_mtPulse = 1;
    MUSIC_TIME m_mtStartGrid = 1;
    MUSIC_TIME m_mtStep = 1;
    MUSIC_TIME m_mtLoop = 1;
    MUSIC_TIME m_mtMasterStart = 0;
    MUSIC_TIME m_mtDebounce = 0;
    DWORD m_dwPlayFlags = 0;
    char m_szDescription[MAX_PATH] = {};
    IBeamProgram* m_pProgram = nullptr;
    DWORD m_dwState = 0;
    DWORD m_dwChannelOffset = 0;
    DWORD m_dwID = 0;
    CRegion* m_pFocusRegion = nullptr;
    IDirectMusicPort* m_pMidiPort = nullptr;  // owned by the audio system's shared port table
    WCHAR m_wszMidiPortName[kMidiPortNameSize] = {};
    CMidiQueue m_Midi;
    BeamConfig m_Config;
};

class CBeamList : public TMyList<CBeam> {
public:
    void SetProgram(IBeamProgram* pProgram);
    // Regions serve sections by name: a renamed section keeps its regions.
    void RenameSection(const char* pszOldName, const char* pszNewName);
};
