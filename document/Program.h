#pragma once
// The document of one program: beams with their regions and segments, song
// sections, instrument collections, trigger tables, tempo, volume, video and
// recording settings, and what the program holds on the music engine.
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

#include "audio/Collection.h"
#include "engine/Beam.h"
#include "engine/Section.h"
#include "platform/com/ComPtr.h"
#include "platform/os/CriticalSection.h"

namespace tinyxml2 {
class XMLElement;
}

class CAudio;
class CFileLoader;
struct IDirectMusicLoader8;
struct IDirectMusicPerformance8;
struct IDirectMusicAudioPath;
struct IDirectMusicSegment8;

class CProgram {
public:
    static constexpr std::size_t kGuidSize = 40;
    static constexpr int kK2Units = 2;
    static constexpr int kK3Units = 3;
    static constexpr int kTriggers = 9;
    static constexpr const char* kNoDirectory = "Error: Directory not initialized";

    CProgram();
    ~CProgram();
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    void Clear();
    void CreateNewGUID();

    // Files and paths.
    bool Load(const char* pszFullName, const char* pszRelName);
    bool ReadName(const char* pszFullName);
    bool Save(const char* pszFileName, const char* pszRelName);
    void SetFullPath(const char* pszFullPath);
    bool IsValidItemPath(const char* pszFilePath, char* pszRelPath) const;
    void SetSearchDirectory();
    bool Read(const tinyxml2::XMLElement* pProgramItem);
    // One Read makes at most this many beams, regions, segments, sections and
    // collections in all, fifty times what a large program holds: a file of a million
    // empty elements must not take gigabytes. Elements past it are skipped.
    static constexpr DWORD kMaxReadElements = 65536;
    // False once the Read in progress has made kMaxReadElements elements.
    bool TakeReadElement();
    bool Write(tinyxml2::XMLElement* pParent);

    // Beams and sections.
    CBeam* AllocateBeam();
    CBeam* GetBeamFromID(DWORD dwIndex) const;
    // Segments in every region of every beam.
    DWORD GetSegmentCount() const;
    void RenameSection(const char* pszOldName, const char* pszNewName);

    // Song structure prepared after reading.
    void CalcSongLength();
    bool CreateDefaultSection();
    bool CreateEndingSection();
    void FixSectionOrder();
    CSection* GetSection(const char* pszName) const;
    CSection* GetDefaultSection() const { return GetSection("Default"); }
    CSection* GetEndingSection() const { return GetSection("Ending"); }
    MUSIC_TIME GetSongLength() const { return m_mtSongLength; }

