// The memory pool: size-class blocks carved in batches from the C heap and
// kept on free lists for ever; larger requests go to the C heap one by one.
// Built with KORVANE_POOL=0, every block is its own heap allocation and is
// freed on release, so the sanitizers see each one.
#include "base/pool.h"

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

}  // namespace

#define SIZE_CLASS(k) \
    { class_capacity(k), class_batch(k), nullptr, nullptr, 0 }
size_class size_classes[pool_class_count] = {
    SIZE_CLASS(0),  SIZE_CLASS(1),  SIZE_CLASS(2),  SIZE_CLASS(3),  SIZE_CLASS(4),  SIZE_CLASS(5),
    SIZE_CLASS(6),  SIZE_CLASS(7),  SIZE_CLASS(8),  SIZE_CLASS(9),  SIZE_CLASS(10), SIZE_CLASS(11),
    SIZE_CLASS(12), SIZE_CLASS(13), SIZE_CLASS(14), SIZE_CLASS(15), SIZE_CLASS(16), SIZE_CLASS(17),
    SIZE_CLASS(18), SIZE_CLASS(19), SIZE_CLASS(20)};
#undef SIZE_CLASS

uint32_t pool_bytes = 0;
uint64_t heap_bytes_obtained = 0;
uint64_t heap_bytes_returned = 0;
uint32_t other_count = 0;

int size_class_of(int64_t size) {
    if (size < 0) size = 0;
    for (int k = 0; k < pool_class_count; k++)
        if (size_classes[k].capacity >= size) return k;
    return pool_large_class;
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
        if (!sc.free_list) {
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
            sc.blocks += sc.batch;
            pool_bytes += uint32_t(sc.batch) * uint32_t(sc.capacity);
            heap_bytes_obtained += total;
        }
        b = sc.free_list;
        sc.free_list = b->free_next;
        b->free_next = nullptr;
#else
        b = heap_block(size_t(sc.capacity) + sizeof(pool_block));
        b->all_next = nullptr;
        b->free_next = nullptr;
        sc.blocks++;
        pool_bytes += uint32_t(sc.capacity);
        heap_bytes_obtained += uint64_t(sc.capacity) + sizeof(pool_block);
#endif
        b->capacity = sc.capacity;
    } else {
        int64_t r = (size + large_rounding - 1) / large_rounding * large_rounding;
        b = heap_block(size_t(r) + sizeof(pool_block));
        b->all_next = nullptr;
        b->free_next = nullptr;
        b->capacity = int32_t(r);
        other_count++;
        pool_bytes += uint32_t(r);
        heap_bytes_obtained += uint64_t(r) + sizeof(pool_block);
    }
    b->flags = 0;
    b->owner = owner;
    return b;
}

void release_cstring(pool_block* block) {
    mutex_must_own(str_mutex, "release_cstring", 1);
    int c = size_class_of(block->capacity);
    if (c == pool_large_class) {
        heap_bytes_returned += uint64_t(block->capacity) + sizeof(pool_block);
        other_count--;
        free(block);
        return;
    }
#if KORVANE_POOL
    block->owner = nullptr;
    block->free_next = size_classes[c].free_list;
    size_classes[c].free_list = block;
#else
    size_classes[c].blocks--;
    free(block);
#endif
}

void* pool_malloc(size_t size) {
#if KORVANE_POOL
    if (size > size_t(largest_request)) fail_allocation();
    mutex_lock(str_mutex, "malloc", 1);
    pool_block* b;
    try {
        b = get_cstring_static(int64_t(size), nullptr);
    } catch (...) {
        mutex_unlock(str_mutex, "malloc", 2);
        throw;
    }
    b->flags = pool_block_object;
    mutex_unlock(str_mutex, "malloc", 2);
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
    mutex_lock(str_mutex, "free", 1);
    release_cstring(reinterpret_cast<pool_block*>(pointer) - 1);
    mutex_unlock(str_mutex, "free", 2);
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
