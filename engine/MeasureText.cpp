/*
 * Converts between a 32-bit music time and measure:beat:clock text by way of the clocks in a beat
 * and in a measure. Both directions first correct the caller's meter, so neither can divide by
 * zero. In 4/4 a beat is 768 clocks and a measure 3072.
 */
#include "engine/MeasureText.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::uint64_t kWholeNote = 3072;

// A beat and a measure are at least one clock, whatever the meter says.
struct Meter {
    std::uint64_t beat;
    std::uint64_t measure;
};

Meter MeterOf(DWORD& dwBeatsPerMeasure, DWORD& dwBeatUnit) {
    if (dwBeatsPerMeasure == 0) dwBeatsPerMeasure = 1;
    if (dwBeatUnit == 0) dwBeatUnit = 1;
    std::uint64_t beat = kWholeNote / dwBeatUnit;
    // Multiplying before dividing loses less to rounding: 7 beats of unit 5 give 4300 clocks,
    // where seven rounded beats of 614 would give 4298.
    std::uint64_t measure = (dwBeatsPerMeasure * kWholeNote) / dwBeatUnit;
    return {beat ? beat : 1, measure ? measure : 1};
}

// A decimal number, saturating; false when none is there.
bool ReadNumber(const char*& p, std::uint64_t& value) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    value = 0;
    // Once the value saturates, further digits are still consumed, so the pointer ends up at the
    // separator.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value =
            value > (UINT32_MAX / 10) ? UINT32_MAX : value * 10 + static_cast<unsigned>(*p - '0');
    if (value > UINT32_MAX) value = UINT32_MAX;
    while (*p == ' ' || *p == '\t') ++p;
    return true;
}

}  // namespace

void ClocksToMBC(DWORD& dwBeatsPerMeasure, DWORD& dwBeatUnit, MUSIC_TIME mtTime, char* pszText,
                 bool fOffset) {
    if (!pszText) return;
    Meter m = MeterOf(dwBeatsPerMeasure, dwBeatUnit);
    // The time is read as unsigned, so -1 becomes 4294967295 clocks.
    std::uint64_t t = static_cast<DWORD>(mtTime);
    // In 4/4, time 5000 gives 1 measure, 2 beats and 392 clocks: "1:2:392", or "2:3:392" with
    // fOffset.
    std::uint64_t measures = t / m.measure, rest = t % m.measure;
    std::uint64_t beats = rest / m.beat, clocks = rest % m.beat;
    if (fOffset) {
        ++measures;
        ++beats;
    }
    std::snprintf(pszText, MAX_PATH, "%llu:%llu:%llu", static_cast<unsigned long long>(measures),
                  static_cast<unsigned long long>(beats), static_cast<unsigned long long>(clocks));
}

bool MBCToClocks(DWORD& dwBeatsPerMeasure, DWORD& dwBeatUnit, const char* pszText,
                 MUSIC_TIME* pmtTime, bool fOffset) {
    Meter m = MeterOf(dwBeatsPerMeasure, dwBeatUnit);
    std::uint64_t v[3] = {0, 0, 0};
    const char* p = pszText ? pszText : "";
    for (int i = 0; i < 3; ++i) {
        // Leaving the loop keeps the remaining numbers at 0, so "3" is measure 3 alone.
        if (!ReadNumber(p, v[i])) break;
        if (*p != ':') break;
        ++p;
    }
    if (fOffset) {
        // A 0 stays 0 instead of wrapping, so with fOffset "0:0:5" and "1:1:5" give the same time.
        if (v[0] >= 1) --v[0];
        if (v[1] >= 1) --v[1];
    }
    // Clocks wrap as the 32-bit music time does.
    std::uint64_t t = v[1] * m.beat + v[2] + v[0] * m.measure;
    if (pmtTime) *pmtTime = static_cast<MUSIC_TIME>(static_cast<DWORD>(t));
    return true;
}
