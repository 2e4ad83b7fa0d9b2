#pragma once
// A fixed ring for one producer thread and one consumer thread: the way plain
// commands reach the audio thread and come back. Capacity is fixed at
// construction, so neither side ever allocates.
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace music {

template <class T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "ring entries are plain data");

public:
    // Holds capacity - 1 entries; capacity is rounded up to a power of two.
    explicit SpscRing(std::size_t capacity) {
        std::size_t n = 2;
        while (n < capacity) n <<= 1;
        m_mask = n - 1;
        m_items = std::make_unique<T[]>(n);
    }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer thread only. False when full: the entry is not queued.
    bool Push(const T& item) {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t next = (head + 1) & m_mask;
        if (next == m_tail.load(std::memory_order_acquire)) return false;
        m_items[head] = item;
        m_head.store(next, std::memory_order_release);
        return true;
    }

    // Consumer thread only.
    bool Pop(T* out) {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire)) return false;
        *out = m_items[tail];
        m_tail.store((tail + 1) & m_mask, std::memory_order_release);
        return true;
    }

    bool Empty() const {
        return m_tail.load(std::memory_order_acquire) == m_head.load(std::memory_order_acquire);
    }

private:
    std::unique_ptr<T[]> m_items;
    std::size_t m_mask = 0;
    // Thread notes:
    //   m_items, m_mask   fixed at construction; a slot belongs to the producer
    //                     until m_head passes it, then to the consumer.
    //   m_head            atomic; written by the producer, read by both.
    //   m_tail            atomic; written by the consumer, read by both.
    alignas(64) std::atomic<std::size_t> m_head{0};
    alignas(64) std::atomic<std::size_t> m_tail{0};
};

}  // namespace music
