#pragma once
// The one controller of the process: opens the units, runs the 5 ms work loop
// (poll each unit, drive its display, turn beam edges into breaks and releases
// of the active program, the volume control into master volume, program buttons
// into a pending step for the host, beams into keystrokes) and gives the active
// program its work cycle.
#include <atomic>
#include <memory>
#include <string>

#include "hardware/ActiveProgram.h"
#include "hardware/KeyStroker.h"
#include "hardware/MidiMap.h"
#include "hardware/PerfTimer.h"
#include "hardware/UsbCode.h"
#include "platform/midi/JackClient.h"
#include "platform/midi/MidiInput.h"
#include "platform/os/BaseTypes.h"
#include "platform/os/CriticalSection.h"

class CGlobal {
public:
    static constexpr DWORD kMaxUnits = 2;
    static constexpr DWORD kBeamsPerUnit = 8;
    static constexpr int kPhysicalBeams = 16;
    static constexpr UINT kPeriodMs = 5;
    static constexpr double kMinExchangeGapMs = 4.0;
    static constexpr DWORD kButtonWindowMs = 200;
    static constexpr int kButtons = 4;
    static constexpr int kScanSlots = 4;
    static constexpr DWORD kSpinHold = 20;

    // Seven-segment codes, active low: bit 0 segment a ... bit 6 g, bit 7 the point.
    static constexpr BYTE kDigitGlyphs[10] = {0xC0, 0xF9, 0xA4, 0xB0, 0x99,
                                              0x92, 0x82, 0xF8, 0x80, 0x98};
    static constexpr BYTE kPointLit = 0x7F;  // and-mask that lights the point
    static constexpr BYTE kBlank = 0xFF;
    // Q: a, b, c, d, f, g (a 9 with its tail); V: b, c, d, e, f (an open U).
    static constexpr BYTE kGlyphQ = 0x90;
    static constexpr BYTE kGlyphV = 0xC1;
    // Mode 1 outside 0..99: a dash (segment g) in each digit.
    static constexpr BYTE kGlyphDash = 0xBF;

    // What the loop hands the active program, for tools that trace a performance
    // and for tests. Called under the controller lock on the loop's thread.
    class IWorkListener {
    public:
        virtual ~IWorkListener() = default;
        virtual void OnBeam(int nSource, int nUnit, int nBeam, bool bOn) = 0;
        virtual void OnMasterVolume(LONG lDelta) = 0;
        virtual void OnProgramWork() = 0;
    };

    CGlobal();
    // A controller without its timer: the owner calls DoWork (benchmarks that
    // time one cycle).
    struct ManualCycles {};
    explicit CGlobal(ManualCycles);
    ~CGlobal();
    CGlobal(const CGlobal&) = delete;
    CGlobal& operator=(const CGlobal&) = delete;

    void Close();
    void DoWork();
    void SetActiveProgram(IActiveProgram* mProg, LONG lProgram);
    void SetProgramNumber(LONG lProgram);
    void SetLEDDisplay(DWORD dwLEDMode) { m_dwLEDMode.store(dwLEDMode, std::memory_order_relaxed); }
    void SetFlameOnState(bool bFlameOn) { m_bFlameOn.store(bFlameOn, std::memory_order_relaxed); }
    void SetActivated(bool bActive);
    LONG ReadProgramIncrement();
    void SetProgramInc(DWORD dwX);
    bool TouchedControls();
    void SetBeamMap(const LONG* pMap);
    void SetUnitSwap(bool bSwap);
    // Rescans; when the number of units present differs from the number open,
    // closes and reopens them all. Returns the number of open units.
    LONG CheckDevices();
    DWORD MapUnit(DWORD dwUnit) const;
    LONG Physical2Logical(LONG nBeam, bool bSwap) const;
    void ChangeBeam(LONG nSource, LONG nUnit, LONG nBeam, bool fOn);
    bool TalkToUSB(DWORD dwUnit);
    LONG GetBeamKeystroke(LONG nUnit, LONG nBeam) const;
    void SetBeamKeystroke(LONG nUnit, LONG nBeam, LONG nCode);
    void SendKeystroke(LONG nUnit, LONG nBeam, bool bDown);
    static double GetWaveFileLengthSeconds(const char* pszFilePath);

    // Number of unit slots in use and of those open.
    DWORD NumUnits() const;
    DWORD OpenUnits() const;
    bool TimerRunning() const { return m_uTimerID != 0; }
    CKeyStroker& KeyStroker() { return m_KeyStroker; }
    // The two display bytes (tens, units) last sent to device d.
    void LastDisplay(DWORD dwDevice, BYTE* pTens, BYTE* pUnits) const;
    void SetWorkListener(IWorkListener* pListener);

