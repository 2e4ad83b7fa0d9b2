/*
 * Turns lines of text into timed unit events and applies such events to an emulator.
 * ParseUnitScript strips comments, reads the time and the optional unit, and leaves the rest of
 * the words to ParseUnitAction, which can also be used alone. Ranges are checked during parsing,
 * so ApplyUnitEvent passes values on without checking them.
 */
#include "tools/corvel-unit/UnitScript.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace unit_emu {
namespace {

// The whole word must be a number in lo..hi, so "3x", "+3" and an empty word fail. On failure *out
// is left alone.
bool ToInt(const std::string& s, long long lo, long long hi, long long* out) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

// Exactly two words must follow from index first on. Only kind and value are written, and only on
// success; the time and the unit are the caller's to fill in.
bool ParseUnitAction(const std::vector<std::string>& words, std::size_t first, UnitEvent* event,
                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (first + 2 > words.size()) return fail("expected an action and its value");
    if (first + 2 < words.size()) return fail("unexpected words after '" + words[first + 1] + "'");
    const std::string& verb = words[first];
    const std::string& arg = words[first + 1];
    long long v = 0;
    if (verb == "break" || verb == "release" || verb == "toggle") {
        if (!ToInt(arg, 0, UnitEmulator::kBeams - 1, &v)) return fail("beam must be 0..7: " + arg);
        event->kind = verb == "break"     ? UnitEvent::Kind::Break
                      : verb == "release" ? UnitEvent::Kind::Release
                                          : UnitEvent::Kind::Toggle;
        event->value = static_cast<int>(v);
        return true;
    }
    if (verb == "button") {
        if (arg != "up" && arg != "down") return fail("button must be up or down: " + arg);
        event->kind = UnitEvent::Kind::Button;
        event->value = arg == "up" ? UnitEmulator::kUp : UnitEmulator::kDown;
        return true;
    }
    if (verb == "volume") {
        if (!ToInt(arg, -100000, 100000, &v)) return fail("volume steps must be a number: " + arg);
        event->kind = UnitEvent::Kind::Volume;
        event->value = static_cast<int>(v);
        return true;
    }
    return fail("unknown unit action: " + verb);
}

// Stops at the first bad line and puts its number, counted from 1 with blank and comment lines
// included, before the reason. Events from earlier lines then remain in the list, unsorted.
bool ParseUnitScript(const std::string& text, std::vector<UnitEvent>* events, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Cut before the split, or a trailing comment would count as unexpected words.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream ws(line);
        std::vector<std::string> words;
        for (std::string w; ws >> w;) words.push_back(w);
        if (words.empty()) continue;
        UnitEvent ev;
        long long ms = 0;
        std::string why;
        std::size_t first = 1;
        // The upper limit is the largest 32-bit value, so the cast to ms further down loses
        // nothing.
        bool ok = ToInt(words[0], 0, 0xFFFFFFFFll, &ms);
        if (!ok) why = "bad time: " + words[0];
        // A bare "100 unit" is too short for this branch and fails later as an action without a
        // value.
        if (ok && words.size() > 2 && words[1] == "unit") {
            long long u = 0;
            ok = ToInt(words[2], 0, 1, &u);
            if (!ok) why = "unit must be 0 or 1: " + words[2];
            ev.unit = static_cast<int>(u);
            first = 3;
        }
        ok = ok && ParseUnitAction(words, first, &ev, &why);
        if (!ok) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        ev.ms = static_cast<std::uint32_t>(ms);
        events->push_back(ev);
    }
    // Stable, so events at the same time keep the order of their lines: a break followed by a
    // release at 500 stays that way.
    std::stable_sort(events->begin(), events->end(),
                     [](const UnitEvent& a, const UnitEvent& b) { return a.ms < b.ms; });
    return true;
}

void ApplyUnitEvent(const UnitEvent& event, UnitEmulator& unit) {
    switch (event.kind) {
        case UnitEvent::Kind::Break:
            unit.SetBeam(event.value, true);
            break;
        case UnitEvent::Kind::Release:
            unit.SetBeam(event.value, false);
            break;
        case UnitEvent::Kind::Toggle:
            unit.ToggleBeam(event.value);
            break;
        case UnitEvent::Kind::Button:
            unit.SetButton(static_cast<UnitEmulator::Button>(event.value), true);
            break;
        case UnitEvent::Kind::Volume:
            unit.TurnVolume(event.value);
            break;
    }
}

}  // namespace unit_emu
