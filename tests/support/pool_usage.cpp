// The pool's blocks in use, per size class and large.
#include "support/pool_usage.h"

#include <algorithm>
#include <cstdlib>

#include "base/mutex.h"
#include "base/pool.h"
#include "base/str.h"

pool_usage measure_pool_usage() {
    pool_flush_thread_cache();
    pool_usage usage;
    for (int k = 0; k < pool_class_count; k++) {
        // The walk must not allocate from the pool it walks: its scratch
        // space comes from the C heap, taken before the lock.
        long limit = size_classes[k].blocks.load() + 1;
        auto** free_blocks =
            static_cast<const pool_block**>(malloc(sizeof(pool_block*) * size_t(limit)));
        long blocks, found = 0;
        bool bad_block = false;
        mutex_lock(str_mutex, "measure_pool_usage", 1);
        blocks = size_classes[k].blocks.load();
        // The free list, then every chain of free batches. A block released
        // twice may close a loop: the walk stops at the class's block count.
        auto walk = [&](const pool_block* list) {
            for (const pool_block* b = list; b && found < limit; b = b->free_next) {
                free_blocks[found++] = b;
                if (b->owner || b->capacity != size_classes[k].capacity) bad_block = true;
            }
        };
        walk(size_classes[k].free_list);
        for (const free_batch_stack& stack : free_batches[k])
            for (pool_block* chain = stack.first; chain && found < limit;
                 chain = batch_of(chain)->next)
                walk(chain);
        mutex_unlock(str_mutex, "measure_pool_usage", 2);
        std::sort(free_blocks, free_blocks + found);
        bool twice = std::adjacent_find(free_blocks, free_blocks + found) != free_blocks + found;
        free(free_blocks);
        if (twice || found > blocks) usage.twice = k;
        if (bad_block) usage.still_owned = k;
        usage.in_use[size_t(k)] = blocks - found;
    }
    usage.in_use[pool_class_count] = long(other_count.load());
    return usage;
}
