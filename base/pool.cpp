// The memory pool: size-class blocks carved in batches from the C heap and
// kept on free lists for ever; larger requests go to the C heap one by one.
// Once the threads run, every thread keeps the free blocks of the small
// classes it uses in its own cache and trades them with the shared lists
// (under str_mutex) a batch at a time, so the common path takes no lock.
// Built with KORVANE_POOL=0, every block is its own heap allocation and is
// freed on release, so the sanitizers see each one.
#include "base/pool.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/mutex.h"
#include "base/str.h"

namespace {

constexpr int32_t class_capacity(int k) {
    return int32_t((int64_t(1) << (k + 6)) - 32);
}
constexpr int class_batch(int k) {
    return k < 7 ? 128 >> k : 1;
}

const int64_t large_rounding = 32768;
// Sizes beyond this cannot be represented in a block's 32-bit capacity.
const int64_t largest_request = 0x7fffffff - large_rounding - int64_t(sizeof(pool_block));

[[noreturn]] void fail_allocation() {
    throw std::bad_alloc();
}

pool_block* heap_block(size_t total) {
    void* p = malloc(total);
    if (!p) fail_allocation();
    return static_cast<pool_block*>(p);
}

void prepare_block(pool_block* b, int32_t capacity) {
    b->free_next = nullptr;
    b->capacity = capacity;
    b->flags = 0;
}

// A block above the largest class, straight from the C heap.
pool_block* large_block(int64_t size) {
    int64_t r = (size + large_rounding - 1) / large_rounding * large_rounding;
    pool_block* b = heap_block(size_t(r) + sizeof(pool_block));
    b->all_next = nullptr;
    b->owner = nullptr;
    prepare_block(b, int32_t(r));
    other_count.fetch_add(1, std::memory_order_relaxed);
    pool_bytes.fetch_add(uint32_t(r), std::memory_order_relaxed);
    heap_bytes_obtained.fetch_add(uint64_t(r) + sizeof(pool_block), std::memory_order_relaxed);
    return b;
}

void release_large_block(pool_block* b) {
    heap_bytes_returned.fetch_add(uint64_t(b->capacity) + sizeof(pool_block),
                                  std::memory_order_relaxed);
    other_count.fetch_sub(1, std::memory_order_relaxed);
    free(b);
}

#if !KORVANE_POOL

// Without the pool every class block is its own heap allocation, taken and
// given back at once; the counters are atomic, so no lock is needed.
pool_block* heap_class_block(int c) {
    size_class& sc = size_classes[c];
    pool_block* b = heap_block(size_t(sc.capacity) + sizeof(pool_block));
    b->all_next = nullptr;
    b->owner = nullptr;
    sc.blocks.fetch_add(1, std::memory_order_relaxed);
    pool_bytes.fetch_add(uint32_t(sc.capacity), std::memory_order_relaxed);
    heap_bytes_obtained.fetch_add(uint64_t(sc.capacity) + sizeof(pool_block),
                                  std::memory_order_relaxed);
    return b;
}

void release_heap_class_block(pool_block* b, int c) {
    size_classes[c].blocks.fetch_sub(1, std::memory_order_relaxed);
    heap_bytes_returned.fetch_add(uint64_t(b->capacity) + sizeof(pool_block),
                                  std::memory_order_relaxed);
    free(b);
}

#else

// str_mutex held. Carves one batch of the class from the C heap onto its
// shared free list.
void refill_class(size_class& sc) {
    size_t stride = size_t(sc.capacity) + sizeof(pool_block);
    size_t total = stride * size_t(sc.batch);
    char* area = reinterpret_cast<char*>(heap_block(total));
    for (int i = 0; i < sc.batch; i++) {
        pool_block* nb = reinterpret_cast<pool_block*>(area + stride * size_t(i));
        nb->capacity = sc.capacity;
        nb->flags = 0;
        nb->owner = nullptr;
        nb->all_next = sc.all_blocks;
        sc.all_blocks = nb;
        nb->free_next = sc.free_list;
        sc.free_list = nb;
    }
    sc.blocks.fetch_add(sc.batch, std::memory_order_relaxed);
    pool_bytes.fetch_add(uint32_t(sc.batch) * uint32_t(sc.capacity), std::memory_order_relaxed);
    heap_bytes_obtained.fetch_add(total, std::memory_order_relaxed);
}

// The small classes kept per thread: those refilled 8 KiB at a time. A
// thread holds at most two batches of a class and trades one at a time.
const int cached_classes = 8;

enum cache_state : unsigned char { cache_unused, cache_active, cache_closed };

struct thread_cache {
    pool_block* head[cached_classes];
    int count[cached_classes];
    cache_state state;
};

// Constant-initialised, so reaching it costs no more than a global.
thread_local thread_cache own_cache;

pthread_key_t cache_exit_key;
pthread_once_t cache_exit_once = PTHREAD_ONCE_INIT;

// Runs when a thread ends, after its thread_local objects are destroyed:
// the blocks go back to the shared lists, and whatever the thread still
// frees afterwards goes there directly.
void close_cache(void*) {
    pool_flush_thread_cache();
    own_cache.state = cache_closed;
}

void create_cache_exit_key() {
    pthread_key_create(&cache_exit_key, close_cache);
}

// Whether the calling thread may use its cache; the first use arranges for
// the cache to be emptied when the thread ends.
inline bool cache_usable(thread_cache& tc) {
    if (tc.state == cache_active) return true;
    if (tc.state == cache_closed) return false;
    pthread_once(&cache_exit_once, create_cache_exit_key);
    if (pthread_setspecific(cache_exit_key, &tc) != 0) return false;
    tc.state = cache_active;
    return true;
}

// Takes one batch of class c from the shared list into the cache.
void fill_cache(thread_cache& tc, int c) {
    size_class& sc = size_classes[c];
    mutex_lock(str_mutex, "fill_cache", 1);
    try {
        for (int i = 0; i < sc.batch; i++) {
            if (!sc.free_list) refill_class(sc);
            pool_block* b = sc.free_list;
            sc.free_list = b->free_next;
            b->free_next = tc.head[c];
            tc.head[c] = b;
            tc.count[c]++;
        }
    } catch (...) {
        mutex_unlock(str_mutex, "fill_cache", 2);
        if (!tc.head[c]) throw;
        return;
    }
    mutex_unlock(str_mutex, "fill_cache", 2);
}

// Gives n blocks of class c from the cache back to the shared list.
void drain_cache(thread_cache& tc, int c, int n) {
    size_class& sc = size_classes[c];
    mutex_lock(str_mutex, "drain_cache", 1);
    for (int i = 0; i < n && tc.head[c]; i++) {
        pool_block* b = tc.head[c];
        tc.head[c] = b->free_next;
        tc.count[c]--;
        b->free_next = sc.free_list;
        sc.free_list = b;
    }
    mutex_unlock(str_mutex, "drain_cache", 2);
}

#endif

// A block that does not stay in a thread's cache: a large block goes back
// to the C heap, a class block to its shared free list (str_mutex held) or,
// without the pool, to the C heap.
void put_back(pool_block* block) {
    int c = size_class_of(block->capacity);
    if (c == pool_large_class) {
        release_large_block(block);
        return;
    }
    set_block_owner(block, nullptr);
#if KORVANE_POOL
    block->free_next = size_classes[c].free_list;
    size_classes[c].free_list = block;
#else
    release_heap_class_block(block, c);
#endif
}

}  // namespace

