#pragma once
// One playable voice of a program: its configuration, the values derived from
// it, its regions and its run-time state.
#include <list>
#include <memory>

#include "document/MyList.h"
#include "engine/BeamConfig.h"
#include "engine/Region.h"
#include "engine/SegState.h"
#include "platform/os/CriticalSection.h"

namespace tinyxml2 {
class XMLElement;
}

struct IDirectMusicPort;
class CAudio;
class CFileLoader;
class CProgram;
class CSection;

class CBeam : public CMyNode {
public:
    static constexpr std::size_t kMidiPortNameSize = 128;
    static constexpr DWORD kMaxSegStates = 256;

    CBeam();
    ~CBeam();

    CBeam* GetNext() const { return static_cast<CBeam*>(CMyNode::GetNext()); }

    bool Copy(const CBeam& src);
    std::unique_ptr<CBeam> CreateCopy() const;
    void Clear();
    void Reset();
    void ResolveConfig();
    bool GetBeamConfig(_BeamConfig* pConfig) const;
    bool SetBeamConfig(const _BeamConfig* pConfig);
    const _BeamConfig& Config() const { return m_Config; }

    const char* GetName() const { return m_Config.Name; }
    void SetName(const char* pszName);
    const char* GetDescription() const { return m_szDescription; }
    DWORD GetID() const { return m_dwID; }
    void SetID(DWORD dwID) { m_dwID = dwID; }
    CProgram* GetProgram() const { return m_pProgram; }
    void SetProgram(CProgram* pProgram) { m_pProgram = pProgram; }
    bool IsMaster() const { return m_Config.IsMaster(); }
    bool IsSlave() const { return m_Config.IsSlave(); }

    CRegionList& GetRegionList() { return m_RegionList; }
    const CRegionList& GetRegionList() const { return m_RegionList; }
    // Null name: the first region; else the first of that name, case ignored.
    CRegion* GetRegion(const char* pszName) const;
    CRegion* GetRegion(const CSection* pSection) const;
    void SetFocusRegion(CRegion* pRegion);
    bool AddSegment(std::unique_ptr<CSegment> pSegment);
    void RenameSection(const char* pszOldName, const char* pszNewName);

    // Derived values.
    MUSIC_TIME GetPulse() const { return m_mtPulse; }
    MUSIC_TIME GetStartGrid() const { return m_mtStartGrid; }
    MUSIC_TIME GetStep() const { return m_mtStep; }
    MUSIC_TIME GetLoop() const { return m_mtLoop; }
    DWORD GetPlayFlags() const { return m_dwPlayFlags; }
    DWORD GetSegstateCount() const { return m_dwSegStates; }

    bool CreateSegStates();
    void DeleteSegStates();

    const WCHAR* GetMidiPortName() const { return m_wszMidiPortName; }
    IDirectMusicPort* GetMidiPort() const { return m_pMidiPort; }

    bool Read(const tinyxml2::XMLElement* pBeamItem, CAudio* pAudio);
    bool Write(tinyxml2::XMLElement* pParent) const;

    // Bundle building: count the slots of the beam's segment files, then fill them.
    void PrepBlobSave(CFileLoader* pLoader) const;
    bool SaveBlob(CFileLoader* pLoader) const;

private:
    os::CriticalSection m_csLock;  // the two MIDI lists only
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
    CProgram* m_pProgram = nullptr;
    DWORD m_dwState = 0;
    DWORD m_dwChannelOffset = 0;
    DWORD m_dwID = 0;
    CRegion* m_pFocusRegion = nullptr;
    IDirectMusicPort* m_pMidiPort = nullptr;  // owned by the audio system's shared port table
    WCHAR m_wszMidiPortName[kMidiPortNameSize] = {};
    std::list<_MidiMsgInfo> m_MidiMsgList;
    std::list<_MidiMsgInfo> m_MidiOffList;
    _BeamConfig m_Config;
};

class CBeamList : public TMyList<CBeam> {
public:
    void SetProgram(CProgram* pProgram);
};
