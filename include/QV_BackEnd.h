#pragma once
// The host's interface to the back end. Conventions of every operation:
// text is UTF-16 (in: const std::u16string&, out: a new string, empty for an
// absent value); booleans are bool; sizes, volumes and indices int32_t;
// identifiers, record state and window handles uint32_t; tempos float; the
// wave length double. No exception leaves the library: an operation that
// cannot be carried out gives the result it gives when it finds nothing.
#include <cstdint>
#include <memory>
#include <string>

class CProgram;

namespace QV_BackEnd {

// The global controller; its operations come with the hardware units.
class MGlobal;

// One loaded program (a song or instrument set).
class MProgram {
public:
    MProgram();
    ~MProgram();
    MProgram(const MProgram&) = delete;
    MProgram& operator=(const MProgram&) = delete;

    // Releases the program; a second call does nothing. No other operation may follow.
    void Dispose();
    // sFullName: the program file; sRelName: the name the host knows it by. Loading
    // adds to what the program holds, so it is meant for a fresh MProgram.
    bool Load(const std::u16string& sFullName, const std::u16string& sRelName);

    std::u16string GetName();
    // With a trailing separator; "Error: Directory not initialized" before a load.
    std::u16string GetDirName();
    bool Editing();
    void SetEditing(bool bEditing);

    // ---- Beams, song, tempo and volume.
    // A trigger is (unit 0..1, beam 0..8); beam 8 is one trigger shared by both
    // units. The text queries use the first beam assigned to the trigger.
    std::u16string GetBeamName(int32_t nUnit, int32_t nBeam);
    uint32_t GetBeamID(int32_t nUnit, int32_t nBeam);
    std::u16string GetRunningBeamName(int32_t nUnit, int32_t nBeam);
    std::u16string GetBeamDescription(int32_t nUnit, int32_t nBeam);
    bool IsBeamPlaying(int32_t nUnit, int32_t nBeam);
    bool BeamPlaying(int32_t nUnit, int32_t nBeam);
    bool IsBeamBlocked(int32_t nUnit, int32_t nBeam);
    // nSource tells who breaks the trigger (the units use 8).
    bool BeamOn(int32_t nSource, int32_t nUnit, int32_t nBeam);
    bool BeamOff(int32_t nSource, int32_t nUnit, int32_t nBeam);
    // Handles of one beam and one of its regions, for the direct beam calls; 0
    // when there is none. A handle that is not one of this program's beams (or a
    // region of that beam) is refused: a beam as none, a region as no change.
    uintptr_t GetBeamHandle(int32_t nUnit, int32_t nBeam);
    uintptr_t GetRegionHandle(uintptr_t ptrBeam, const std::u16string& sRegionName);
    bool BeamBeamOn(uintptr_t ptrBeam, int32_t nSource);
    bool BeamBeamOff(uintptr_t ptrBeam, int32_t nSource);
    // A zero region clears the focus.
    void BeamSetFocusRegion(uintptr_t ptrBeam, uintptr_t ptrRegion);
    bool AreBeamsSwapped();
    void SetSwappedBeams(bool bSwapped);
    void EnableSwapping(bool bEnable);
    void SetBeamVolume(int32_t nUnit, int32_t nBeam, int32_t nVolume);
    int32_t GetBeamVolume(int32_t nUnit, int32_t nBeam);
    // Every beam, then everything on the performance, at once.
    void StopPerformance();

    // "Free Running" when no section plays.
    std::u16string GetCurrentSectionName();
    // Measure and beat ("1:1") since the section, resp. the song, started; empty
    // when no section plays.
    std::u16string GetCurrentSectionTime();
    std::u16string GetCurrentTimeTotal();
    int32_t PauseSong(bool bStop);
    bool ContinueSong(int32_t nPosition);
    void StopSong();

    float GetTempo();
    void SetMasterTempo(float fTempo);
    bool UseTempo();
    float GetNominalTempoBPM();
    // Kept within 20 .. 999.
    void SetNominalTempoBPM(float fTempoBPM);
    bool NominalTempoEnabled();
    float GetTempoBPM();
    void SetTempoBPM(float fTempoBPM);
    void PlayTempo(float fTempoBPM);

    void SetMasterVolume(int32_t nVolume);
    int32_t GetMasterVolume();
    void SetVolume(int32_t nVolume);
    int32_t GetVolume();
    // ---- end of beams, song, tempo and volume
    // Recording of the performance into "record.wav" in the program's directory,
    // and its playback. GetRecordState: 0 no capture filter, 1 ready, 2 recording,
    // 3 playing back. StartRecording is false when the file cannot be created; the
    // host then calls DoRecord repeatedly (every 20 ms or so) until StopRecording.
    // The recording is deleted when the program is disposed of.
    uint32_t GetRecordState();
    bool StartRecording();
    void StopRecording();
    void DoRecord();
    void StartPlayback();
    void StopPlayback();
    bool HaveRecordFile();
    std::u16string GetRecordFileName();
    // Companion video. Sizes are 150 x 100 while no video is open; the window
    // operations do nothing without a video window. dwHWnd is an X11 window id.
    void ActivateVideo();
    void DeactivateVideo();
    bool HasVideo();
    bool VideoEncrypted();
    void SetVideoEncrypted(bool bEncrypted);
    int32_t GetPreferredVideoWidth();
    int32_t GetPreferredVideoHeight();
    int32_t GetMinVideoSizeWidth();
    int32_t GetMinVideoSizeHeight();
    void SetVideoOwner(uint32_t dwHWnd, int32_t nWidth, int32_t nHeight);
    void ResizeVideo(int32_t nWidth, int32_t nHeight);
    void RefreshVideo();
    bool VideoPlaying();

private:
    std::unique_ptr<CProgram> m_prog;
};

}  // namespace QV_BackEnd