#define SIZE_CLASS(k) \
    { class_capacity(k), class_batch(k), nullptr, nullptr, 0 }
size_class size_classes[pool_class_count] = {
    SIZE_CLASS(0),  SIZE_CLASS(1),  SIZE_CLASS(2),  SIZE_CLASS(3),  SIZE_CLASS(4),  SIZE_CLASS(5),
    SIZE_CLASS(6),  SIZE_CLASS(7),  SIZE_CLASS(8),  SIZE_CLASS(9),  SIZE_CLASS(10), SIZE_CLASS(11),
    SIZE_CLASS(12), SIZE_CLASS(13), SIZE_CLASS(14), SIZE_CLASS(15), SIZE_CLASS(16), SIZE_CLASS(17),
    SIZE_CLASS(18), SIZE_CLASS(19), SIZE_CLASS(20)};
#undef SIZE_CLASS

std::atomic<uint32_t> pool_bytes{0};
std::atomic<uint64_t> heap_bytes_obtained{0};
std::atomic<uint64_t> heap_bytes_returned{0};
std::atomic<uint32_t> other_count{0};

// The first class whose capacity 2^(k+6)-32 holds size.
int size_class_of(int64_t size) {
    if (size <= class_capacity(0)) return 0;
    if (size > class_capacity(pool_class_count - 1)) return pool_large_class;
    int bits = 64 - __builtin_clzll(uint64_t(size + 32 - 1));
    return bits - 6;
}

