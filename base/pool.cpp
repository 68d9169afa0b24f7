// The memory pool: size-class blocks carved in batches from mapped chunks
// (the largest batches from the C heap) and kept on free lists for ever;
// larger requests go to the C heap one by one. Once the threads run, every
// thread keeps the free blocks of the small classes it uses in its own cache
// and trades them with the shared lists a batch at a time, so the common
// path takes no lock. The shared lists have a lock per class; str_mutex
// guards carving new blocks.
// Built with KORVANE_POOL=0, every block is its own heap allocation and is
// freed on release, so the sanitizers see each one.
#include "base/pool.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/mutex.h"
#include "base/spin_lock.h"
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

inline bool threads_running() {
    return !single_threaded.load(std::memory_order_relaxed);
}

// The shared free list of each class has a lock of its own, held for a few
// stores at a time, as has each stack of free batches.
struct alignas(64) class_lock_slot {
    spin_lock lock;
};
class_lock_slot class_locks[pool_class_count];

class spin_guard {
  public:
    explicit spin_guard(spin_lock& l) : lock(threads_running() ? &l : nullptr) {
        if (lock) spin_lock_acquire(*lock);
    }
    ~spin_guard() {
        if (lock) spin_lock_release(*lock);
    }
    spin_guard(const spin_guard&) = delete;
    spin_guard& operator=(const spin_guard&) = delete;

  private:
    spin_lock* lock;
};

// A class's free list is changed under its lock, but a thread that gave a
// batch back looks at it without the lock, so it is read and written
// atomically.
inline pool_block* free_list_of(int c) {
    return std::atomic_ref<pool_block*>(size_classes[c].free_list).load(std::memory_order_relaxed);
}
inline void set_free_list(int c, pool_block* b) {
    std::atomic_ref<pool_block*>(size_classes[c].free_list).store(b, std::memory_order_relaxed);
}

// Batches up to this size are cut one after the other from chunks of
// chunk_bytes, mapped aligned once and, like the blocks, kept for ever; the
// kernel may back a chunk with one huge page. As the pool grows, one page
// fault then fills a whole chunk instead of one per 4 KiB page, and the
// blocks take fewer TLB entries. Larger batches come from the C heap.
const size_t chunk_bytes = size_t(2) << 20;
const size_t largest_chunked_batch = size_t(256) << 10;
char* chunk_next = nullptr;  // str_mutex guards the chunk
size_t chunk_left = 0;

// A new chunk, or null when none can be mapped.
char* map_chunk() {
    size_t total = 2 * chunk_bytes;
    void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + chunk_bytes - 1) & ~uintptr_t(chunk_bytes - 1);
    if (aligned > start) munmap(p, aligned - start);
    uintptr_t end = aligned + chunk_bytes;
    if (start + total > end) munmap(reinterpret_cast<void*>(end), start + total - end);
    madvise(reinterpret_cast<void*>(aligned), chunk_bytes, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}

// str_mutex held. The bytes of a new batch.
char* batch_area(size_t total) {
    if (total > largest_chunked_batch) return reinterpret_cast<char*>(heap_block(total));
    total = (total + 63) & ~size_t(63);
    if (total > chunk_left) {
        char* chunk = map_chunk();
        if (!chunk) return reinterpret_cast<char*>(heap_block(total));
        chunk_next = chunk;
        chunk_left = chunk_bytes;
    }
    char* area = chunk_next;
    chunk_next += total;
    chunk_left -= total;
    return area;
}

// str_mutex held. Carves one batch of the class and returns it as a chain
// linked through free_next.
pool_block* carve_batch(size_class& sc) {
    size_t stride = size_t(sc.capacity) + sizeof(pool_block);
    size_t total = stride * size_t(sc.batch);
    char* area = batch_area(total);
    pool_block* chain = nullptr;
    for (int i = 0; i < sc.batch; i++) {
        pool_block* nb = reinterpret_cast<pool_block*>(area + stride * size_t(i));
        nb->capacity = sc.capacity;
        nb->flags = 0;
        nb->owner = nullptr;
        nb->all_next = sc.all_blocks;
        sc.all_blocks = nb;
        nb->free_next = chain;
        chain = nb;
    }
    sc.blocks.fetch_add(sc.batch, std::memory_order_relaxed);
    pool_bytes.fetch_add(uint32_t(sc.batch) * uint32_t(sc.capacity), std::memory_order_relaxed);
    heap_bytes_obtained.fetch_add(total, std::memory_order_relaxed);
    return chain;
}

