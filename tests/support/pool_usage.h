// The pool's blocks in use, per size class and large, for tests that check
// that every block taken was given back exactly once.
#pragma once

#include <array>

// Allocates nothing from the pool, so measuring does not change what it
// measures.
struct pool_usage {
    std::array<long, 22> in_use{};  // classes 0 to 20, then large blocks
    int twice = -1;                 // a class with a block free twice
    int still_owned = -1;           // a class with a free block that keeps an owner
};

// Gives the calling thread's own free blocks back to the shared lists first;
// other threads must have ended.
pool_usage measure_pool_usage();
