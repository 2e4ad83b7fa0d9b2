#pragma once
// The host's interface to the back end. Conventions of every operation:
// text is UTF-16 (in: const std::u16string&, out: a new string, empty for an
// absent value); booleans are bool; sizes, volumes and indices int32_t;
// identifiers, record state and window handles uint32_t; tempos float; the
// wave length double. No exception leaves the library: an operation that
// cannot be carried out gives the result it gives when it finds nothing.
//
// The order a host follows (examples/host/host.cpp is such a host):
//   1. QV_BackEnd::MGlobal global;            opens the units, starts the 5 ms timer
//      global.Activate(true);                 switches the work loop on
//   2. per program:
//      QV_BackEnd::MProgram program;
//      program.InitAudio(40, 10);             before Load, or no media are loaded
//      program.Load(u"/songs/Song.xml", u"Song.xml");   false: no program in the file
//      program.Install();                     instruments downloaded, beams prepared
//      program.Activate(false);               heard; presses the shared trigger (below)
//      global.SetActiveProgram(&program, 1);  the units' breaks reach it, displays show 1
//   3. while it plays: BeamOn/BeamOff for the host's own triggers, the queries,
//      tempo, volume, song and recording operations (DoRecord while recording).
//   4. to change programs: Deactivate the old one, SetActiveProgram the new one
//      (or nullptr), Uninstall and Dispose the old one.
//   5. at shut-down: global.Close(), then let the MGlobal go.
// Activate presses the shared trigger (unit 0, beam 8) from kSourceAutoStart
// and leaves it held there, so the song's master beam plays. A break from
// another source of a held trigger only adds that source; a release from any
// source releases it completely. A host that starts and stops the song with
// the shared trigger therefore releases it first (BeamOff) after activation.
//
// Diagnostics (the library's trace, and the messages of ALSA, JACK and RtAudio
// that would otherwise reach the host's stderr) go to the sink SetDiagnosticSink
// installs; without one they are dropped. With a sink, the library's message
// boxes ("caption: text", a unit that cannot be opened) go to it too, answered
// with their default button; without one they are printed on stderr.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CProgram;
class CGlobal;

namespace QV_BackEnd {

// Input sources, the nSource of BeamOn and BeamOff: a bit each. Several
// sources may hold one trigger at once. A host passes bits of its own choosing
// for its own triggers (on-screen beams, a keyboard), other than these two.
constexpr int32_t kSourceAutoStart = 1;  // the automatic start press of Activate
constexpr int32_t kSourceUnits = 8;      // the hardware units, through the work loop

// Receives each diagnostic text (line ends included) on the thread that made
// it, one call at a time; it must not call back into the library. An empty
// sink drops them again. Returns at once when called from inside the sink.
using DiagnosticSink = std::function<void(std::string_view text)>;
void SetDiagnosticSink(DiagnosticSink sink);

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

    // ---- Installation on the music engine ----
    // Creates the program's audio system (write latency and period in ms) unless it
    // has one; call it before Load so that the program's media are loaded.
    void InitAudio(uint32_t nLatency, uint32_t nPeriod);
    // Downloads the instruments and prepares the beams; true when there is a
    // performance to play on.
    bool Install();
    bool Uninstall();
    // Makes the program the one heard (and, with true, opens its companion video).
    void Activate(bool blnActivateVideo);
    void Deactivate(bool blnDeactivateVideo);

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
    // Cues the companion video to the program's "VideoStart".
    void PreRoll();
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
    // nSource tells who breaks the trigger: kSourceUnits, kSourceAutoStart or
    // a host's own bit. True when the trigger is now held by exactly nSource.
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

private:
    friend class MGlobal;  // hands the controller the active program
    std::unique_ptr<CProgram> m_prog;
};

// ---- Controller: the units, the work loop, keystrokes, wave lengths ----
// Creating it opens the units and starts the 5 ms timer; the work loop stays
// off until Activate(true). Destroying it stops the timer before the units close.
class MGlobal {
public:
    MGlobal();
    ~MGlobal();
    MGlobal(const MGlobal&) = delete;
    MGlobal& operator=(const MGlobal&) = delete;

    // Releases nothing: the controller lives as long as the object.
    void Dispose();
    // Lets go of every key held by beam keystrokes.
    void Close();
    // Playing time of a wave file in seconds; 0.0 when it cannot be analysed.
    double GetWaveFileLengthSeconds(const std::u16string& filePath);
    // A new value closes the units and opens them again in the new order.
    void SetUnitSwap(bool bSwap);
    // Switches the work loop on or off.
    void Activate(bool bActivate);
    // mProg may be null. The host makes another program active (or none) before it
    // disposes of this one.
    void SetActiveProgram(MProgram* mProg, int32_t nProgram);
    // The number the units' displays show.
    void SetProgramNumber(int32_t nProgram);
    // Rescans the units; returns how many are open (0..2).
    int32_t CheckDevices();
    // 0 blank, 1 program number, 2 rotating segment, 3 and 4 the product letters.
    void SetLEDDisplay(int32_t nLEDMode);
    // The pending program step from the units' buttons (+1, -1, 0), cleared.
    int32_t ReadProgramIncrement();
    // Whether beams, the volume control or buttons were used since the last call.
    bool TouchedControls();
    // Physical beam (unit * 8 + beam) to logical beam. False, copying nothing, for
    // fewer than 16 entries; entries after the 16th are ignored.
    bool SetBeamMap(const std::vector<int32_t>& map);
    int32_t GetBeamKeystroke(int32_t nUnit, int32_t nBeam);
    void SetBeamKeystroke(int32_t nUnit, int32_t nBeam, int32_t nCode);
    void SendKeystroke(int32_t nUnit, int32_t nBeam, bool bDown);
    // Whether the host is the active application: beam keystrokes flow only
    // while a program is active and the host is not.
    void SetActivated(bool bActive);

    // ---- A studio on a JACK server (or the ALSA sequencer) ----
    // A MIDI controller plays as a unit: its notes break and release unit
    // positions (input source 16) through the map file (empty: the usual 16
    // pads, notes 36..51, unit 0 then unit 1; notes 52/53 step the program;
    // controller 7 turns the volume). sFrom names a port to listen to (a JACK
    // port, or an ALSA "client:port"), empty for none yet. False with the
    // reason in *psError (the input unchanged).
    bool OpenMidiInput(const std::u16string& sFrom, const std::u16string& sMapFile,
                       std::u16string* psError);
    void CloseMidiInput();
    // 0: the transport left alone; 1: the JACK transport follows the song's
    // tempo and bar (timebase master); 2: the tempo control follows the
    // server's tempo. With sClockOutput, a MIDI clock (24 a quarter note,
    // start and stop with the song) goes out on that JACK MIDI port of ours.
    bool ShareTempo(int32_t nTransport, const std::u16string& sClockOutput,
                    std::u16string* psError);

    // The native controller, for tools that trace what the loop does.
    CGlobal* Native() const { return m_Glob.get(); }

private:
    std::unique_ptr<CGlobal> m_Glob;
};

}  // namespace QV_BackEnd
