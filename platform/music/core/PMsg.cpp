#include "platform/music/core/PMsg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/music/core/AudioPath.h"
#include "platform/music/core/PlayState.h"
#include "platform/music/core/ToolGraph.h"

namespace music {
namespace {

constexpr std::uint32_t kMagic = 0x4D534731;  // "MSG1"
constexpr ULONG kMinMessageSize = static_cast<ULONG>(
    std::max({sizeof(DMUS_NOTE_PMSG), sizeof(DMUS_MIDI_PMSG), sizeof(DMUS_PATCH_PMSG),
              sizeof(DMUS_TEMPO_PMSG), sizeof(DMUS_TIMESIG_PMSG), sizeof(DMUS_CURVE_PMSG),
              sizeof(DMUS_WAVE_PMSG)}));
constexpr std::size_t kHeaderSpace = (sizeof(PMsgHeader) + 15) & ~std::size_t{15};

void AddRefs(DMUS_PMSG* msg) {
    if (msg->pTool) msg->pTool->AddRef();
    if (msg->pGraph) msg->pGraph->AddRef();
    if (msg->punkUser) msg->punkUser->AddRef();
}

void ReleaseRefs(DMUS_PMSG* msg) {
    if (msg->pTool) msg->pTool->Release();
    if (msg->pGraph) msg->pGraph->Release();
    if (msg->punkUser) msg->punkUser->Release();
    msg->pTool = nullptr;
    msg->pGraph = nullptr;
    msg->punkUser = nullptr;
}

}  // namespace

DMUS_PMSG* AllocMessage(CPerformance* perf, ULONG cb) {
    if (cb == 0 || cb > 1u << 20) return nullptr;
    // Callers ask for the sizes of 32-bit builds (64 bytes for a MIDI or patch
    // message); every message is at least as large as the largest kind here.
    cb = std::max<ULONG>(cb, kMinMessageSize);
    void* mem = std::aligned_alloc(16, kHeaderSpace + ((cb + 15) & ~15u));
    if (!mem) return nullptr;
    std::memset(mem, 0, kHeaderSpace + cb);
    auto* h = new (mem) PMsgHeader();
    h->magic = kMagic;
    h->size = cb;
    h->perf = perf;
    auto* msg = reinterpret_cast<DMUS_PMSG*>(static_cast<char*>(mem) + kHeaderSpace);
    msg->dwSize = cb;
    return msg;
}

PMsgHeader* HeaderOf(DMUS_PMSG* msg) {
    if (!msg) return nullptr;
    auto* h = reinterpret_cast<PMsgHeader*>(reinterpret_cast<char*>(msg) - kHeaderSpace);
    return h->magic == kMagic ? h : nullptr;
}

void FreeMessage(DMUS_PMSG* msg) {
    PMsgHeader* h = HeaderOf(msg);
    if (!h) return;
    ReleaseRefs(msg);
    h->magic = 0;
    h->~PMsgHeader();
    std::free(h);
}

DMUS_PMSG* CloneMessage(DMUS_PMSG* msg) {
    PMsgHeader* h = HeaderOf(msg);
    if (!h) return nullptr;
    DMUS_PMSG* copy = AllocMessage(h->perf, h->size);
    if (!copy) return nullptr;
    std::memcpy(copy, msg, h->size);
    AddRefs(copy);
    PMsgHeader* ch = HeaderOf(copy);
    for (int i = 0; i < kStageCount; ++i) ch->chain[i] = h->chain[i];
    ch->chainSet = h->chainSet;
    ch->path = h->path;
    ch->stateId = h->stateId;
    ch->state = h->state;
    ch->generation = h->generation;
    ch->order = h->order;
    ch->releaseOrder = h->releaseOrder;
    return copy;
}

}  // namespace music
