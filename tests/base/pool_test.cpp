// The memory pool: size classes, refills in batches, large blocks and their
// counters, the allocation operators, impossible sizes and many threads.
#include "base/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "base/memory_stats.h"
#include "base/mutex.h"
#include "base/str.h"
#include "support/hex.h"
#include "support/pool_usage.h"

namespace {
namespace base_pool {

// Holds str_mutex for a scope, so a test can compare counters and free lists before and after a
// call without another thread changing them in between. The destructor unlocks on every way out of
// the scope.
struct pool_lock {
    pool_lock() { mutex_lock(str_mutex, "pool_test", 1); }
    ~pool_lock() { mutex_unlock(str_mutex, "pool_test", 2); }
};

TEST(pool, size_classes) {
    // Each capacity is 2^(k+6) - 32, so a block with its 32-byte header fills a power of two:
    // class 1 is 96 + 32 = 128 bytes.
    const int capacities[21] = {32,      96,      224,     480,     992,      2016,     4064,
                                8160,    16352,   32736,   65504,   131040,   262112,   524256,
                                1048544, 2097120, 4194272, 8388576, 16777184, 33554400, 67108832};
    for (int k = 0; k < 21; k++) {
        EXPECT_EQ(size_class_capacity(k), capacities[k]) << k;
        EXPECT_EQ(size_class_of(capacities[k]), k) << k;
        // One byte over a capacity moves to the next class. For k = 20 that gives 21, one past the
        // last class, which stands for a large block.
        EXPECT_EQ(size_class_of(int64_t(capacities[k]) + 1), k + 1) << k;
    }
    struct {
        int64_t size;
        int index;
    } cases[] = {{0, 0}, {1, 0}, {33, 1}, {67108833, 21}, {int64_t(1) << 40, 21}, {-5, 0}};
    for (auto& c : cases)
        EXPECT_EQ(size_class_of(c.size), c.index) << c.size;
}

TEST(pool, large_blocks_come_from_the_heap_and_go_back) {
    pool_lock lock;
    // The counters cover the whole process and earlier tests have moved them, so only differences
    // from these starting values are compared.
    uint32_t others = other_count, bytes = pool_bytes;
    uint64_t obtained = heap_bytes_obtained, returned = heap_bytes_returned;
    // The size is one byte above the largest class capacity, 67108832, so this is the smallest
    // request that bypasses the classes.
    pool_block* b = get_cstring_static(67108833, nullptr);
    EXPECT_EQ(b->capacity, 67108864);
    EXPECT_EQ(other_count, others + 1);
    EXPECT_EQ(pool_bytes, bytes + 67108864);
    // The heap counters include the 32-byte header, whereas pool_bytes counts capacity alone.
    EXPECT_EQ(heap_bytes_obtained, obtained + 67108864 + 32);
    release_cstring(b);
    EXPECT_EQ(other_count, others);
    EXPECT_EQ(heap_bytes_returned, returned + 67108864 + 32);
    EXPECT_EQ(pool_bytes, bytes + 67108864);  // nothing subtracts

    // A size of zero still yields a usable block of the smallest class. Its flags are 0, unlike
    // blocks from operator new, which carry pool_block_object.
    pool_block* small = get_cstring_static(0, nullptr);
    EXPECT_EQ(small->capacity, 32);
    EXPECT_EQ(small->flags, 0u);
    release_cstring(small);
}

#if KORVANE_POOL

// Walks the list link by link, so the caller must hold the lock for the count to mean anything.
int free_blocks(int k) {
    int n = 0;
    for (pool_block* b = size_classes[k].free_list; b; b = b->free_next)
        n++;
    return n;
}

TEST(pool, empty_class_refills_with_one_batch_of_8_kib) {
    // A batch is 8192 / (capacity + 32) blocks: 8192 / 64 = 128 for class 0, down to a single
    // block of 8160 + 32 for class 7.
    const int batches[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    for (int k = 0; k < 8; k++) {
        // Declared before the lock, so it is destroyed after the lock is released.
        std::vector<pool_block*> taken;
        pool_lock lock;
        // Room for every block of the class, in a vector of a larger class.
        taken.reserve(size_t(std::max(size_classes[k].blocks + 2, 8192)));
        // Emptying the free list forces the next request to refill. The reserved room matters
        // here: a vector growing during the loop could take blocks from the class being drained
        // and upset the counts.
        while (size_classes[k].free_list)
            taken.push_back(get_cstring_static(size_classes[k].capacity, nullptr));
        int blocks = size_classes[k].blocks;
        uint32_t bytes = pool_bytes;
        uint64_t obtained = heap_bytes_obtained;

        str owner_handle;
        // Asks for the smallest size that belongs to class k, one byte more than the previous
        // capacity: 97 bytes for class 2, which must come back as 224.
        pool_block* b =
            get_cstring_static(1 + (k ? size_classes[k - 1].capacity : 0), &owner_handle);
        taken.push_back(b);
        EXPECT_EQ(b->capacity, size_classes[k].capacity) << k;
        EXPECT_EQ(b->owner, &owner_handle) << k;
        EXPECT_EQ(size_classes[k].blocks, blocks + batches[k]) << k;
        // One block of the new batch has been handed out and the rest are free: 127 for class 0,
        // none for class 7.
        EXPECT_EQ(free_blocks(k), batches[k] - 1) << k;
        // For class 0, pool_bytes grows by 128 * 32 = 4096 while the heap counter grows by the
        // full 8192, headers included.
        EXPECT_EQ(pool_bytes, bytes + uint32_t(batches[k] * size_classes[k].capacity)) << k;
        EXPECT_EQ(heap_bytes_obtained, obtained + 8192) << k;

        // Released blocks go back on the free list, owner cleared, never to the heap.
        for (pool_block* t : taken)
            release_cstring(t);
        // The list is last in, first out, so the block released last is at its head.
        EXPECT_EQ(size_classes[k].free_list, taken.back()) << k;
        EXPECT_EQ(taken.back()->owner, nullptr) << k;
        EXPECT_EQ(size_classes[k].blocks, blocks + batches[k]) << k;
    }
}

// The block header 32 bytes before an object's address.
[[gnu::noinline]] pool_block* header_of(void* p) {
    return reinterpret_cast<pool_block*>(reinterpret_cast<uintptr_t>(p) - sizeof(pool_block));
}

TEST(pool, allocation_operators_use_the_pool) {
    // A char array has no element count stored in front of it, so p is exactly the address
    // operator new[] returned and the header lies directly before it. 40 bytes exceed the 32 of
    // class 0, hence capacity 96.
    char* p = new char[40];
    pool_block* b = header_of(p);
    EXPECT_EQ(b->capacity, 96);
    EXPECT_EQ(b->flags, pool_block_object);
    EXPECT_EQ(b->owner, nullptr);
    delete[] p;
    // Only the address of b is compared. The block is already free, and nothing may allocate from
    // class 1 between the delete and this check.
    EXPECT_EQ(size_classes[1].free_list, b);

    int* q = new int(7);
    EXPECT_EQ(header_of(q)->capacity, 32);
    delete q;
    operator delete(nullptr);
}

// Sizes that no block can describe fail as operator new fails, never with a
// wrapped size or a null block.
TEST(pool, impossible_sizes_fail_like_operator_new) {
    // Each size breaks a different shortcut: 1 << 62 cut to 32 bits is 0, 3 << 30 and 0x80000000
    // turn negative as a 32-bit int, and SIZE_MAX plus a 32-byte header wraps round to 31.
    const size_t sizes[] = {size_t(1) << 62, size_t(3) << 30, size_t(0x80000000), SIZE_MAX};
    for (size_t size : sizes) {
        // The operators are called directly, not through new expressions, which a compiler may
        // leave out. The surrounding delete gives the block back should the call return after all.
        EXPECT_THROW(operator delete(operator new(size)), std::bad_alloc) << size;
        EXPECT_THROW(operator delete[](operator new[](size)), std::bad_alloc) << size;
        EXPECT_EQ(operator new(size, std::nothrow), nullptr) << size;
        EXPECT_EQ(operator new[](size, std::nothrow), nullptr) << size;
    }
    // The lock is free again afterwards.
    std::thread([] { delete new int(1); }).join();
}

#endif

TEST(pool, many_threads_allocate_and_free) {
    // Changed only while no other thread of this test runs: cleared before the first one starts
    // and set again after the last join.
    single_threaded = false;
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the main thread reads them after the joins, so
    // plain ints are enough.
    std::vector<int> corrupt(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> live;
            std::vector<size_t> sizes;
            // Blocks are added only while fewer than 64 are live, so neither vector grows inside
            // the loop.
            live.reserve(64);
            sizes.reserve(64);
            // A fixed seed per thread repeats the same choices on every run, though the
            // interleaving of the threads still varies. Unsigned arithmetic wraps without
            // undefined behaviour.
            unsigned seed = 12345u + unsigned(t);
            for (int i = 0; i < 20000; i++) {
                seed = seed * 1103515245u + 12345u;
                // Two draws in three allocate until 64 blocks are live, then every step frees one.
                // A draw to free with nothing live does nothing.
                if (live.size() < 64 && (seed >> 16) % 3 != 0) {
                    size_t n = 1 + (seed >> 8) % 3000;
                    unsigned char* p = new unsigned char[n];
                    // The fill byte depends on thread and size, so a write by another owner tends
                    // to show: thread 1 with 300 bytes uses 331 mod 256 = 75.
                    std::fill(p, p + n, (unsigned char)(t * 31 + n));
                    live.push_back(p);
                    sizes.push_back(n);
                } else if (!live.empty()) {
                    size_t j = (seed >> 4) % live.size();
                    unsigned char* p = live[j];
                    size_t n = sizes[j];
                    for (size_t k = 0; k < n; k++)
                        if (p[k] != (unsigned char)(t * 31 + n)) {
                            corrupt[t]++;
                            break;
                        }
                    delete[] p;
                    // Fills the gap with the last entry. Both vectors must change in the same way,
                    // since a block and its size share an index.
                    live[j] = live.back();
                    sizes[j] = sizes.back();
                    live.pop_back();
                    sizes.pop_back();
                }
            }
            for (unsigned char* p : live)
                delete[] p;
        });
    for (auto& t : threads)
        t.join();
    single_threaded = true;
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(corrupt[t], 0) << t;
}

// Threads take and give back blocks of every kind at once, half of them
// given back by another thread than the one that took them (through a locked
// queue, as messages pass between the halves). Afterwards the counters add up
// exactly: every block taken is free again, once; bytes taken from the C heap
// less bytes given back are what the classes hold; the statistics line adds
// up; no bytes were overwritten on the way.
TEST(pool, totals_are_exact_after_many_threads) {
    const size_t sizes[] = {1, 24, 33, 100, 300, 1000, 3000, 6000, 9000, 40000};
    const int thread_count = 8, steps = 3000, large_each = 2;
    // Kept outside the sizes table: it is one byte above the largest class, and its block comes
    // back with large_capacity bytes.
    const int64_t large_size = 67108833, large_capacity = 67108864;
    std::atomic<int> corrupt{0};
    std::mutex queue_lock;
    std::vector<std::pair<unsigned char*, size_t>> queue;
    // Room for every block all threads could push, so the queue does not reallocate during the
    // run. It is reserved before the counters are read, which keeps its storage out of the
    // differences.
    queue.reserve(size_t(thread_count * steps));
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    int blocks_before[pool_class_count];
    for (int k = 0; k < pool_class_count; k++)
        blocks_before[k] = size_classes[k].blocks;
    uint64_t obtained = heap_bytes_obtained, returned = heap_bytes_returned;
    uint32_t bytes = pool_bytes;
    pool_usage before = measure_pool_usage();

    // Any thread can check a block, because the expected bytes follow from size and position
    // alone: for n = 100, byte 0 is 3100 mod 256 = 28. Every 97th byte is tested, to keep large
    // blocks cheap.
    auto check_and_free = [&](unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; i += 97)
            if (p[i] != (unsigned char)(n * 31 + i)) {
                corrupt++;
                break;
            }
        // The parity of n records how the block was taken, so it must match the choice made at
        // allocation: odd sizes use new[] and delete[], even ones pool_malloc and pool_free.
        if (n % 2)
            delete[] p;
        else
            pool_free(p);
    };
    single_threaded = false;
    for (int t = 0; t < thread_count; t++)
        threads.emplace_back([&, t] {
            std::vector<std::pair<unsigned char*, size_t>> live;
            live.reserve(64);
            unsigned seed = 99u + unsigned(t);
            for (int i = 0; i < steps; i++) {
                seed = seed * 1103515245u + 12345u;
                // Adding t % 2 makes both allocators see every table entry: 24 stays even in
                // thread 0 and becomes 25 in thread 1.
                size_t n = sizes[(seed >> 8) % (sizeof sizes / sizeof sizes[0])] + t % 2;
                auto* p = n % 2 ? new unsigned char[n] : static_cast<unsigned char*>(pool_malloc(n));
                for (size_t j = 0; j < n; j += 97)
                    p[j] = (unsigned char)(n * 31 + j);
                if ((seed >> 4) % 2) {
                    std::lock_guard<std::mutex> lock(queue_lock);
                    queue.emplace_back(p, n);
                } else {
                    live.emplace_back(p, n);
                }
                // Frees the oldest block once 41 are live, so the 64 reserved places suffice.
                if (live.size() > 40) {
                    check_and_free(live.front().first, live.front().second);
                    live.erase(live.begin());
                }
                std::pair<unsigned char*, size_t> passed{nullptr, 0};
                {
                    // The block is removed under the queue lock but checked and freed after it is
                    // released, so the queue lock is not held during the call into the pool. A
                    // null first means nothing was taken.
                    std::lock_guard<std::mutex> lock(queue_lock);
                    if (!queue.empty() && (seed >> 12) % 2) {
                        passed = queue.back();
                        queue.pop_back();
                    }
                }
                if (passed.first) check_and_free(passed.first, passed.second);
            }
            for (int i = 0; i < large_each; i++)
                pool_free(pool_malloc(size_t(large_size)));
            for (auto& [p, n] : live)
                check_and_free(p, n);
        });
    for (auto& t : threads)
        t.join();
    single_threaded = true;
    // Blocks still queued when the threads ended are freed here. All threads are joined, so the
    // queue needs no lock.
    for (auto& [p, n] : queue)
        check_and_free(p, n);
    // Clearing keeps the vector's storage, so that block counts as in use in both measurements.
    queue.clear();
    threads.clear();

