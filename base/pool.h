// The memory pool: 21 size classes of 2^(k+6)-32 bytes with free lists,
// behind both the string buffers and the global allocation operators.
#pragma once

#include <cstddef>
#include <cstdint>

class str;

// Header of every block: 32 bytes, so header and capacity of a class add up
// to a power of two.
struct pool_block {
    pool_block* all_next;   // next block the class ever made; null for large blocks
    pool_block* free_next;  // next free block while on the free list
    str* owner;             // one handle of the ring using it as a string buffer
    int32_t capacity;
    uint32_t flags;  // bit 0: pinned; blocks of operator new carry 5
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(pool_block) == 32, "block header must be 32 bytes");

const int pool_class_count = 21;
const int pool_large_class = 21;
const uint32_t pool_block_pinned = 1;
const uint32_t pool_block_object = 5;

struct size_class {
    int32_t capacity;
    int batch;
    pool_block* free_list;
    pool_block* all_blocks;
    int blocks;
};

// Guarded by str_mutex.
extern size_class size_classes[pool_class_count];
extern uint32_t pool_bytes;
extern uint64_t heap_bytes_obtained;
extern uint64_t heap_bytes_returned;
extern uint32_t other_count;

int size_class_of(int64_t size);  // 21 when no class holds it
int size_class_capacity(int index);
pool_block* get_cstring_static(int64_t size, str* owner);  // caller holds str_mutex
void release_cstring(pool_block* block);                   // caller holds str_mutex
void* pool_malloc(size_t size);
void pool_free(void* pointer);
