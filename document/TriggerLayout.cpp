/*
 * Converts a trigger position between the two layouts by table lookup, through one shared routine
 * that puts a default in place of anything out of range or unlisted.
 */
#include "document/TriggerLayout.h"

namespace {

struct Pos {
    signed char unit, beam;
};

constexpr Pos kNone{-1, -1};

// [K3 unit][K3 trigger] -> K2 position.
constexpr Pos kK3ToK2[3][9] = {
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 6}, {0, 7}, {0, 8}, kNone, kNone},
    {{0, 4}, {0, 5}, {1, 0}, {1, 1}, {1, 6}, {1, 7}, kNone, kNone, kNone},
    {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, kNone, kNone, kNone},
};

// [K2 unit][K2 trigger] -> K3 position.
constexpr Pos kK2ToK3[2][9] = {
    {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {0, 4}, {0, 5}, {0, 6}},
    {{1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 4}, {1, 5}, kNone},
};

// The tables come in flat, nine entries a unit: K3 (1, 2) reads entry 11 and gives K2 (1, 0).
// Either output pointer may be null.
void Map(const Pos* table, int units, int nUnit, int nBeam, Pos dflt, int* pu, int* pb) {
    Pos p = kNone;
    if (nUnit >= 0 && nUnit < units && nBeam >= 0 && nBeam < 9) p = table[nUnit * 9 + nBeam];
    if (p.unit < 0) p = dflt;
    if (pu) *pu = p.unit;
    if (pb) *pb = p.beam;
}

}  // namespace

// Not reversible everywhere: K3 (1, 4) and (2, 4) both give K2 (1, 6), which maps back to (1, 4).
void K3ToK2(int nUnit, int nBeam, int* pnK2Unit, int* pnK2Beam) {
    Map(&kK3ToK2[0][0], 3, nUnit, nBeam, Pos{1, 8}, pnK2Unit, pnK2Beam);
}

void K2ToK3(int nUnit, int nBeam, int* pnK3Unit, int* pnK3Beam) {
    Map(&kK2ToK3[0][0], 2, nUnit, nBeam, Pos{2, 8}, pnK3Unit, pnK3Beam);
}
