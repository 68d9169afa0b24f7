// Allocation and release through the pool beside the C library's heap, on
// 1 to 8 threads at once, with the threads started and the locks live as in
// the running daemon.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "base/mutex.h"
#include "base/pool.h"

namespace {

const bool threads_started = (single_threaded = false, true);

// One block taken and given back, over and over.
template <void* (*take)(size_t), void (*give)(void*)>
void alloc_free(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void* p = take(size);
        benchmark::DoNotOptimize(p);
        give(p);
    }
    state.SetItemsProcessed(state.iterations());
}
void pool_alloc_free(benchmark::State& state) {
    alloc_free<pool_malloc, pool_free>(state);
}
void malloc_free(benchmark::State& state) {
    alloc_free<malloc, free>(state);
}
BENCHMARK(pool_alloc_free)
    ->Arg(24)
    ->Arg(200)
    ->Arg(1500)
    ->Arg(6000)
    ->ThreadRange(1, 8)
    ->UseRealTime();
BENCHMARK(malloc_free)->Arg(24)->Arg(200)->Arg(1500)->Arg(6000)->ThreadRange(1, 8)->UseRealTime();

// 1000 blocks of mixed sizes live at once, then all released.
template <void* (*take)(size_t), void (*give)(void*)>
void many_live(benchmark::State& state) {
    std::vector<void*> live(1000);
    for (auto _ : state) {
        for (size_t i = 0; i < live.size(); i++)
            live[i] = take(16 + (i * 37) % 1000);
        for (void* p : live)
            give(p);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(live.size()));
}
void pool_many_live(benchmark::State& state) {
    many_live<pool_malloc, pool_free>(state);
}
void malloc_many_live(benchmark::State& state) {
    many_live<malloc, free>(state);
}
BENCHMARK(pool_many_live)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(malloc_many_live)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
