/*
 * Checks the two functions that translate trigger positions between the K2 layout, with 2 units of
 * 9, and the K3 layout, with 3 units of 9. Full tables pin each direction, and a round trip ties
 * them together.
 */
#include <gtest/gtest.h>

#include "document/TriggerLayout.h"

namespace {

struct Pos {
    int unit, beam;
    bool operator==(const Pos&) const = default;
};

Pos ToK2(int u, int t) {
    Pos p{};
    K3ToK2(u, t, &p.unit, &p.beam);
    return p;
}

Pos ToK3(int u, int t) {
    Pos p{};
    K2ToK3(u, t, &p.unit, &p.beam);
    return p;
}

TEST(TriggerLayout, K3ToK2Table) {
    // Rows are units and columns are triggers; each entry is the K2 position as unit and trigger.
    const Pos expected[3][9] = {
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 6}, {0, 7}, {0, 8}, {1, 8}, {1, 8}},
        {{0, 4}, {0, 5}, {1, 0}, {1, 1}, {1, 6}, {1, 7}, {1, 8}, {1, 8}, {1, 8}},
        {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 8}, {1, 8}},
    };
    for (int u = 0; u < 3; ++u)
        for (int t = 0; t < 9; ++t) EXPECT_EQ(ToK2(u, t), expected[u][t]) << u << "," << t;
    // Positions outside the table fall back to (1,8), the last K2 trigger.
    EXPECT_EQ(ToK2(-1, 0), (Pos{1, 8}));
    EXPECT_EQ(ToK2(3, 0), (Pos{1, 8}));
    EXPECT_EQ(ToK2(0, 9), (Pos{1, 8}));
}

TEST(TriggerLayout, K2ToK3Table) {
    const Pos expected[2][9] = {
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {0, 4}, {0, 5}, {0, 6}},
        {{1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {1, 4}, {1, 5}, {2, 8}},
    };
    for (int u = 0; u < 2; ++u)
        for (int t = 0; t < 9; ++t) EXPECT_EQ(ToK3(u, t), expected[u][t]) << u << "," << t;
    EXPECT_EQ(ToK3(2, 0), (Pos{2, 8}));
}

TEST(TriggerLayout, EveryK2TriggerComesBackThroughK3) {
    for (int u = 0; u < 2; ++u) {
        for (int t = 0; t < 9; ++t) {
            Pos k3 = ToK3(u, t);
            // Holds in this direction only, since 27 K3 positions share 18 K2 ones: (1,4) and
            // (2,4) both give (1,6).
            EXPECT_EQ(ToK2(k3.unit, k3.beam), (Pos{u, t})) << u << "," << t;
        }
    }
}

}  // namespace
