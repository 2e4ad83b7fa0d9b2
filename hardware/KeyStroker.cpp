/*
 * Turns a beam's break or release into an injected key, mouse button or mouse step, and keeps held
 * keys and moves repeating from a timer. SendKey stops the beam's running repeat, injects once
 * through the backend and, for a key or move going down, starts a new repeat. The records, the
 * enabled flag and the backend pointer share one lock, while a repeat works on its own copies and
 * takes none. AllOff uses Release to undo what SendKey left down.
 */
#include "hardware/KeyStroker.h"

#include <mutex>
#include <string>

#include "platform/os/DebugTrace.h"

CKeyStroker::CKeyStroker() : m_bOpenDefault(true) {}

CKeyStroker::CKeyStroker(std::shared_ptr<input::Injector> injector)
    : m_pInjector(std::move(injector)) {}

CKeyStroker::~CKeyStroker() {
    StopTimers();
}

// Passing null counts as a choice too: the default backend is then not opened later. A repeat
// already running keeps the injector it was started with.
void CKeyStroker::SetInjector(std::shared_ptr<input::Injector> injector) {
    std::lock_guard g(m_csKeys);
    m_pInjector = std::move(injector);
    m_bOpenDefault = false;
}

input::Injector* CKeyStroker::Injector() {
    if (m_bOpenDefault) {
        // Cleared before the attempt, so a failed open is reported once and not retried at each
        // key; later keys then inject nothing. Callers hold m_csKeys.
        m_bOpenDefault = false;
        std::string error;
        m_pInjector = input::OpenDefault(&error);
        if (!m_pInjector) OutputDebugStringA(("beam keystrokes: " + error + "\n").c_str());
    }
    return m_pInjector.get();
}

void CKeyStroker::SetBeamMap(DWORD dwUnit, DWORD dwBeam, DWORD dwCode) {
    if (dwUnit >= kUnits || dwBeam >= kBeams) return;
    std::lock_guard g(m_csKeys);
    m_aKeys[dwUnit][dwBeam].dwCode = dwCode;
}

DWORD CKeyStroker::GetBeamMap(DWORD dwUnit, DWORD dwBeam) const {
    if (dwUnit >= kUnits || dwBeam >= kBeams) return 0;
    std::lock_guard g(m_csKeys);
    return m_aKeys[dwUnit][dwBeam].dwCode;
}

void CKeyStroker::SetEnabled(bool bEnabled) {
    std::lock_guard g(m_csKeys);
    m_bEnabled = bEnabled;
}

bool CKeyStroker::IsEnabled() const {
    std::lock_guard g(m_csKeys);
    return m_bEnabled;
}

void CKeyStroker::Inject(input::Injector& injector, DWORD dwCode, bool bDown) {
    if (dwCode == 0) return;
    if (dwCode < kMouseUp) {
        injector.Key(static_cast<std::uint8_t>(dwCode & 0xFF), bDown);
        return;
    }
    switch (dwCode) {
        case kMouseUp:
            injector.MouseMove(0, -1);
            break;
        case kMouseDown:
            injector.MouseMove(0, 1);
            break;
        case kMouseLeft:
            injector.MouseMove(-1, 0);
            break;
        case kMouseRight:
            injector.MouseMove(1, 0);
            break;
        case kLeftButton:
            injector.Button(input::MouseButton::Left, bDown);
            break;
        case kRightButton:
            injector.Button(input::MouseButton::Right, bDown);
            break;
        default:
            break;
    }
}

void CKeyStroker::StopRepeat(KeyRecord& rec) {
    if (rec.uTimerID != 0) os::StopTimer(rec.uTimerID);
    rec.uTimerID = 0;
}

void CKeyStroker::SendKey(DWORD dwUnit, DWORD dwBeam, bool bDown) {
    if (dwUnit >= kUnits || dwBeam >= kBeams) return;
    std::lock_guard g(m_csKeys);
    KeyRecord& rec = m_aKeys[dwUnit][dwBeam];
    const DWORD code = rec.dwCode;
    if (!m_bEnabled || code == 0) return;
    const bool bKey = code < kMouseUp;
    const bool bMove = code >= kMouseUp && code <= kMouseRight;
    const bool bButton = code == kLeftButton || code == kRightButton;
    if (!bKey && !bMove && !bButton) return;
    // The repeat stops before the release goes out, so no press follows it.
    StopRepeat(rec);
    input::Injector* pInjector = Injector();
    if (pInjector) Inject(*pInjector, code, bDown);
    // Moves are never marked down, as they have nothing to let go, so Release just stops their
    // repeat.
    if (bKey || bButton) rec.bDown = bDown;
    if (bButton || !bDown) return;
    // The timer shares ownership of the backend, which therefore outlives a SetInjector call for
    // as long as the repeat runs.
    std::shared_ptr<input::Injector> injector = m_pInjector;
    if (!injector) return;
    // One pixel per 10 ms makes a held move travel about 100 pixels a second.
    const DWORD periodMs = bKey ? kKeyRepeatMs : kMoveRepeatMs;
    rec.uTimerID = os::StartTimer(os::MsToTicks(periodMs), os::MsToTicks(periodMs),
                                  [injector, code](os::TimerId) { Inject(*injector, code, true); });
}

void CKeyStroker::Release(KeyRecord& rec) {
    StopRepeat(rec);
    if (!rec.bDown) return;
    rec.bDown = false;
    if (input::Injector* pInjector = Injector()) Inject(*pInjector, rec.dwCode, false);
}

void CKeyStroker::AllOff() {
    std::lock_guard g(m_csKeys);
    for (auto& unit : m_aKeys) {
        for (KeyRecord& rec : unit) Release(rec);
    }
}

void CKeyStroker::AllOffAndDisable() {
    // AllOff takes the same lock again, so this relies on the critical section being re-entrant.
    std::lock_guard g(m_csKeys);
    AllOff();
    m_bEnabled = false;
}

void CKeyStroker::StopTimers() {
    std::lock_guard g(m_csKeys);
    for (auto& unit : m_aKeys) {
        for (KeyRecord& rec : unit) StopRepeat(rec);
    }
}
