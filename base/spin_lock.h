// A lock for sections of a few stores (the rings of string handles, the
// pool's shared lists), kept in one word. Not recursive and not traced.
#pragma once

#include <atomic>
#include <cstdint>

struct spin_lock {
    std::atomic<uint32_t> word{0};
};

// The waiter's side: spins, then yields, then sleeps in short steps, so a
// holder that was preempted gets to run even when the waiter has the higher
// (real-time) priority.
void spin_lock_wait(spin_lock& lock);

inline void spin_lock_acquire(spin_lock& lock) {
    uint32_t expected = 0;
    if (!lock.word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed))
        spin_lock_wait(lock);
}

inline void spin_lock_release(spin_lock& lock) {
    lock.word.store(0, std::memory_order_release);
}
