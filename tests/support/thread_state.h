// Waits on what another thread of the test program is doing, seen through
// /proc, so that tests wait for the event instead of sleeping.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// True once the thread sleeps in the kernel (state S: a futex, poll or timed
// wait). The thread stores its gettid() in tid when it starts. False when it
// ended or did not block within the limit, which is long enough for a loaded
// machine.
inline bool thread_is_blocked(const std::atomic<pid_t>& tid, int limit_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
        bool late = std::chrono::steady_clock::now() >= deadline;
        if (tid.load() == 0) {
            if (late) return false;
            continue;
        }
        std::ifstream in("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) return false;
        // "tid (name) S ...": the name may hold blanks and parentheses.
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
            return true;
        if (late) return false;
    }
}