    EXPECT_EQ(corrupt, 0);
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(after.twice, -1);
    EXPECT_EQ(after.still_owned, -1);
    uint64_t class_bytes = 0, class_capacity = 0;
    for (int k = 0; k < pool_class_count; k++) {
        // Blocks a class gained during the run. Used or free, they stay with their class, so their
        // bytes with headers must equal the net heap growth.
        int made = size_classes[k].blocks - blocks_before[k];
        class_bytes += uint64_t(made) * uint64_t(size_class_capacity(k) + 32);
        class_capacity += uint64_t(made) * uint64_t(size_class_capacity(k));
    }
    // Large blocks cancel out, as each was both obtained and returned.
    EXPECT_EQ((heap_bytes_obtained - obtained) - (heap_bytes_returned - returned), class_bytes);
    if (KORVANE_POOL) {
        uint64_t large = uint64_t(thread_count * large_each) * uint64_t(large_capacity + 32);
        EXPECT_EQ(heap_bytes_returned - returned, large);
        // pool_bytes is a 32-bit counter that may wrap, so both sides are cut to 32 bits. The 16
        // large blocks still add 16 * 67108864 bytes, since freeing them subtracts nothing.
        EXPECT_EQ(uint32_t(pool_bytes - bytes),
                  uint32_t(class_capacity + uint64_t(thread_count * large_each) *
                                                uint64_t(large_capacity)));
    }
    // The statistics text begins with the total, and extraction stops at the first character that
    // is not part of the number.
    std::istringstream line(text_of(get_meminfo()));
    uint64_t total = 0;
    line >> total;
    uint64_t sum = 0;
    // This total covers all blocks the classes have ever made, not just those of this test, so no
    // starting value is subtracted. Large blocks and headers are not part of it.
    for (int k = 0; k < pool_class_count; k++)
        sum += uint64_t(size_class_capacity(k)) * uint64_t(size_classes[k].blocks);
    EXPECT_EQ(total, sum);
}

}  // namespace base_pool
}  // namespace