// The top of a stack of free batches: changed under the stack's lock, looked
// at without it to pass over empty stacks.
inline pool_block* top_of(free_batch_stack& stack) {
    return std::atomic_ref<pool_block*>(stack.first).load(std::memory_order_relaxed);
}
inline void set_top(free_batch_stack& stack, pool_block* first) {
    std::atomic_ref<pool_block*>(stack.first).store(first, std::memory_order_relaxed);
}

// Takes the top chain of one stack of free batches.
pool_block* pop_batch(int c, int home) {
    free_batch_stack& stack = free_batches[c][home];
    if (!top_of(stack)) return nullptr;
    spin_guard guard(stack.lock);
    pool_block* first = top_of(stack);
    if (first) set_top(stack, batch_of(first)->next);
    return first;
}

// Takes a chain of free batches, the given home's first.
pool_block* pop_any_batch(int c, int home) {
    for (int i = 0; i < pool_batch_homes; i++)
        if (pool_block* first = pop_batch(c, (home + i) % pool_batch_homes)) return first;
    return nullptr;
}

// Class lock held. Makes a chain of free batches the free list, once the
// free list has run empty.
void take_up_batch(int c) {
    if (!free_list_of(c)) set_free_list(c, pop_any_batch(c, 0));
}

// Class lock held.
pool_block* pop_free_block(int c) {
    pool_block* b = free_list_of(c);
    if (!b) return nullptr;
    set_free_list(c, b->free_next);
    take_up_batch(c);
    return b;
}

// Takes one block of class c from its free list or, when that is empty, from
// a new batch carved under str_mutex, whose other blocks go on the free list.
pool_block* take_shared_block(int c) {
    size_class& sc = size_classes[c];
    {
        spin_guard guard(class_locks[c].lock);
        if (pool_block* b = pop_free_block(c)) return b;
    }
    mutex_lock(str_mutex, "take_shared_block", 1);
    pool_block* chain;
    try {
        chain = carve_batch(sc);
    } catch (...) {
        mutex_unlock(str_mutex, "take_shared_block", 2);
        throw;
    }
    mutex_unlock(str_mutex, "take_shared_block", 2);
    if (chain->free_next) {
        spin_guard guard(class_locks[c].lock);
        pool_block* last = chain->free_next;
        while (last->free_next)
            last = last->free_next;
        last->free_next = free_list_of(c);
        set_free_list(c, chain->free_next);
    }
    return chain;
}

// The small classes kept per thread: those refilled 8 KiB at a time. A
// thread gives blocks back to the shared lists about 64 KiB (at least the
// refill batch) at a time and keeps at most twice that.
const int cached_classes = 8;

constexpr int class_transfer(int k) {
    return 65536 / (class_capacity(k) + 32) > class_batch(k) ? 65536 / (class_capacity(k) + 32)
                                                             : class_batch(k);
}
const int transfer_counts[cached_classes] = {
    class_transfer(0), class_transfer(1), class_transfer(2), class_transfer(3),
    class_transfer(4), class_transfer(5), class_transfer(6), class_transfer(7)};

inline int transfer_count(int c) {
    return transfer_counts[c];
}

enum cache_state : unsigned char { cache_unused, cache_active, cache_closed };

struct thread_cache {
    pool_block* head[cached_classes];
    int count[cached_classes];
    cache_state state;
    int home;  // where the thread's batches go among the free batches
};

// Constant-initialised, so reaching it costs no more than a global.
thread_local thread_cache own_cache;

pthread_key_t cache_exit_key;
pthread_once_t cache_exit_once = PTHREAD_ONCE_INIT;
std::atomic<int> next_home{0};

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
    tc.home = next_home.fetch_add(1, std::memory_order_relaxed) % pool_batch_homes;
    tc.state = cache_active;
    return true;
}

inline void push_cached(thread_cache& tc, int c, pool_block* b) {
    b->free_next = tc.head[c];
    tc.head[c] = b;
    tc.count[c]++;
}

// Fills the empty cache of class c: with a whole batch that this thread or
// another gave back, else from the free list, else with new blocks.
void fill_cache(thread_cache& tc, int c) {
    if (pool_block* first = pop_any_batch(c, tc.home)) {
        tc.head[c] = first;
        tc.count[c] = batch_of(first)->count;
        return;
    }
    int wanted = transfer_count(c);
    {
        spin_guard guard(class_locks[c].lock);
        while (tc.count[c] < wanted)
            if (pool_block* b = pop_free_block(c))
                push_cached(tc, c, b);
            else
                break;
    }
    if (tc.head[c]) return;
    // Nothing free at all: one new batch, as the pool grew before.
    mutex_lock(str_mutex, "fill_cache", 1);
    pool_block* chain;
    try {
        chain = carve_batch(size_classes[c]);
    } catch (...) {
        mutex_unlock(str_mutex, "fill_cache", 2);
        throw;
    }
    mutex_unlock(str_mutex, "fill_cache", 2);
    while (chain) {
        pool_block* next = chain->free_next;
        push_cached(tc, c, chain);
        chain = next;
    }
}

