#pragma once
// The document of one program: beams with their regions and segments, song
// sections, instrument collections, trigger tables, tempo, volume, video and
// recording settings, and what the program holds on the music engine.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/AudioProgram.h"
#include "audio/Collection.h"
#include "engine/Beam.h"
#include "engine/BeamProgram.h"
#include "engine/ScheduledCall.h"
#include "engine/Section.h"
#include "engine/Song.h"
#include "hardware/ActiveProgram.h"
#include "media/Recorder.h"
#include "media/Video.h"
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

// Besides its own operations, the program answers what its beams ask of it
// (IBeamProgram) and what the controller's work loop asks of the active program
// (IActiveProgram): the operations of the same names below implement them.
class CProgram : public IBeamProgram, public IActiveProgram {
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
    // What a load found wrong: why nothing was read, and the media it read
    // without (each with where it was looked for).
    struct LoadReport {
        std::string error;
        std::vector<std::string> missingMedia;
    };
    bool Load(const char* pszFullName, const char* pszRelName, LoadReport* pReport = nullptr);
    // A medium the Read in progress does without, for the report of its Load;
    // bLoaderFolderFirst: it was looked for in the loader's folder, then beside
    // the program (collections, the path configuration).
    void NoteMissingMedia(std::string_view name, bool bLoaderFolderFirst = false);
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
    // What the segments of one file share while a Read lasts; null outside one.
    CSegment::FileValues* ReadFileValues(IDirectMusicSegment8* pSegment);
    bool Write(tinyxml2::XMLElement* pParent);

    // Beams and sections.
    CBeam* AllocateBeam();
    CBeam* GetBeamFromID(DWORD dwIndex) const;
    // Segments in every region of every beam.
    DWORD GetSegmentCount() const;
    void RenameSection(const char* pszOldName, const char* pszNewName);

    // Song structure prepared after reading; the work is the section list's.
    void CalcSongLength();
    bool CreateDefaultSection();
    bool CreateEndingSection();
    void FixSectionOrder();
    void CalcStarts();
    CSection* GetSection(const char* pszName) const;
    CSection* GetDefaultSection() const { return GetSection("Default"); }
    CSection* GetEndingSection() const { return GetSection("Ending"); }
    MUSIC_TIME GetSongLength() const { return m_Song.GetSongLength(); }

    // Audio system and loading.
    bool InitAudio(DWORD dwLatency, DWORD dwPeriod);
    CAudio* GetAudio() const { return m_pAudio.get(); }
    IDirectMusicPerformance8* GetPerformance() const;
    IDirectMusicLoader8* GetLoader() const;
    HRESULT LoadObjectFromFile(REFGUID rguidClassID, REFIID iidInterfaceID,
                               const WCHAR* pwzFilePath, void** ppObject);
    // A name the program file gives: where the loader's search directory points
    // (the last segment's folder once one was read), else beside the program.
    HRESULT LoadProgramObject(REFGUID rguidClassID, REFIID iidInterfaceID, const WCHAR* pwzFilePath,
                              void** ppObject);
    // External MIDI outputs of the machine; false without an audio system.
    bool HaveMidiOutPorts() const;
    bool GetDeviceName(DWORD dwDev, WCHAR* pwcPortName) const;
    // Points the loader's search directory at a folder, for all object types.
    void SetLoaderSearchDirectory(const WCHAR* pwszDir);
    void SetAutoSendOut(bool bEnable);
    bool GetAutoSendOut() const { return m_bAutoSendOut; }

    // Companion video (ProgramVideo.cpp). The song's calls do nothing without an
    // open video and never wait for it: the player applies them on its own thread.
    bool HasVideo() const { return m_szVideoFile[0] != '\0'; }
    bool VideoEncrypted() const { return m_bVideoEncrypted; }
    void SetVideoEncrypted(bool bEncrypted) { m_bVideoEncrypted = bEncrypted; }
    LONG VideoPreferredWidth() const { return m_lVideoWidth; }
    LONG VideoPreferredHeight() const { return m_lVideoHeight; }
    IVideoWindow* GetVideoWindow() const { return m_Video.Window(); }
    IMediaControl* GetMediaControl() const { return m_Video.Control(); }
    IMediaSeeking* GetMediaSeeking() const { return m_Video.Seeking(); }
    bool ActivateVideo();
    void DeactivateVideo();
    // Runs the video unless an automatic start press is in progress.
    void StartVideo();
    // Pauses (the picture stays) and cues the video to its start.
    void StopVideo();
    void RefreshVideo();
    bool VideoPlaying();
    // Cues the video to "VideoStart", clamped to the file.
    void PreRoll();

private:
    CVideo m_Video;

public:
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
    bool AreBeamsSwapped() const override {
        return m_bBeamsSwapped.load(std::memory_order_relaxed);
    }
    bool ChangedSwapState() override;
    void GetSongClock(SongClock* pClock) override;
    void FollowTempoBPM(float fQuarterBpm) override { SetTempoBPM(fQuarterBpm); }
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