int size_class_capacity(int index) {
    if (index < 0 || index >= pool_class_count) return 0;
    return size_classes[index].capacity;
}

pool_block* get_cstring_static(int64_t size, str* owner) {
    mutex_must_own(str_mutex, "get_cstring_static", 1);
    if (size > largest_request) fail_allocation();
    int c = size_class_of(size);
    pool_block* b;
    if (c < pool_class_count) {
        size_class& sc = size_classes[c];
#if KORVANE_POOL
        if (!sc.free_list) refill_class(sc);
        b = sc.free_list;
        sc.free_list = b->free_next;
#else
        b = heap_class_block(c);
#endif
        prepare_block(b, sc.capacity);
    } else {
        b = large_block(size);
    }
    set_block_owner(b, owner);
    return b;
}

void release_cstring(pool_block* block) {
    mutex_must_own(str_mutex, "release_cstring", 1);
    put_back(block);
}

pool_block* pool_get_block(int64_t size) {
#if KORVANE_POOL
    if (size <= class_capacity(cached_classes - 1) &&
        !single_threaded.load(std::memory_order_relaxed)) {
        thread_cache& tc = own_cache;
        if (cache_usable(tc)) {
            int c = size_class_of(size);
            if (!tc.head[c]) fill_cache(tc, c);
            pool_block* b = tc.head[c];
            tc.head[c] = b->free_next;
            tc.count[c]--;
            prepare_block(b, size_classes[c].capacity);
            return b;
        }
    }
    if (size > largest_request) fail_allocation();
    if (size > class_capacity(pool_class_count - 1)) return large_block(size);
    mutex_lock(str_mutex, "pool_get_block", 1);
    pool_block* b;
    try {
        b = get_cstring_static(size, nullptr);
    } catch (...) {
        mutex_unlock(str_mutex, "pool_get_block", 2);
        throw;
    }
    mutex_unlock(str_mutex, "pool_get_block", 2);
    return b;
#else
    if (size > largest_request) fail_allocation();
    int c = size_class_of(size);
    if (c == pool_large_class) return large_block(size);
    pool_block* b = heap_class_block(c);
    prepare_block(b, size_classes[c].capacity);
    return b;
#endif
}

void pool_release_block(pool_block* block) {
#if KORVANE_POOL
    int c = size_class_of(block->capacity);
    if (c < cached_classes && !single_threaded.load(std::memory_order_relaxed)) {
        thread_cache& tc = own_cache;
        if (cache_usable(tc)) {
            set_block_owner(block, nullptr);
            block->free_next = tc.head[c];
            tc.head[c] = block;
            if (++tc.count[c] > 2 * size_classes[c].batch)
                drain_cache(tc, c, size_classes[c].batch);
            return;
        }
    }
    if (c < pool_class_count) {
        mutex_lock(str_mutex, "pool_release_block", 1);
        put_back(block);
        mutex_unlock(str_mutex, "pool_release_block", 2);
        return;
    }
#endif
    put_back(block);
}

void pool_flush_thread_cache() {
#if KORVANE_POOL
    thread_cache& tc = own_cache;
    for (int c = 0; c < cached_classes; c++)
        if (tc.head[c]) drain_cache(tc, c, tc.count[c]);
#endif
}

void* pool_malloc(size_t size) {
#if KORVANE_POOL
    if (size > size_t(largest_request)) fail_allocation();
    pool_block* b = pool_get_block(int64_t(size));
    b->flags = pool_block_object;
    return b->bytes();
#else
    void* p = malloc(size ? size : 1);
    if (!p) fail_allocation();
    return p;
#endif
}

void pool_free(void* pointer) {
    if (!pointer) return;
#if KORVANE_POOL
    pool_release_block(reinterpret_cast<pool_block*>(pointer) - 1);
#else
    free(pointer);
#endif
}

#if KORVANE_POOL
// The process-wide allocation operators draw from the pool.
void* operator new(size_t size) {
    return pool_malloc(size);
}
void* operator new[](size_t size) {
    return pool_malloc(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return pool_malloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return pool_malloc(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    pool_free(p);
}
void operator delete[](void* p) noexcept {
    pool_free(p);
}
void operator delete(void* p, size_t) noexcept {
    pool_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    pool_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    pool_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    pool_free(p);
}
#endif
