/*
 * Checks the key table of the live screen and the text frame drawn from a view. The table is
 * tested for clashes as a whole, then by sample lookups; the frame is searched for fragments, so
 * the rest of its layout may change.
 */
#include "tools/corvel/LiveScreen.h"

#include <gtest/gtest.h>

#include <set>

namespace corvel_tool {
namespace {

TEST(LiveKeys, EveryPositionHasOneKeyAndNoKeyTwoActions) {
    std::set<int> keys;
    std::set<std::pair<int, int>> beams;
    for (const LiveKey& k : LiveKeys()) {
        // insert reports false for a key already in the set.
        EXPECT_TRUE(keys.insert(k.key).second) << "key " << k.key << " twice";
        if (k.action == LiveAction::Beam) {
            EXPECT_TRUE(beams.insert({k.unit, k.beam}).second);
        }
    }
    EXPECT_EQ(beams.size(), 17u);  // 8 per unit and the shared beam 8
    ASSERT_NE(FindLiveKey('1'), nullptr);
    EXPECT_EQ(FindLiveKey('q')->unit, 1);
    EXPECT_EQ(FindLiveKey(' ')->beam, 8);
    EXPECT_EQ(FindLiveKey('#'), nullptr);
}

TEST(LiveScreen, ShowsHeldAndPlayingPositionsAndTheWarning) {
    LiveView v;
    v.program = "Demo";
    v.display[0] = "12";
    // Index 2 of unit 0 is drawn beside key 3, and index 0 of unit 1 beside q.
    v.positions[0][2] = {"Bell", true, false};
    v.positions[1][0] = {"Clap", false, true};
    v.captureRegistered = false;
    const std::string frame = DrawLiveView(v);
    EXPECT_NE(frame.find("[12]"), std::string::npos);
    EXPECT_NE(frame.find("3   *  Bell"), std::string::npos);
    EXPECT_NE(frame.find("q    > Clap"), std::string::npos);
    EXPECT_NE(frame.find("not registered"), std::string::npos);
}

}  // namespace
}  // namespace corvel_tool