    // What the beams ask of their program beyond the accessors above.
    os::CriticalSection& GetLock() const override { return m_csLock; }
    CProgram* GetDocument() override { return this; }

    // Recording of the performance and its playback (ProgramRecord.cpp).
    // Activation fills m_apCapture with the capture filters of the program's
    // audio path; deactivation calls StopRecording and StopPlayback.
    static constexpr DWORD kMaxCapture = 10;
    DWORD GetRecordState() const { return m_dwRecordState; }
    const char* GetRecordFileName() const { return m_szRecordFileName; }
    // Creates the file m_szDirName + pszFileName with its wave header. False,
    // touching nothing, when the path would not fit its field.
    bool SetRecordFileName(const char* pszFileName);
    void StartRecording();
    void DoRecord();
    void StopRecording();
    // Finishes a recording in progress first.
    void StartPlayback();
    void StopPlayback();
    ComPtr<IPcmtap> GetPcmtap(DWORD dwChannel, DWORD dwBuffer) const;
    // Ends playback and recording and lets the filters go (the program is cleared).
    void ReleaseRecording();
    ComPtr<IPcmtap> m_apCapture[kMaxCapture];
    std::unique_ptr<media::CRecorder> m_pRecorder;  // made by the first SetRecordFileName

    // Program file attributes and tables, read and written by the document.
    std::atomic<bool> m_bBeamsSwapped{false};
    bool m_bSwapEnabled = true;
    std::atomic<bool> m_bSwapChanged{false};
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

    // ---- Play: beams, song, tempo and volume, dispatch (document/ProgramPlay.cpp).
    // Thin: each takes the program lock and hands on to the beam engine.
    CSong& GetSong() override { return m_Song; }
    const CSong& GetSong() const { return m_Song; }
    bool StartSong(MUSIC_TIME mtStartTime, MUSIC_TIME mtOffset);
    bool StopSong(MUSIC_TIME mtStopTime);
    bool EndSong(MUSIC_TIME mtEndTime);
    bool SyncSong(MUSIC_TIME mtTime);
    bool AdvanceSong(MUSIC_TIME mtTime);
    LONG PauseSong(bool bStop);
    bool ContinueSong(LONG nPosition);
    void SetAdvance(MUSIC_TIME mtTime);
    CSection* GetRunningSection(MUSIC_TIME mtTime) const;
    CSection* GetSection(MUSIC_TIME mtSongTime) const;
    CSection* GetCurrentSection() const { return m_Song.GetCurrentSection(); }
    MUSIC_TIME GetSectionStart() const { return m_Song.GetSectionStart(); }
    MUSIC_TIME GetSongStart() const { return m_Song.GetSongStart(); }
    bool IsSongPlaying() const { return m_Song.IsPlaying(); }
    // pszText: 260 bytes. With fOffset, measures and beats count from 1.
    void ClocksToMBC(MUSIC_TIME mtTime, char* pszText, bool fOffset);
    bool MBCToClocks(const char* pszText, MUSIC_TIME* pmtTime, bool fOffset);

    float GetTempo() const { return m_fTempo; }
    void SetMasterTempo(float fTempo);
    bool UseTempo() const { return m_bUseTempo; }
    bool LockPitch() const { return m_bLockPitch; }
    void SetTempoRange(float fRange);
    float GetTempoRange();
    float GetTempoBPM() const;
    void SetTempoBPM(float fTempoBPM);
    bool PlayTempo(double dbTempo);
    float GetNominalTempoBPM();
    void SetNominalTempoBPM(float fTempoBPM);
    bool NominalTempoEnabled() const { return m_fNominalBPM != 0.0f; }
    void RecalculateNominalTempoBPM();
    void SetVolume(LONG lVolume) { m_lVolume = lVolume; }
    void SetMasterVolume(LONG lVolume);
    void ChangeMasterVolume(LONG lDelta) override;
    void SetBeamVolume(int nUnit, int nBeam, LONG lVolume);
    LONG GetBeamVolume(int nUnit, int nBeam) const;

