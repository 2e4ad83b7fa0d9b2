#pragma once
// Message memory. Every message the performance hands out carries a hidden
// header in front of it: which performance made it, which graphs it passes
// (segment, audio path, performance) and which segment state sent it.
#include <cstdint>

#include "platform/com/ComPtr.h"
#include "platform/music/DMusicPerformance.h"

namespace music {

class CPerformance;
class CToolGraph;
class CAudioPath;
class CPlayState;

enum GraphStage : int { kStageSegment = 0, kStagePath = 1, kStagePerformance = 2, kStageCount = 3 };

struct alignas(16) PMsgHeader {
    std::uint32_t magic = 0;
    std::uint32_t size = 0;
    CPerformance* perf = nullptr;
    ComPtr<CToolGraph> chain[kStageCount];
    bool chainSet = false;
    ComPtr<CAudioPath>
        path;  // the path whose channels the message is on; null: performance channels
    std::uint64_t stateId = 0;     // 0: not from a segment state
    ComPtr<CPlayState> state;      // the state that sent it, if any
    std::uint32_t generation = 0;  // the state's playing it came from
    bool sent = false;             // in the performance's hands
    bool routed = false;           // has been sent once (tools may send it again)
    std::uint32_t hops = 0;        // tool calls so far: a message sent round for ever is lost
    // Where the event stands in its file (0: not from one), and a note's release:
    // the performance keeps that order among events of one time.
    std::uint32_t order = 0, releaseOrder = 0;
};

DMUS_PMSG* AllocMessage(CPerformance* perf, ULONG cb);
// Null for memory the engine did not hand out.
PMsgHeader* HeaderOf(DMUS_PMSG* msg);
// Releases pTool, pGraph and punkUser with the memory.
void FreeMessage(DMUS_PMSG* msg);
DMUS_PMSG* CloneMessage(DMUS_PMSG* msg);

}  // namespace music
