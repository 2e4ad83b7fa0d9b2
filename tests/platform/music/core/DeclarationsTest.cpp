// Values callers and files rely on.
#include <gtest/gtest.h>

#include "platform/music/DMusicPerformance.h"
#include "platform/music/core/AudioPath.h"

namespace {

// Pins numeric values, a structure size and a GUID that must not drift, because callers and files
// carry them as raw numbers.
TEST(DeclarationsTest, FlagsAndCodesHaveThePlatformValues) {
    // The tempo tests pass 0x8280 to Play as a plain number and rely on this sum.
    EXPECT_EQ(DMUS_SEGF_SECONDARY | DMUS_SEGF_CONTROL | DMUS_SEGF_NOINVALIDATE, 0x8280u);
    EXPECT_EQ(DMUS_PMSGF_MUSICTIME | DMUS_PMSGF_TOOL_IMMEDIATE, 6u);
    EXPECT_EQ(DMUS_PMSGF_TOOL_QUEUE, 8u);
    EXPECT_EQ(static_cast<std::uint32_t>(DMUS_S_REQUEUE), 0x08781200u);
    EXPECT_EQ(static_cast<std::uint32_t>(DMUS_S_FREE), 0x08781201u);
    EXPECT_EQ(DMUS_PATH_BUFFER_DMO, 0x6100u);
    EXPECT_EQ(DMUS_PCHANNEL_ALL, 0xFFFFFFFBu);
    EXPECT_EQ(sizeof(DMUS_AUDIOPARAMS), 40u);
    EXPECT_EQ(com::FormatGuid(GUID_TempoParam), "{d2ac28a5-b39b-11d1-8704-00600893b1bd}");
}

}  // namespace