// Gives n blocks of class c from the cache back to the thread's home as one
// chain, linked before any lock is taken.
void drain_cache(thread_cache& tc, int c, int n) {
    pool_block* first = tc.head[c];
    pool_block* last = first;
    for (int i = 1; i < n; i++)
        last = last->free_next;
    tc.head[c] = last->free_next;
    tc.count[c] -= n;
    last->free_next = nullptr;
    batch_of(first)->count = n;
    {
        free_batch_stack& stack = free_batches[c][tc.home];
        spin_guard guard(stack.lock);
        batch_of(first)->next = top_of(stack);
        set_top(stack, first);
    }
    // Keeps free batches only beside a free list that has blocks.
    if (!free_list_of(c)) {
        spin_guard guard(class_locks[c].lock);
        take_up_batch(c);
    }
}

#endif

// A block that does not stay in a thread's cache: a large block goes back
// to the C heap, a class block to its shared free list or, without the pool,
// to the C heap.
void put_back(pool_block* block) {
    int c = size_class_of(block->capacity);
    if (c == pool_large_class) {
        release_large_block(block);
        return;
    }
    set_block_owner(block, nullptr);
#if KORVANE_POOL
    spin_guard guard(class_locks[c].lock);
    block->free_next = free_list_of(c);
    set_free_list(c, block);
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

free_batch_stack free_batches[pool_class_count][pool_batch_homes];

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
    if (c == pool_large_class) {
        b = large_block(size);
    } else {
#if KORVANE_POOL
        b = take_shared_block(c);
#else
        b = heap_class_block(c);
#endif
        prepare_block(b, size_classes[c].capacity);
    }
    set_block_owner(b, owner);
    return b;
}

void release_cstring(pool_block* block) {
    mutex_must_own(str_mutex, "release_cstring", 1);
    put_back(block);
}

#if KORVANE_POOL

namespace {

// Everything but a cached block on hand: a first use of the cache, an empty
// cache, a block of another class, or no threads running yet.
[[gnu::noinline]] pool_block* get_block_slowly(int64_t size) {
    if (size > largest_request) fail_allocation();
    int c = size_class_of(size);
    if (c == pool_large_class) return large_block(size);
    thread_cache& tc = own_cache;
    pool_block* b;
    if (c < cached_classes && threads_running() && cache_usable(tc)) {
        if (!tc.head[c]) fill_cache(tc, c);
        b = tc.head[c];
        tc.head[c] = b->free_next;
        tc.count[c]--;
    } else {
        b = take_shared_block(c);
    }
    prepare_block(b, size_classes[c].capacity);
    return b;
}

// Everything but a cached class with room in the thread's cache.
[[gnu::noinline]] void release_block_slowly(pool_block* block) {
    int c = size_class_of(block->capacity);
    thread_cache& tc = own_cache;
    if (c < cached_classes && threads_running() && cache_usable(tc)) {
        set_block_owner(block, nullptr);
        push_cached(tc, c, block);
        if (tc.count[c] > 2 * transfer_count(c)) drain_cache(tc, c, transfer_count(c));
        return;
    }
    put_back(block);
}

}  // namespace

#endif

namespace {
thread_local std::atomic<uint64_t> blocks_taken{0};
}  // namespace

const std::atomic<uint64_t>& pool_blocks_taken_by_this_thread() {
    return blocks_taken;
}

pool_block* pool_get_block(int64_t size) {
    blocks_taken.store(blocks_taken.load(std::memory_order_relaxed) + 1,
                       std::memory_order_relaxed);
#if KORVANE_POOL
    if (size <= class_capacity(cached_classes - 1) && threads_running()) {
        int c = size_class_of(size);
        thread_cache& tc = own_cache;
        if (pool_block* b = tc.head[c]; b && tc.state == cache_active) {
            tc.head[c] = b->free_next;
            tc.count[c]--;
            // The next block may come from another thread: fetch its header.
            __builtin_prefetch(tc.head[c], 1);
            prepare_block(b, size_classes[c].capacity);
            return b;
        }
    }
    return get_block_slowly(size);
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
    thread_cache& tc = own_cache;
    if (c < cached_classes && threads_running() && tc.state == cache_active &&
        tc.count[c] < 2 * transfer_count(c)) {
        set_block_owner(block, nullptr);
        push_cached(tc, c, block);
        return;
    }
    release_block_slowly(block);
#else
    put_back(block);
#endif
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
