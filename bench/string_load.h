// Threads that copy strings and allocate flat out, the load under which the
// locks of the real-time path are measured.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/pool.h"
#include "base/str.h"

// Strings copied, cut, joined and dropped, and blocks of mixed sizes taken
// and given back, until stopped. All threads share one buffer the size of a
// SIP request's head.
struct string_load {
    explicit string_load(int threads) {
        for (int i = 0; i < threads; i++)
            running.emplace_back([this] { loop(); });
    }
    ~string_load() {
        stop = true;
        for (auto& t : running)
            t.join();
    }
    string_load(const string_load&) = delete;
    string_load& operator=(const string_load&) = delete;

    void loop() {
        static const str message = str_repeat('x', 300);
        unsigned i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            str copy(message);
            str field = str_substr(copy, 49, 26);
            str joined = field + copy;
            void* block = pool_malloc(16 + (i++ * 37) % 1500);
            benchmark::DoNotOptimize(block);
            benchmark::DoNotOptimize(joined.buffer);
            pool_free(block);
        }
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> running;
};
