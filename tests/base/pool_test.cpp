// The memory pool: size classes, refills in batches, large blocks and their
// counters, the allocation operators, impossible sizes and many threads.
#include "base/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "base/str.h"

namespace {

struct pool_lock {
    pool_lock() { mutex_lock(str_mutex, "pool_test", 1); }
    ~pool_lock() { mutex_unlock(str_mutex, "pool_test", 2); }
};

TEST(pool, size_classes) {
    const int capacities[21] = {32,      96,      224,     480,     992,      2016,     4064,
                                8160,    16352,   32736,   65504,   131040,   262112,   524256,
                                1048544, 2097120, 4194272, 8388576, 16777184, 33554400, 67108832};
    for (int k = 0; k < 21; k++) {
        EXPECT_EQ(size_class_capacity(k), capacities[k]) << k;
        EXPECT_EQ(size_class_of(capacities[k]), k) << k;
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
    uint32_t others = other_count, bytes = pool_bytes;
    uint64_t obtained = heap_bytes_obtained, returned = heap_bytes_returned;
    pool_block* b = get_cstring_static(67108833, nullptr);
    EXPECT_EQ(b->capacity, 67108864);
    EXPECT_EQ(other_count, others + 1);
    EXPECT_EQ(pool_bytes, bytes + 67108864);
    EXPECT_EQ(heap_bytes_obtained, obtained + 67108864 + 32);
    release_cstring(b);
    EXPECT_EQ(other_count, others);
    EXPECT_EQ(heap_bytes_returned, returned + 67108864 + 32);
    EXPECT_EQ(pool_bytes, bytes + 67108864);  // nothing subtracts

    pool_block* small = get_cstring_static(0, nullptr);
    EXPECT_EQ(small->capacity, 32);
    EXPECT_EQ(small->flags, 0u);
    release_cstring(small);
}

#if KORVANE_POOL

int free_blocks(int k) {
    int n = 0;
    for (pool_block* b = size_classes[k].free_list; b; b = b->free_next)
        n++;
    return n;
}

TEST(pool, empty_class_refills_with_one_batch_of_8_kib) {
    const int batches[8] = {128, 64, 32, 16, 8, 4, 2, 1};
    for (int k = 0; k < 8; k++) {
        std::vector<pool_block*> taken;
        pool_lock lock;
        // Room for every block of the class, in a vector of a larger class.
        taken.reserve(size_t(std::max(size_classes[k].blocks + 2, 8192)));
        while (size_classes[k].free_list)
            taken.push_back(get_cstring_static(size_classes[k].capacity, nullptr));
        int blocks = size_classes[k].blocks;
        uint32_t bytes = pool_bytes;
        uint64_t obtained = heap_bytes_obtained;

        str owner_handle;
        pool_block* b =
            get_cstring_static(1 + (k ? size_classes[k - 1].capacity : 0), &owner_handle);
        taken.push_back(b);
        EXPECT_EQ(b->capacity, size_classes[k].capacity) << k;
        EXPECT_EQ(b->owner, &owner_handle) << k;
        EXPECT_EQ(size_classes[k].blocks, blocks + batches[k]) << k;
        EXPECT_EQ(free_blocks(k), batches[k] - 1) << k;
        EXPECT_EQ(pool_bytes, bytes + uint32_t(batches[k] * size_classes[k].capacity)) << k;
        EXPECT_EQ(heap_bytes_obtained, obtained + 8192) << k;

        // Released blocks go back on the free list, owner cleared, never to the heap.
        for (pool_block* t : taken)
            release_cstring(t);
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
    char* p = new char[40];
    pool_block* b = header_of(p);
    EXPECT_EQ(b->capacity, 96);
    EXPECT_EQ(b->flags, pool_block_object);
    EXPECT_EQ(b->owner, nullptr);
    delete[] p;
    EXPECT_EQ(size_classes[1].free_list, b);

    int* q = new int(7);
    EXPECT_EQ(header_of(q)->capacity, 32);
    delete q;
    operator delete(nullptr);
}

// Sizes that no block can describe fail as operator new fails, never with a
// wrapped size or a null block.
TEST(pool, impossible_sizes_fail_like_operator_new) {
    const size_t sizes[] = {size_t(1) << 62, size_t(3) << 30, size_t(0x80000000), SIZE_MAX};
    for (size_t size : sizes) {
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
    single_threaded = false;
    std::vector<std::thread> threads;
    std::vector<int> corrupt(4, 0);
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            std::vector<unsigned char*> live;
            std::vector<size_t> sizes;
            live.reserve(64);
            sizes.reserve(64);
            unsigned seed = 12345u + unsigned(t);
            for (int i = 0; i < 20000; i++) {
                seed = seed * 1103515245u + 12345u;
                if (live.size() < 64 && (seed >> 16) % 3 != 0) {
                    size_t n = 1 + (seed >> 8) % 3000;
                    unsigned char* p = new unsigned char[n];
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

}  // namespace
