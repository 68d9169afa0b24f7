// The waiting side of the spin lock.
#include "base/spin_lock.h"

#include <sched.h>
#include <time.h>

namespace {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void spin_lock_wait(spin_lock& lock) {
    for (int round = 0;; round++) {
        if (lock.word.load(std::memory_order_relaxed) == 0) {
            uint32_t expected = 0;
            if (lock.word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                return;
        }
        if (round < 200) {
            cpu_pause();
        } else if (round < 220) {
            sched_yield();
        } else {
            timespec pause{0, 20000};
            nanosleep(&pause, nullptr);
        }
    }
}
