// The capture filter on the audio thread: with the filter made through the
// registry in a buffer's chain, rendering allocates nothing, frees nothing and
// takes one lock, the filter's own short append lock, once per block. This
// executable puts its own malloc family and pthread_mutex_lock in front of the
// C library's (the server's calls included) and counts what the rendering
// thread calls while it renders.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/music/sound/SoundEngine.h"
#include "tests/capture/PcmtapServer.h"
#include "tests/fixtures/DlsWriter.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVEL_COUNT_CALLS 0  // the sanitizers own the allocator
#else
#define CORVEL_COUNT_CALLS 1
#endif

namespace {
constinit thread_local bool t_watch = false;
std::atomic<long> g_allocs{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};
// The distinct mutexes the rendering thread locked.
constexpr int kMaxSeen = 8;
std::atomic<pthread_mutex_t*> g_seen[kMaxSeen];
std::atomic<int> g_seenCount{0};

[[gnu::noinline]] void Counted(std::atomic<long>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
    asm volatile("");
}

void SawMutex(pthread_mutex_t* m) {
    const int n = g_seenCount.load();
    for (int i = 0; i < n; ++i)
        if (g_seen[i].load() == m) return;
    if (n < kMaxSeen) {
        g_seen[n].store(m);
        g_seenCount.store(n + 1);
    }
}
}  // namespace

#if CORVEL_COUNT_CALLS
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t n) {
    if (t_watch) Counted(g_allocs);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    if (t_watch) Counted(g_allocs);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    if (t_watch) Counted(g_allocs);
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    if (t_watch) Counted(g_allocs);
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    if (t_watch) Counted(g_allocs);
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    if (t_watch) Counted(g_allocs);
    if (align < sizeof(void*) || (align & (align - 1))) return EINVAL;
    void* p = __libc_memalign(align, n);
    if (!p && n) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (t_watch && p) Counted(g_frees);
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    using Fn = int (*)(pthread_mutex_t*);
    static std::atomic<Fn> real{nullptr};
    Fn fn = real.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(fn, std::memory_order_release);
    }
    if (t_watch) {
        Counted(g_locks);
        SawMutex(m);
    }
    return fn(m);
}
}
#endif

using music::Frames;

constexpr os::ClockTicks Ms(double ms) {
    return static_cast<os::ClockTicks>(ms * 10'000);
}

TEST(RealTimeCapture, RenderingWithTheFilterTakesOnlyItsAppendLock) {
    if (!CORVEL_COUNT_CALLS) GTEST_SKIP() << "the sanitizers replace the allocator";
    capture_test::ScratchRegistry registry;
    ASSERT_EQ(registry.RegisterResult(), S_OK);
    ASSERT_TRUE(os::UseSimulatedClock(0));
    music::CSoundEngine engine;
    ASSERT_EQ(engine.Init({}), S_OK);
    fixtures::DlsInstrument sine;
    const std::string dls = registry.Dir() / "sine.dls";
    ASSERT_TRUE(fixtures::WriteDls(dls, {sine}));
    int font = -1;
    ASSERT_EQ(engine.Bank().LoadFile(dls, &font), S_OK);
    ASSERT_EQ(engine.Bank().Route(0, font), S_OK);

    // Made through the registry and typed as the engine's buffers make their effects.
    ComPtr<IPcmtap> tap = capture_test::CreateFilter(false);
    ASSERT_TRUE(tap);
    ComPtr<IMediaObjectInPlace> inPlace;
    ASSERT_EQ(tap.As(&inPlace), S_OK);
    const music::BusId bus = engine.CreateBus(false);
    engine.MapPChannels(0, 16, bus);
    ASSERT_EQ(engine.SetBusEffects(bus, {inPlace}), S_OK);
    ASSERT_EQ(tap->StartCapture(), S_OK);

    engine.StartStream(0);
    ASSERT_TRUE(engine.SendMidi(Ms(5), 0, 0x90, 69, 100));
    ASSERT_TRUE(engine.SendMidi(Ms(400), 0, 0x80, 69, 0));
    std::vector<float> block(2 * music::kBlockFrames);
    std::vector<SHORT> drained(10000);
    long blocks = 0, captured = 0;
    float peak = 0;
    while (engine.FramesRendered() < Frames(44100 / 2)) {
        t_watch = true;
        engine.Render(block.data(), music::kBlockFrames);
        t_watch = false;
        ++blocks;
        for (float v : block) peak = std::max(peak, std::fabs(v));
        // The recorder's side, off the audio thread.
        DWORD n = 0;
        tap->ReadSamples(drained.data(), 10000, &n);
        captured += n;
    }
    engine.StopStream();

    EXPECT_GT(peak, 0.01f);  // it did render sound through the filter
    EXPECT_EQ(captured, blocks * music::kBlockFrames * 2);
    EXPECT_EQ(g_allocs.load(), 0);
    EXPECT_EQ(g_frees.load(), 0);
    EXPECT_EQ(g_locks.load(), blocks);  // one append per block
    EXPECT_EQ(g_seenCount.load(), 1);   // and always the same lock
}
