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