    CBeam* GetDisplayBeam(int nUnit, int nBeam, DWORD dwIndex);
    bool BeamOn(LONG lSource, int nUnit, int nBeam) override;
    bool BeamOff(LONG lSource, int nUnit, int nBeam) override;
    bool IsBeamPlaying(int nUnit, int nBeam);
    bool BeamPlaying(int nUnit, int nBeam);
    bool IsBeamBlocked(int nUnit, int nBeam);
    LONG GetBeamState(int nUnit, int nBeam);
    CBeam* GetMasterBeam() const;
    void StopAllBeams();
    // All beams, then everything else on the performance, at once.
    void StopPerformance();
    void DoWork() override;
    // Handles are addresses, accepted only for a beam of this program (or a
    // region of that beam): an unknown beam counts as none, an unknown region
    // changes nothing.
    CBeam* FindBeam(std::uintptr_t handle) const;
    bool BeamBeamOn(std::uintptr_t beamHandle, LONG lSource);
    bool BeamBeamOff(std::uintptr_t beamHandle, LONG lSource);
    void BeamSetFocusRegion(std::uintptr_t beamHandle, std::uintptr_t regionHandle);
    // The automatic start press: releases and, 50 ms later, breaks the shared
    // trigger from source 1. The wait is a scheduled continuation, so the clock's
    // driver is never held up by it.
    void AutoPlay();
    static constexpr DWORD kAutoPressMs = 50;

    // What the beams ask of their program (IBeamProgram) beyond the accessors above.
    bool DynamicChannels() const override { return m_bDynamicChannels; }
    bool AutoPlaying() const override { return m_bAutoPlaying; }
    DWORD GetPositionMask(int nUnit, int nBeam) const override;
    LONG GetTriggerVolume(int nUnit, int nBeam) const override;
    void CueVideo(VideoCue cue) override;

    CSong m_Song{*this};
    CScheduledCall m_AutoPress;
    // ---- end of play

    // ---- Audio binding: installation, activation and collections (ProgramAudio.cpp) ----
    // Downloads collections and segments and prepares every beam, once; true when
    // there is a performance to play on.
    bool Install();
    bool Uninstall();
    // Makes the program the one heard: channel groups, audio path, capture filters,
    // tempo, search directory. Activating an active program resets its beams only.
    void Activate(bool blnActivateVideo);
    void Deactivate(bool blnDeactivateVideo);
    void SetChannelOffsets();
    bool DynamicChannelAllocation() const { return m_bDynamicChannels; }
    DWORD GetChannelsUsed() const;
    void SetPathConfig(IUnknown* pConfig);
    void SetAudioPathName(const WCHAR* pwzPathName);
    // The engine's General MIDI collection, loaded on first need; null without one.
    CCollection* GetGMCollection();
    // The engine collection of the listed collection of that display name, or null.
    ComPtr<IDirectMusicCollection> GetDLSCollection(const char* pszName) const;
    bool UsesDLSCollection(const char* pszDLSCollection) const;
    // Drops the listed collections no segment mix names.
    void CullDLSCollections();
    void MarkUsedDLSCollections();
    // Capture filters of the active audio path, as IPcmtap interfaces.
    IPcmtap* GetCapture(DWORD dwIndex) const;
    DWORD GetCaptureCount() const { return m_dwCaptureCount; }

private:
    class CAudioLink final : public IAudioProgram {
    public:
        explicit CAudioLink(CProgram& program) : m_Program(program) {}
        CAudio* GetAudioSystem() const override;
        CCollection* GetGMCollection() override;
        CCollection* FindDLSCollection(const char* pszName) override;
        bool Editing() const override;
        bool GetAutoSendOut() const override;

    private:
        CProgram& m_Program;
    };
    friend IAudioProgram* AsAudioProgram(CProgram* pProgram);
    void FindCaptureFilters();

    CAudioLink m_AudioLink{*this};
    // ---- end of the audio binding ----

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
    // Thread notes:
    //   m_bBeamsSwapped,    atomic; written under m_csLock (SetSwappedBeams), read
    //   m_bSwapChanged      and cleared by the controller's work loop without it.
    //   m_slAllocated       atomic; counted on any thread.
    //   every other field   under m_csLock wherever the work loop, a beam or the
    //                       engine's message thread can reach it (the operations,
    //                       the song, the lists); the attributes and tables that only
    //                       the host's calls read and write are the host's (the
    //                       accessors take no lock).
    mutable os::CriticalSection m_csLock;

    // While a file is read, many segments name the same media: each distinct request
    // goes to the loader once. Lives only for one Read.
    bool m_bReading = false;
    DWORD m_dwReadElements = 0;
    std::u16string m_wsLoaderDir;
    std::unordered_map<std::u16string, ComPtr<IDirectMusicSegment8>> m_mapSegmentsRead;
    // Each held, so its address names one file until the read ends.
    std::unordered_map<IDirectMusicSegment8*,
                       std::pair<ComPtr<IDirectMusicSegment8>, CSegment::FileValues>>
        m_mapFileValues;
    std::u16string m_wsReadKey;           // a key of m_mapSegmentsRead, built in place
    LoadReport* m_pLoadReport = nullptr;  // the Load in progress asked for one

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