    // ---- A studio: a MIDI controller as a unit, the tempo shared (GlobalStudio.cpp)
    // The input source of breaks and releases from a MIDI controller.
    static constexpr LONG kMidiInputSource = 16;
    // The controller's notes break and release unit positions through the map,
    // in the work loop like a unit's beams; null stops listening.
    void SetMidiInput(std::unique_ptr<midi::IMidiInput> pInput, const CMidiMap& map);
    bool HasMidiInput() const;
    enum class Transport { kNone, kMaster, kFollow };
    // The JACK transport follows the song's tempo and bar (kMaster), or the
    // tempo control follows the server's tempo (kFollow); a MIDI clock goes out
    // on our JACK MIDI output `clockOutput` (empty: none). False, with the
    // reason, when no JACK server runs.
    bool ShareTempo(Transport role, const std::string& clockOutput, std::string* pWhy);

    static void TimerCallback(UINT wTimerID, UINT msg, DWORD_PTR dwUser, DWORD_PTR dw1,
                              DWORD_PTR dw2);

private:
    explicit CGlobal(bool bStartTimer);
    void Init(bool bStartTimer);
    void OpenDevices();
    void CloseDevices();
    // Under the controller lock: every held beam gets its release at the position
    // of the present mapping, every key is let go, and no beam counts as broken.
    void ReleaseHeldBeams();
    void ProcessReport(DWORD dwUnit);
    void SwitchKeystrokes();
    void ProgramBeam(LONG nSource, LONG nUnit, LONG nBeam, bool bOn);
    void ProgramMasterVolume(LONG lDelta);
    void ProgramWork();
    // Under the controller lock, each work cycle.
    void ProcessMidiInput();
    // Every position the MIDI controller holds broken gets its release.
    void ReleaseMidiHeld();
    void ShareSongPosition();

    // Thread notes:
    //   m_uTimerID                   fixed at construction; cleared by the destructor
    //                                once the timer is killed.
    //   m_pProgram, m_anBeamMap,     under m_csGlobal: set by the host, used by the
    //   m_pListener                  loop's report processing and program work.
    //   m_nProgramInc, m_bTouched    under m_csGlobal: set by the loop (and the
    //                                host's SetProgramInc), taken by the host.
    //   m_abBeamBroken,              under m_csGlobal: the loop's report processing
    //   m_abButtonArmed,             and the host's re-enumeration and unit swap.
    //   m_dwLastIncTime
    //   m_aUsb                       under m_csDevices: the loop's exchanges, the
    //                                host's re-enumeration and display reads.
    //   m_aPollTimer,                the loop only, under m_csDevices.
    //   m_adwSpinPhase, m_adwSpinHold
    //   m_dwNumUnits, m_bUnitSwap    written under both locks, read under either.
    //   m_lProgram                   atomic; written by the host under m_csGlobal
    //                                (with the program), read by the loop's exchanges
    //                                outside it: a display shows one number or the next.
    //   m_dwLEDMode, m_bFlameOn      atomic; set by the host, read by the loop.
    //   m_bActivated                 atomic; set by the host, read by the keystroke
    //                                switch on any host thread.
    //   m_KeyStroker                 its own (KeyStroker.h).
    UINT m_uTimerID = 0;
    IActiveProgram* m_pProgram = nullptr;
    // Controller lock: the program, the step, the touched flag, the map, the beam
    // and button states and the calls into the program.
    mutable os::CriticalSection m_csGlobal;
    // Device lock, before the controller lock: held by the loop across its
    // exchanges and by re-enumeration, so a slot never closes in mid-exchange.
    mutable os::CriticalSection m_csDevices;
    CUsbCode m_aUsb[kMaxUnits];
    bool m_abBeamBroken[kMaxUnits][kBeamsPerUnit] = {};
    bool m_abButtonArmed[kButtons] = {};
    DWORD m_dwLastIncTime = 0;
    std::atomic<DWORD> m_dwLEDMode{3};
    LONG m_nProgramInc = 0;
    DWORD m_dwNumUnits = 0;
    std::atomic<LONG> m_lProgram{0};
    bool m_bUnitSwap = false;
    std::atomic<bool> m_bFlameOn{false};
    bool m_bTouched = false;
    CPerfTimer m_aPollTimer[kMaxUnits];
    LONG m_anBeamMap[kPhysicalBeams] = {};
    CKeyStroker m_KeyStroker;
    std::atomic<bool> m_bActivated{true};
    DWORD m_adwSpinPhase[kMaxUnits] = {};
    DWORD m_adwSpinHold[kMaxUnits] = {};
    IWorkListener* m_pListener = nullptr;
    // Under the controller lock: the MIDI controller, its map and the positions
    // it holds broken; the JACK client the tempo is shared through and how.
    std::unique_ptr<midi::IMidiInput> m_pMidiInput;
    CMidiMap m_MidiMap;
    bool m_abMidiHeld[kMaxUnits][kBeamsPerUnit] = {};
    std::shared_ptr<midi::CJackClient> m_pTempoClient;
    Transport m_eTransport = Transport::kNone;
};
