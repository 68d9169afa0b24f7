// The memory pool: 21 size classes of 2^(k+6)-32 bytes with free lists,
// behind both the string buffers and the global allocation operators.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/spin_lock.h"

class str;

// Header of every block: 32 bytes, so header and capacity of a class add up
// to a power of two.
struct pool_block {
    pool_block* all_next;  // next block the class ever made; null for large blocks
    union {
        pool_block* free_next;  // next free block while on a free list
        int64_t references;     // the handles on it while a string buffer (str.cpp)
    };
    str* owner;  // the handle that took it as a string buffer: a mark, never followed
    int32_t capacity;
    uint32_t flags;  // bit 0: pinned; blocks of operator new carry 5
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(pool_block) == 32, "block header must be 32 bytes");

const int pool_class_count = 21;
const int pool_large_class = 21;
const uint32_t pool_block_pinned = 1;
const uint32_t pool_block_object = 5;
const int pool_batch_homes = 16;

// The owner is read by threads that do not hold the block (the dump), so it
// is written atomically.
inline str* block_owner(const pool_block* b) {
    return std::atomic_ref<str*>(const_cast<pool_block*>(b)->owner).load(std::memory_order_acquire);
}
inline void set_block_owner(pool_block* b, str* owner) {
    std::atomic_ref<str*>(b->owner).store(owner, std::memory_order_release);
}
// The count of a string buffer's handles, changed atomically by the threads
// of its handles and read by anyone (str.cpp, the statistics and the dump).
inline std::atomic_ref<int64_t> block_references(pool_block* b) {
    return std::atomic_ref<int64_t>(b->references);
}
// The pin is read by other handles' threads, so it is accessed atomically.
inline bool block_is_pinned(const pool_block* b) {
    return std::atomic_ref<uint32_t>(const_cast<pool_block*>(b)->flags)
               .load(std::memory_order_relaxed) &
           pool_block_pinned;
}
// While a block is a string buffer nothing else writes its flags, so a pin is
// a plain store: threads pinning it at once all store the same word, and no
// read-modify-write is paid on the first look at each buffer's bytes.
inline void pin_block(pool_block* b) {
    std::atomic_ref<uint32_t> flags(b->flags);
    uint32_t now = flags.load(std::memory_order_relaxed);
    if (!(now & pool_block_pinned)) flags.store(now | pool_block_pinned, std::memory_order_relaxed);
}

// The free list of a class has a lock of its own (in pool.cpp); the list of
// every block it made grows under str_mutex, which is also what the callers
// of get_cstring_static and release_cstring hold.
struct size_class {
    int32_t capacity;
    int batch;
    pool_block* free_list;   // free blocks one by one
    pool_block* all_blocks;  // only grows, at its head
    std::atomic<int> blocks;
};

// Free blocks that threads gave back a batch at a time, one chain per batch,
// taken back whole: a stack per class and home, each with its lock. A thread
// gives its batches to its own home and takes them back from there first,
// while their bytes are still in its processor's cache. There are none while
// the class's free list is empty: a chain then becomes the free list.
struct alignas(64) free_batch_stack {
    spin_lock lock;
    pool_block* first;
};
extern free_batch_stack free_batches[pool_class_count][pool_batch_homes];

// A chain of free_batches: blocks linked through free_next; the bytes of its
// first block say where the next chain starts and how many blocks it has.
struct free_batch {
    pool_block* next;
    int count;
};
inline free_batch* batch_of(pool_block* first) {
    return reinterpret_cast<free_batch*>(first->bytes());
}

// The counters are atomic, so they can be read at any time and add up
// exactly once every thread is done.
extern size_class size_classes[pool_class_count];
extern std::atomic<uint32_t> pool_bytes;
extern std::atomic<uint64_t> heap_bytes_obtained;
extern std::atomic<uint64_t> heap_bytes_returned;
extern std::atomic<uint32_t> other_count;

int size_class_of(int64_t size);  // 21 when no class holds it
int size_class_capacity(int index);

// Blocks from and to the shared lists, without the threads' caches; caller
// holds str_mutex.
pool_block* get_cstring_static(int64_t size, str* owner);
void release_cstring(pool_block* block);

// What every allocation goes through, from any thread, holding no lock. Once
// the threads run, each thread keeps its own free blocks of the small classes
// (0 to 7) and trades them with the shared lists a batch at a time; other
// sizes, and everything before the threads start, use the shared lists. A
// block comes without owner and with flags 0.
pool_block* pool_get_block(int64_t size);
void pool_release_block(pool_block* block);
// The blocks the calling thread has taken through pool_get_block (every
// allocation it made: strings and objects alike). Each thread counts its
// own, so counting writes nothing shared; the counter stays readable from
// any thread while its thread lives.
const std::atomic<uint64_t>& pool_blocks_taken_by_this_thread();
// Gives the calling thread's own free blocks back to the shared lists; runs
// by itself when a thread ends.
void pool_flush_thread_cache();

void* pool_malloc(size_t size);
void pool_free(void* pointer);
