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

private:
    std::unique_ptr<CProgram> m_prog;
};

}  // namespace QV_BackEnd
