#pragma once
// Beam keystrokes: a key code per beam of two units; a break presses the key
// (or moves the mouse, or presses a mouse button), the release lets go. Held
// keys repeat every 100 ms and held moves every 10 ms, on repeat timers of the
// clock domain.
#include <memory>

#include "platform/input/Injector.h"
#include "platform/os/BaseTypes.h"
#include "platform/os/ClockDomain.h"
#include "platform/os/CriticalSection.h"

class CKeyStroker {
public:
    static constexpr DWORD kUnits = 2;
    static constexpr DWORD kBeams = 8;
    static constexpr DWORD kMouseUp = 0x1000;
    static constexpr DWORD kMouseDown = 0x1001;
    static constexpr DWORD kMouseLeft = 0x1002;
    static constexpr DWORD kMouseRight = 0x1003;
    static constexpr DWORD kLeftButton = 0x1008;
    static constexpr DWORD kRightButton = 0x1009;
    static constexpr DWORD kKeyRepeatMs = 100;
    static constexpr DWORD kMoveRepeatMs = 10;

    // Injects through the session's backend (XTest or uinput), opened when the
    // first key goes out.
    CKeyStroker();
    // Injects through `injector`; null injects nothing.
    explicit CKeyStroker(std::shared_ptr<input::Injector> injector);
    // Stops every repeat timer; nothing is released.
    ~CKeyStroker();
    CKeyStroker(const CKeyStroker&) = delete;
    CKeyStroker& operator=(const CKeyStroker&) = delete;

    void SetInjector(std::shared_ptr<input::Injector> injector);

    void SetBeamMap(DWORD dwUnit, DWORD dwBeam, DWORD dwCode);
    DWORD GetBeamMap(DWORD dwUnit, DWORD dwBeam) const;
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const;
    void SendKey(DWORD dwUnit, DWORD dwBeam, bool bDown);
    // Stops every repeat and releases what is held, enabled or not.
    void AllOff();
    // AllOff and disabling in one step: no break slips in between to leave a key down.
    void AllOffAndDisable();
    // Stops every repeat timer without releasing anything.
    void StopTimers();

private:
    struct KeyRecord {
        DWORD dwCode = 0;
        os::TimerId uTimerID = 0;
        bool bDown = false;
    };

    // One injection of a code's action: a key press or release, a one-pixel move,
    // a button press or release.
    static void Inject(input::Injector& injector, DWORD dwCode, bool bDown);
    void StopRepeat(KeyRecord& rec);
    void Release(KeyRecord& rec);
    // The backend, opened on first use unless one was given.
    input::Injector* Injector();

    // Thread notes:
    //   m_aKeys, m_bEnabled,    under m_csKeys: host threads and the controller's
    //   m_pInjector,            work loop. Repeat timers never take it (they inject
    //   m_bOpenDefault          only their own code), so stopping one under it is safe.
    mutable os::CriticalSection m_csKeys;
    bool m_bEnabled = true;
    KeyRecord m_aKeys[kUnits][kBeams];
    std::shared_ptr<input::Injector> m_pInjector;
    bool m_bOpenDefault = false;
};
