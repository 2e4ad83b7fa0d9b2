#pragma once
// What the audio thread reads as a whole (the bus graph, a bank's routing
// table): an immutable snapshot that the control half replaces with one atomic
// swap. The audio thread reports the generation it has read; a replaced
// snapshot is freed only once a later generation is reported, so the audio
// thread never reads one freed under it, takes no lock and frees nothing.
// T has a `std::uint64_t generation`, which publishing sets. The swap and the
// load are sequentially consistent, so that an owner can order them against a
// flag of its own (the mixer frees everything retired while no render runs).
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace music {

template <class T>
class TSnapshot {
public:
    // The first snapshot keeps the generation it has.
    explicit TSnapshot(std::unique_ptr<T> first = nullptr) : m_current(first.release()) {
        if (const T* p = m_current.load(std::memory_order_relaxed)) m_generation = p->generation;
    }
    ~TSnapshot() { ClearLocked(); }
    TSnapshot(const TSnapshot&) = delete;
    TSnapshot& operator=(const TSnapshot&) = delete;

    // Control half, under the owner's lock: next becomes the snapshot read, with
    // the next generation; the one it replaces waits in the retired list.
    void PublishLocked(std::unique_ptr<T> next) {
        next->generation = ++m_generation;
        const T* old = m_current.exchange(next.release(), std::memory_order_seq_cst);
        if (old) m_retired.emplace_back(old);
    }
    // The generation last published; what else the control half retires with a
    // publication (a dropped bus) is freed once this one has been reported.
    std::uint64_t GenerationLocked() const { return m_generation; }
    // Frees the replaced snapshots the audio thread has passed; all of them when
    // it reads none any more (bIdle).
    void ReclaimLocked(bool bIdle = false) {
        const std::uint64_t seen = Seen();
        std::erase_if(m_retired, [&](const std::unique_ptr<const T>& p) {
            return bIdle || p->generation < seen;
        });
    }
    // Frees everything; nothing may read any more.
    void ClearLocked() {
        delete m_current.exchange(nullptr, std::memory_order_acq_rel);
        m_retired.clear();
    }

    // Audio thread: the snapshot to read (null before the first), then the report
    // that it was read.
    const T* Load() const { return m_current.load(std::memory_order_seq_cst); }
    void ReportRead(const T& snapshot) const {
        m_seen.store(snapshot.generation, std::memory_order_release);
    }
    // Any thread: the generation the audio thread last reported.
    std::uint64_t Seen() const { return m_seen.load(std::memory_order_acquire); }

private:
    // Thread notes:
    //   m_current               atomic; swapped by the control half under the owner's
    //                           lock, read by the audio thread.
    //   m_seen                  atomic; written by the audio thread, read by any thread.
    //   m_generation, m_retired under the owner's lock.
    std::atomic<const T*> m_current;
    mutable std::atomic<std::uint64_t> m_seen{0};
    std::uint64_t m_generation = 0;
    std::vector<std::unique_ptr<const T>> m_retired;
};

}  // namespace music
