/*
 * Polls up to two USB units, turns changes in their reports into beam, volume and program-step
 * events, and drives the active program's work. A timer calls DoWork; for each unit TalkToUSB
 * exchanges a packet, ProcessReport compares the answer with the stored state, and ChangeBeam maps
 * a beam to its logical position. m_csDevices guards the units, m_csGlobal the program and the
 * beam state. Code that needs both takes m_csDevices first, and nested calls rely on both being
 * re-entrant.
 */
#include "hardware/Global.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "media/WaveAnal.h"
#include "platform/os/MmTime.h"

CGlobal::CGlobal() : CGlobal(true) {}

// No timer is started here, so a cycle runs only when DoWork is called directly.
CGlobal::CGlobal(ManualCycles) : CGlobal(false) {}

CGlobal::CGlobal(bool bStartTimer) {
    // The map starts as the identity: each physical beam is its own logical beam.
    for (LONG i = 0; i < kPhysicalBeams; ++i) m_anBeamMap[i] = i;
    Init(bStartTimer);
}

CGlobal::~CGlobal() {
    // The timer stops first: once the kill returns no cycle runs.
    if (m_uTimerID != 0) timeKillEvent(m_uTimerID);
    m_uTimerID = 0;
    // Nothing stays pressed in other applications once the controller is gone.
    m_KeyStroker.AllOff();
    std::lock_guard dev(m_csDevices);
    CloseDevices();
}

