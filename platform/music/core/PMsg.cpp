#include "platform/music/core/PMsg.h"

#include <algorithm>
#include <atomic>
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

// Messages of the common size (every kind here) are kept for reuse: a break
// sends dozens of them from the work loop and the engine's work frees them, and
// the allocator's own path for so many small blocks across threads costs more
// than the rest of a message's send. Each thread keeps the blocks it frees, up
// to kKeptPerThread; beyond that they go onto one shared stack, which a thread
// whose own blocks have run out takes whole. A block is never taken singly off
// the shared stack, so a push racing a take cannot see a block come back (no
// ABA). Under a sanitizer every block goes back to the allocator, so that a
// message used after its free is still caught.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKeepBlocks = false;
#else
constexpr bool kKeepBlocks = true;
#endif
constexpr std::size_t kBlockSize = kHeaderSpace + ((kMinMessageSize + 15) & ~std::size_t{15});
constexpr int kKeptPerThread = 256;

struct FreeBlock {
    FreeBlock* next;
};

// Thread notes: g_shared is the shared stack, any thread (push one, take all);
// a BlockCache belongs to its thread alone.
std::atomic<FreeBlock*> g_shared{nullptr};

void PushShared(FreeBlock* b) {
    b->next = g_shared.load(std::memory_order_relaxed);
    while (!g_shared.compare_exchange_weak(b->next, b, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
}

struct BlockCache {
    FreeBlock* head = nullptr;
    int count = 0;
    ~BlockCache() {  // a thread that ends leaves its blocks to the others
        while (FreeBlock* b = head) {
            head = b->next;
            PushShared(b);
        }
    }
    void* Take() {
        if (!head) {
            head = g_shared.exchange(nullptr, std::memory_order_acquire);
            count = 0;
            for (FreeBlock* b = head; b; b = b->next) ++count;
        }
        FreeBlock* b = head;
        if (b) {
            head = b->next;
            --count;
        }
        return b;
    }
    void Keep(void* mem) {
        auto* b = static_cast<FreeBlock*>(mem);
        if (count >= kKeptPerThread) {
            PushShared(b);
            return;
        }
        b->next = head;
        head = b;
        ++count;
    }
};
thread_local BlockCache t_blocks;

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
    const std::size_t bytes = kHeaderSpace + ((cb + 15) & ~15u);
    void* mem = kKeepBlocks && bytes == kBlockSize ? t_blocks.Take() : nullptr;
    if (!mem) mem = std::aligned_alloc(16, bytes);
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
    const std::uint32_t size = h->size;
    h->magic = 0;
    h->~PMsgHeader();
    if (kKeepBlocks && kHeaderSpace + ((size + 15) & ~15u) == kBlockSize)
        t_blocks.Keep(h);
    else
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