    // Audio system and loading.
    bool InitAudio(DWORD dwLatency, DWORD dwPeriod);
    CAudio* GetAudio() const { return m_pAudio.get(); }
    IDirectMusicPerformance8* GetPerformance() const;
    IDirectMusicLoader8* GetLoader() const;
    HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                               const WCHAR* pwzFilePath, void** ppObject);
    // External MIDI outputs of the machine; false without an audio system.
    bool HaveMidiOutPorts() const;
    bool GetDeviceName(DWORD dwDev, WCHAR* pwcPortName) const;
    // Points the loader's search directory at a folder, for all object types.
    void SetLoaderSearchDirectory(const WCHAR* pwszDir);
    void SetAutoSendOut(bool bEnable);
    bool GetAutoSendOut() const { return m_bAutoSendOut; }

    // Accessors (no lock).
    bool Editing() const { return m_bEditing; }
    void SetEditing(bool b) { m_bEditing = b; }
    const char* GetName() const { return m_szName; }
    const char* GetDirName() const { return m_szDirName; }
    const char* GetFullPath() const { return m_szFullPath; }
    const char* GetRelName() const { return m_szRelName; }
    const char* GetGUID() const { return m_szGUID; }
    bool IsModified() const { return m_bModified; }
    CBeamList& GetBeamList() { return m_BeamList; }
    const CBeamList& GetBeamList() const { return m_BeamList; }
    CSectionList& GetSectionList() { return m_SectionList; }
    const CSectionList& GetSectionList() const { return m_SectionList; }
    CCollectionList& GetCollectionList() { return m_CollectionList; }
    const CCollectionList& GetCollectionList() const { return m_CollectionList; }
    bool AreBeamsSwapped() const { return m_bBeamsSwapped; }
    bool ChangedSwapState();
    void SetSwappedBeams(bool bSwapped);
    void EnableSwapping(bool bEnable);
    IDirectMusicAudioPath* GetPath() const { return m_pAudioPath.Get(); }
    void SetPath(IDirectMusicAudioPath* pPath);
    IUnknown* GetPathConfig() const { return m_pPathConfig.Get(); }
    DWORD GetBeatsPerMeasure() const { return m_dwBeatsPerMeasure; }
    DWORD GetBeatUnit() const { return m_dwBeatUnit; }
    LONG GetVolume() const { return m_lVolume; }
    LONG GetMasterVolume() const { return m_lMasterVolume; }

    static LONG Allocated() { return m_slAllocated.load(); }

    // Program file attributes and tables, read and written by the document.
    bool m_bBeamsSwapped = false;
    bool m_bSwapEnabled = true;
    bool m_bSwapChanged = false;
    bool m_bUseBundle = false;
    char m_szBundleFile[MAX_PATH] = {};
    char m_szGenre[MAX_PATH] = {};
    char m_szArtist[MAX_PATH] = {};
    char m_szAlbum[MAX_PATH] = {};
    char m_szGUID[kGuidSize] = {};
    DWORD m_dwChannelsUsed = 0;
    bool m_bModified = false;
    bool m_bActivated = false;
    bool m_bEditing = false;
    DWORD m_alBeamAssign[kK2Units][kTriggers] = {};
    LONG m_alTriggerVolume[kK2Units][kTriggers] = {};
    DWORD m_alBeamAssignK3[kK3Units][kTriggers] = {};
    LONG m_alTriggerVolumeK3[kK3Units][kTriggers] = {};
    DWORD m_dwBeatsPerMeasure = 4;
    DWORD m_dwBeatUnit = 4;
    char m_szName[MAX_PATH] = {};
    char m_szRelName[MAX_PATH] = {};
    char m_szFullPath[MAX_PATH] = {};
    char m_szDirName[MAX_PATH] = {};
    float m_fTempo = 0.0f;
    float m_fTempoRange = 1.0f;
    float m_fNominalBPM = 0.0f;
    bool m_bUseTempo = false;
    bool m_bLockPitch = false;
    LONG m_lVolume = 0;
    LONG m_lMasterVolume = -1080;
    bool m_bDynamicChannels = false;
    bool m_bInstalled = false;
    bool m_bUserProgram = false;
    WCHAR m_wszAudioPathName[MAX_PATH] = {};
    char m_szVideoFile[MAX_PATH] = {};
    char m_szVideoTempFile[MAX_PATH] = {};
    float m_fVideoStart = 0.0f;
    LONG m_lVideoWidth = 150;
    LONG m_lVideoHeight = 100;
    bool m_bVideoEncrypted = false;
    bool m_bAutoPlaying = false;
    bool m_bAutoSendOut = false;
    DWORD m_dwRecordState = 0;
    char m_szRecordFileName[MAX_PATH] = {};
    DWORD m_dwCaptureCount = 0;

    // Song state.
    CSection* m_pCurrentSection = nullptr;
    CSection* m_pPrevSection = nullptr;
    MUSIC_TIME m_mtAdvance = 0;
    MUSIC_TIME m_mtSectionStart = 0;
    MUSIC_TIME m_mtSongStart = 0;
    MUSIC_TIME m_mtLastWork = 0;
    MUSIC_TIME m_mtSongLength = 0;
    bool m_bSongPlaying = false;

private:
    void ReadAssignments(const tinyxml2::XMLElement* pProgramItem);
    void ReadCollections(const tinyxml2::XMLElement* pProgramItem);
    void WriteCollections(tinyxml2::XMLElement* pParent);

    CCollectionList m_CollectionList;
    CSectionList m_SectionList;
    CBeamList m_BeamList;
    std::unique_ptr<CAudio> m_pAudio;
    ComPtr<IUnknown> m_pPathConfig;
    ComPtr<IDirectMusicAudioPath> m_pAudioPath;
    ComPtr<IDirectMusicSegment8> m_pPlaybackSegment;  // plays a recording back
    std::unique_ptr<CCollection> m_pGMCollection;
    mutable os::CriticalSection m_csLock;

    // While a file is read, many segments name the same media: each distinct request
    // goes to the loader once. Lives only for one Read.
    bool m_bReading = false;
    DWORD m_dwReadElements = 0;
    std::u16string m_wsLoaderDir;
    std::unordered_map<std::u16string, ComPtr<IDirectMusicSegment8>> m_mapSegmentsRead;

    static std::atomic<LONG> m_slAllocated;

    // Bundles: where the media come from when the program names a bundle file,
    // scrambled collections, and building the bundle from loose files.
public:
    // Every later load of the program goes to pLoader alone (null: back to the audio system).
    void InstallFileLoader(CFileLoader* pLoader);
    CFileLoader* GetFileLoader() const { return m_pFileLoader.Get(); }
    // The bundle file the program names, beside the program file.
    std::string GetBundlePath() const;
    // Opens the scrambled form (".qvs") of a collection file, in the bundle when
    // the program reads one, and returns its collection with a reference; null
    // when there is none.
    IDirectMusicCollection* CreateDLSFileStream(const char* pszFilePath);
    void PrepBlobSave(CFileLoader* pLoader);
    bool SaveBlob(CFileLoader* pLoader);
    // Writes the bundle from the loose files the program names; false, with a
    // message naming each file at fault in pErrors, and any old bundle kept.
    bool BuildBundleFile(std::string* pErrors = nullptr);
    // While set, Read takes the media from loose files even when the program names a bundle.
    void SetIgnoreBundle(bool bIgnore) { m_bIgnoreBundle = bIgnore; }

private:
    void ReadBundle();
    ComPtr<CFileLoader> m_pFileLoader;
    bool m_bIgnoreBundle = false;
};