void CGlobal::Init(bool bStartTimer) {
    OpenDevices();
    if (bStartTimer) {
        // TIME_KILL_SYNCHRONOUS makes timeKillEvent wait for a callback in progress. The
        // destructor depends on that, as the callback uses this object.
        m_uTimerID =
            timeSetEvent(kPeriodMs, 0, &CGlobal::TimerCallback, reinterpret_cast<DWORD_PTR>(this),
                         TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    }
    // Mode 1 shows the program number. It is also the only mode in which beams and volume reach
    // the program and the program's work runs.
    m_dwLEDMode = 1;
    m_dwLastIncTime = timeGetTime();
    m_bFlameOn = false;
}

void CGlobal::TimerCallback(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<CGlobal*>(dwUser)->DoWork();
}

void CGlobal::Close() {
    // Only lifts the keys; the timer and the units stay until the destructor.
    m_KeyStroker.AllOff();
}

void CGlobal::SetWorkListener(IWorkListener* pListener) {
    std::lock_guard g(m_csGlobal);
    m_pListener = pListener;
}

// The program's side of the loop, under the controller lock (then the program's).

void CGlobal::ProgramBeam(LONG nSource, LONG nUnit, LONG nBeam, bool bOn) {
    // Needs a program: ChangeBeam checks for one before it comes here. The listener hears of the
    // event after the program has handled it.
    if (bOn) {
        m_pProgram->BeamOn(nSource, nUnit, nBeam);
    } else {
        m_pProgram->BeamOff(nSource, nUnit, nBeam);
    }
    if (m_pListener) m_pListener->OnBeam(nSource, nUnit, nBeam, bOn);
}

void CGlobal::ProgramMasterVolume(LONG lDelta) {
    m_pProgram->ChangeMasterVolume(lDelta);
    if (m_pListener) m_pListener->OnMasterVolume(lDelta);
}

void CGlobal::ProgramWork() {
    m_pProgram->DoWork();
    if (m_pListener) m_pListener->OnProgramWork();
}

// Host operations.

void CGlobal::SwitchKeystrokes() {
    bool bOn;
    {
        std::lock_guard g(m_csGlobal);
        // Keys are sent only while a program is set and m_bActivated is false. The lock covers
        // this decision alone and is dropped before the key sender is called.
        bOn = m_pProgram != nullptr && !m_bActivated.load(std::memory_order_relaxed);
    }
    if (bOn) {
        m_KeyStroker.SetEnabled(true);
    } else {
        m_KeyStroker.AllOffAndDisable();
    }
}

void CGlobal::SetActiveProgram(IActiveProgram* mProg, LONG lProgram) {
    {
        std::lock_guard g(m_csGlobal);
        // A cycle uses the program only under this lock, so once the change is made none is still
        // inside the old one.
        m_pProgram = mProg;
        m_lProgram = lProgram;
    }
    SwitchKeystrokes();
}

void CGlobal::SetProgramNumber(LONG lProgram) {
    std::lock_guard g(m_csGlobal);
    m_lProgram = lProgram;
}

void CGlobal::SetActivated(bool bActive) {
    m_bActivated = bActive;
    SwitchKeystrokes();
}

LONG CGlobal::ReadProgramIncrement() {
    std::lock_guard g(m_csGlobal);
    // Reading takes the step away, so one press is reported once; 0 means no press since the last
    // read.
    return std::exchange(m_nProgramInc, 0);
}

bool CGlobal::TouchedControls() {
    std::lock_guard g(m_csGlobal);
    return std::exchange(m_bTouched, false);
}

void CGlobal::SetBeamMap(const LONG* pMap) {
    if (!pMap) return;
    std::lock_guard g(m_csGlobal);
    std::copy(pMap, pMap + kPhysicalBeams, m_anBeamMap);
}

void CGlobal::SetProgramInc(DWORD dwX) {
    // ProcessReport comes here with this lock already held.
    std::lock_guard g(m_csGlobal);
    const DWORD now = timeGetTime();
    // The difference stays right across the counter's wrap after 49.7 days.
    if (now - m_dwLastIncTime <= kButtonWindowMs) return;
    m_dwLastIncTime = now;
    // dwX is the button's index. A new step replaces one not yet read rather than adding to it,
    // and an index other than 0 or 2 changes no step but still restarts the time window.
    if (dwX == 0) m_nProgramInc = 1;
    if (dwX == 2) m_nProgramInc = -1;
}

LONG CGlobal::GetBeamKeystroke(LONG nUnit, LONG nBeam) const {
    return static_cast<LONG>(
        m_KeyStroker.GetBeamMap(static_cast<DWORD>(nUnit), static_cast<DWORD>(nBeam)));
}

void CGlobal::SetBeamKeystroke(LONG nUnit, LONG nBeam, LONG nCode) {
    m_KeyStroker.SetBeamMap(static_cast<DWORD>(nUnit), static_cast<DWORD>(nBeam),
                            static_cast<DWORD>(nCode));
}

void CGlobal::SendKeystroke(LONG nUnit, LONG nBeam, bool bDown) {
    m_KeyStroker.SendKey(static_cast<DWORD>(nUnit), static_cast<DWORD>(nBeam), bDown);
}

double CGlobal::GetWaveFileLengthSeconds(const char* pszFilePath) {
    WaveAnal wave;
    if (!wave.OpenRIFFWave(pszFilePath)) return 0.0;
    return wave.GetLengthSeconds();
}

// Units.

DWORD CGlobal::NumUnits() const {
    std::lock_guard g(m_csGlobal);
    return m_dwNumUnits;
}

DWORD CGlobal::OpenUnits() const {
    std::lock_guard dev(m_csDevices);
    DWORD n = 0;
    for (DWORD d = 0; d < m_dwNumUnits; ++d) n += m_aUsb[d].IsOpen() ? 1 : 0;
    return n;
}

void CGlobal::OpenDevices() {
    char aPaths[kScanSlots][CUsbCode::kPathSize] = {};
    // The scan may find more units than the two that can be used; the rest are ignored.
    DWORD n = static_cast<DWORD>(std::min(m_aUsb[0].Scan(aPaths, kScanSlots), 2));
    {
        std::lock_guard g(m_csGlobal);
        m_dwNumUnits = n;
    }
    for (DWORD k = 0; k < n; ++k) m_aUsb[k].Open(aPaths[k]);
}

void CGlobal::CloseDevices() {
    for (DWORD k = 0; k < m_dwNumUnits; ++k) m_aUsb[k].Close();
}

void CGlobal::ReleaseHeldBeams() {
    for (DWORD u = 0; u < kMaxUnits; ++u) {
        // The caller holds m_csGlobal. With fewer than two units both values of u map to device 0;
        // the first round clears its flags, so no release is sent twice.
        const DWORD d = MapUnit(u);
        for (DWORD b = 0; b < kBeamsPerUnit; ++b) {
            if (!m_abBeamBroken[d][b]) continue;
            m_abBeamBroken[d][b] = false;
            // Source 8 is also the one ProcessReport presses with, so the release matches the
            // press.
            ChangeBeam(8, static_cast<LONG>(u), static_cast<LONG>(b), false);
        }
    }
    ReleaseMidiHeld();
    m_KeyStroker.AllOff();
}

void CGlobal::SetUnitSwap(bool bSwap) {
    // The device lock keeps the work loop off the units until they are open again under the new
    // mapping.
    std::lock_guard dev(m_csDevices);
    {
        std::lock_guard g(m_csGlobal);
        if (bSwap == m_bUnitSwap) return;
        // Held beams are released where they were pressed, under the old mapping.
        ReleaseHeldBeams();
        m_bUnitSwap = bSwap;
    }
    CloseDevices();
    OpenDevices();
}

LONG CGlobal::CheckDevices() {
    std::lock_guard dev(m_csDevices);
    char aPaths[kScanSlots][CUsbCode::kPathSize] = {};
    DWORD present = static_cast<DWORD>(std::min(m_aUsb[0].Scan(aPaths, kScanSlots), 2));
    // Compares units present with units open, so one that is plugged in but failed to open also
    // leads to a new attempt: 2 present and 1 open reopens both.
    if (present != OpenUnits()) {
        {
            std::lock_guard g(m_csGlobal);
            ReleaseHeldBeams();
        }
        CloseDevices();
        OpenDevices();
    }
    return static_cast<LONG>(OpenUnits());
}

DWORD CGlobal::MapUnit(DWORD dwUnit) const {
    const DWORD x = dwUnit & 1;
    if (m_dwNumUnits <= 1) return 0;
    // Swapping is its own inverse: 0 gives 1 and 1 gives 0.
    return m_bUnitSwap ? 1 - x : x;
}

LONG CGlobal::Physical2Logical(LONG nBeam, bool bSwap) const {
    if (nBeam < 0 || nBeam >= kPhysicalBeams) return -1;
    if (!bSwap) return m_anBeamMap[nBeam];
    // Looks up the other unit's entry and moves the result back by 8. With 16 beams and the
    // identity map, beam 3 reads entry 11 and gives 3; beam 10 reads entry 2, gets -6 and wraps to
    // 10.
    LONG r = m_anBeamMap[(nBeam + 8) % kPhysicalBeams] - 8;
    if (r < 0) r += 16;
    return r;
}

void CGlobal::ChangeBeam(LONG nSource, LONG nUnit, LONG nBeam, bool fOn) {
    if (!m_pProgram || !m_bFlameOn.load(std::memory_order_relaxed)) return;
    const LONG l = Physical2Logical(nUnit * 8 + nBeam, m_pProgram->AreBeamsSwapped());
    LONG u = 0;
    LONG b = l;
    if (l >= 8) {
        // Logical beam 11 becomes unit 1, beam 3.
        u = l / 8;
        b = l - 8 * u;
    }
    ProgramBeam(nSource, u, b, fOn);
}

// The loop.

bool CGlobal::TalkToUSB(DWORD dwUnit) {
    const DWORD d = MapUnit(dwUnit);
    CUsbCode& usb = m_aUsb[d];
    BYTE* out = usb.m_abOut;
    out[2] = 0x0B;
    out[3] = 0x12;
    const LONG program = m_lProgram.load(std::memory_order_relaxed);
    switch (m_dwLEDMode.load(std::memory_order_relaxed)) {
        case 0:
            out[5] = kBlank;
            out[4] = kPointLit;
            break;
        case 1:
            if (program >= 0 && program <= 99) {
                // out[5] is the tens digit and out[4] the units digit: program 42 puts the 4 in
                // out[5]. Numbers outside 0 to 99 show dashes.
                out[5] = kDigitGlyphs[program / 10];
                out[4] = kDigitGlyphs[program % 10] & kPointLit;
            } else {
                out[5] = kGlyphDash;
                out[4] = kGlyphDash & kPointLit;
            }
            break;
        case 2:
            // The phase moves on once every kSpinHold exchanges and runs from 0 to 5, counted for
            // each device. Phase 2 clears bit 2 alone, giving 0xFB.
            if (m_adwSpinHold[d] == 0) {
                m_adwSpinHold[d] = kSpinHold;
                m_adwSpinPhase[d] = (m_adwSpinPhase[d] + 1) % 6;
            }
            --m_adwSpinHold[d];
            out[5] = static_cast<BYTE>(0xFF - (1u << m_adwSpinPhase[d]));
            out[4] = out[5] & kPointLit;
            break;
        case 3:
            out[5] = kGlyphQ;
            out[4] = kGlyphV & kPointLit;
            break;
        case 4:
            out[5] = kGlyphQ;
            out[4] = kGlyphV;
            break;
        default:
            // An unknown mode leaves the digits of the last exchange in place.
            break;
    }
    out[6] = 8;
    out[7] = 0;
    return usb.SendSpecialPacket() != 0;
}

void CGlobal::LastDisplay(DWORD dwDevice, BYTE* pTens, BYTE* pUnits) const {
    std::lock_guard dev(m_csDevices);
    // dwDevice is the physical device, not passed through MapUnit; either pointer may be null.
    const BYTE* out = m_aUsb[dwDevice & 1].m_abOut;
    if (pTens) *pTens = out[5];
    if (pUnits) *pUnits = out[4];
}

void CGlobal::ProcessReport(DWORD dwUnit) {
    const DWORD d = MapUnit(dwUnit);
    const BYTE* in = m_aUsb[d].m_abIn;
    const BYTE s = in[1];
    // Beams 0..5 are active low in the beam byte, beams 6 and 7 active high in
    // the status byte; here a set bit is an intact beam.
    const unsigned bits = (in[0] & 0x3Fu) | ((s & 0x02) ? 0u : 0x40u) | ((s & 0x04) ? 0u : 0x80u);
    // In other modes the stored beam state is left alone, so a beam that changed meanwhile is
    // reported once mode 1 returns. The buttons below work in every mode.
    if (m_pProgram && m_dwLEDMode.load(std::memory_order_relaxed) == 1) {
        // Keys go by device rather than by dwUnit: while the beams are swapped, device 0 sends the
        // keys of unit 1.
        const DWORD k = m_pProgram->AreBeamsSwapped() ? 1 - d : d;
        for (DWORD b = 0; b < kBeamsPerUnit; ++b) {
            const bool bIntact = (bits >> b) & 1u;
            bool& bBroken = m_abBeamBroken[d][b];
            if (bIntact == !bBroken) continue;  // no event while a state persists
            bBroken = !bIntact;
            ChangeBeam(8, static_cast<LONG>(dwUnit), static_cast<LONG>(b), bBroken);
            m_bTouched = true;
            m_KeyStroker.SendKey(k, b, bBroken);
        }
        // The byte is a signed turn: 0xFE is -2 and changes the volume by -16 steps.
        const LONG v = static_cast<std::int8_t>(in[2]);
        if (v != 0) {
            ProgramMasterVolume(v * 8);
            m_bTouched = true;
        }
    }
    // Only entries 0 and 2 can be pressed, the two indexes SetProgramInc turns into a step.
    const bool abPressed[kButtons] = {(s & 0x01) != 0, false, (s & 0x08) != 0, false};
    for (int n = 0; n < kButtons; ++n) {
        if (!abPressed[n]) {
            // A button has to be seen up before its next press counts, so holding it gives one
            // step.
            m_abButtonArmed[n] = true;
        } else if (m_abButtonArmed[n]) {
            m_abButtonArmed[n] = false;
            SetProgramInc(static_cast<DWORD>(n));
            m_bTouched = true;
        }
    }
}

void CGlobal::DoWork() {
    if (!m_bFlameOn.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard g(m_csGlobal);
        // Read and cleared in one step: the host may swap again meanwhile.
        if (m_pProgram && m_pProgram->ChangedSwapState()) ReleaseHeldBeams();
    }
    // Re-enumeration on the host's thread holds the device lock: this cycle then
    // leaves the units alone rather than wait.
    os::CritSecLock dev(m_csDevices, os::kTryToEnter);
    if (dev.owns()) {
        for (DWORD i = 0; i < m_dwNumUnits; ++i) {
            if (m_aPollTimer[i].ElapsedTime() < kMinExchangeGapMs) continue;
            // Restarted before the exchange, so a unit that fails to answer also waits out the gap
            // before the next try.
            m_aPollTimer[i].StartTimer();
            // Each unit is judged by its own exchange: a dead one silences no other.
            if (!TalkToUSB(i)) continue;
            // Taken only after the exchange, so host calls that need this lock do not wait for the
            // USB transfer.
            std::lock_guard g(m_csGlobal);
            ProcessReport(i);
        }
    }
    // The units are given up before the program's work, which does not use them.
    dev.Unlock();
    if (m_dwLEDMode.load(std::memory_order_relaxed) == 1) {
        std::lock_guard g(m_csGlobal);
        // Input is handled before the program's work of the same cycle, and the position is shared
        // after it. Both calls are made without a program too.
        ProcessMidiInput();
        if (m_pProgram) ProgramWork();
        ShareSongPosition();
    }
}
