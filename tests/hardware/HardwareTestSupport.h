/*
 * Records what the hardware tests check afterwards: injected input, and the callbacks the
 * controller makes to a work listener. The injector and the listener turn calls into small event
 * structs and append them under their own mutex, so a test thread can read while another thread
 * still writes. Readers get a copy or take the list over, not a reference into guarded state. The
 * structs compare field by field, so an expected event matches only when all its fields agree; On,
 * Off and Vol build such expected values for the listener's log.
 */
#pragma once
// What the hardware tests share: a recording input backend and a log of what
// the work loop hands the program.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "hardware/Global.h"
#include "platform/input/Injector.h"
#include "platform/os/ClockDomain.h"
#include "platform/usb/UnitSocket.h"
#include "tests/fixtures/TempDir.h"

namespace hwtest {

// Input events as injected, with the clock time they were injected at.
struct InputEvent {
    enum Kind { Key, Move, Button } kind;
    int code;  // virtual key, or 0 left / 1 right button, or dx*10+dy for moves
    bool down;
    std::int64_t ms;
    bool operator==(const InputEvent&) const = default;
};

class RecordingInjector final : public input::Injector {
public:
    void Key(std::uint8_t vk, bool down) override { Add({InputEvent::Key, vk, down, Now()}); }
    // Both steps share one number: one pixel up, dx 0 and dy -1, is stored as -1, and one pixel
    // right as 10. The packing tells moves apart only while dy stays within single digits.
    void MouseMove(int dx, int dy) override { Add({InputEvent::Move, dx * 10 + dy, true, Now()}); }
    void Button(input::MouseButton b, bool down) override {
        Add({InputEvent::Button, b == input::MouseButton::Left ? 0 : 1, down, Now()});
    }
    // Returns a copy, so the caller can walk the events after the lock is released.
    std::vector<InputEvent> Events() const {
        std::lock_guard g(m_lock);
        return m_events;
    }
    // Keys and buttons pressed more often than released.
    int HeldCount() const {
        // The last event for a code decides: repeats of a held key are further downs without ups,
        // so down, down, up counts as 0 and down, down as 1.
        std::lock_guard g(m_lock);
        int held = 0;
        std::vector<std::pair<int, int>> seen;
        for (const auto& e : m_events) {
            if (e.kind == InputEvent::Move) continue;
            // Keeps keys and buttons apart in one number: key 0x41 becomes 65, the right button
            // 2001. Key codes fit in a byte, so they stay below 1000.
            int key = e.kind * 1000 + e.code;
            auto it =
                std::find_if(seen.begin(), seen.end(), [&](auto& p) { return p.first == key; });
            if (it == seen.end()) it = seen.insert(seen.end(), {key, 0});
            it->second = e.down ? 1 : 0;
        }
        for (auto& [k, v] : seen) held += v;
        return held;
    }

private:
    // Reads the same clock the timers run on, so under the simulated clock the stamps are exact
    // and can be compared for equality.
    static std::int64_t Now() { return os::TicksToMs(os::ClockNow()); }
    void Add(const InputEvent& e) {
        std::lock_guard g(m_lock);
        m_events.push_back(e);
    }
    mutable std::mutex m_lock;
    std::vector<InputEvent> m_events;
};

struct WorkEvent {
    enum Kind { BeamOn, BeamOff, Volume, Work } kind;
    int source = 0;
    int unit = 0;
    int beam = 0;
    long delta = 0;
    bool operator==(const WorkEvent&) const = default;
};

inline void PrintTo(const WorkEvent& e, std::ostream* os) {
    // Indexed by kind, so the names must stay in the order of the enum.
    static const char* const kNames[] = {"BeamOn", "BeamOff", "Volume", "Work"};
    *os << kNames[e.kind] << "(source " << e.source << ", unit " << e.unit << ", beam " << e.beam
        << ", delta " << e.delta << ")";
}

// Source 8 is what a beam event from the hardware carries; an event from another source does not
// compare equal to this.
inline WorkEvent On(int unit, int beam) {
    return {WorkEvent::BeamOn, 8, unit, beam, 0};
}
inline WorkEvent Off(int unit, int beam) {
    return {WorkEvent::BeamOff, 8, unit, beam, 0};
}
inline WorkEvent Vol(long delta) {
    return {WorkEvent::Volume, 0, 0, 0, delta};
}

class WorkLog final : public CGlobal::IWorkListener {
public:
    void OnBeam(int src, int unit, int beam, bool on) override {
        std::lock_guard g(m_lock);
        m_events.push_back({on ? WorkEvent::BeamOn : WorkEvent::BeamOff, src, unit, beam, 0});
    }
    void OnMasterVolume(LONG delta) override {
        std::lock_guard g(m_lock);
        m_events.push_back(Vol(delta));
    }
    void OnProgramWork() override {
        // Work cycles are only counted, not logged, so they do not mix with the beam and volume
        // events that tests compare as a list.
        std::lock_guard g(m_lock);
        ++m_nWork;
    }
    // Beam and volume events since the last call.
    std::vector<WorkEvent> Take() {
        std::lock_guard g(m_lock);
        // Moves the list out and leaves an empty one in a single step under the lock, so an event
        // arriving meanwhile lands in the next call's result. The cycle count is not reset.
        return std::exchange(m_events, {});
    }
    int WorkCycles() const {
        std::lock_guard g(m_lock);
        return m_nWork;
    }

private:
    mutable std::mutex m_lock;
    std::vector<WorkEvent> m_events;
    int m_nWork = 0;
};

}  // namespace hwtest
