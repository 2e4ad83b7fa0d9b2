#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/music/core/PMsg.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kReused = false;  // every block goes back to the sanitizer's allocator
#else
constexpr bool kReused = true;
#endif

// Fills a message's body as a sender would, so that a reuse shows if it is not cleared.
void Scribble(DMUS_PMSG* msg) {
    auto* midi = static_cast<DMUS_MIDI_PMSG*>(msg);
    midi->dwType = DMUS_PMSGT_MIDI;
    midi->dwPChannel = 77;
    midi->bStatus = 0xB0;
    midi->rtTime = 12345;
}

void ExpectClean(DMUS_PMSG* msg, ULONG size) {
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(music::HeaderOf(msg), nullptr);
    EXPECT_EQ(msg->dwType, 0u);
    EXPECT_EQ(msg->dwPChannel, 0u);
    EXPECT_EQ(msg->rtTime, 0);
    EXPECT_EQ(msg->pTool, nullptr);
    EXPECT_GE(msg->dwSize, size);
}

// The work loop sends, the engine's work frees: the blocks freed on the engine's
// thread come back to the sender, cleared, and a thread that ends leaves its
// blocks to the others.
TEST(MessageMemoryTest, MessagesFreedOnAnotherThreadComeBackCleared) {
    constexpr int kCount = 1000;  // more than a thread keeps for itself
    std::vector<DMUS_PMSG*> sent;
    std::set<void*> blocks;
    for (int i = 0; i < kCount; ++i) {
        DMUS_PMSG* m = music::AllocMessage(nullptr, sizeof(DMUS_MIDI_PMSG));
        ASSERT_NE(m, nullptr);
        Scribble(m);
        sent.push_back(m);
        blocks.insert(m);
    }
    std::thread engine([&] {
        for (DMUS_PMSG* m : sent) music::FreeMessage(m);
    });
    engine.join();
    int reused = 0;
    std::vector<DMUS_PMSG*> again;
    for (int i = 0; i < kCount; ++i) {
        // Every kind the engine sends shares the blocks.
        const ULONG size = i % 2 ? sizeof(DMUS_PATCH_PMSG) : sizeof(DMUS_NOTE_PMSG);
        DMUS_PMSG* m = music::AllocMessage(nullptr, size);
        ExpectClean(m, size);
        reused += blocks.count(m) != 0;
        again.push_back(m);
    }
    EXPECT_EQ(reused, kReused ? kCount : reused) << "each block freed, used again";
    for (DMUS_PMSG* m : again) music::FreeMessage(m);

    // A message larger than every kind is the allocator's, and still a message.
    DMUS_PMSG* big = music::AllocMessage(nullptr, 4096);
    ExpectClean(big, 4096);
    EXPECT_EQ(blocks.count(big), 0u);
    music::FreeMessage(big);
}

}  // namespace
