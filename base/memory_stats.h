// The read side of the memory pool: its counters, its one-line statistics
// text, and the dumps of the statistics and every string buffer in use.
#pragma once

#include <cstdint>

#include "base/str.h"

// The handles in the handle's ring and, in the second form, the smallest
// start and largest end over them. The _nolock form: caller holds the ring
// lock of the handle's block (str_ring_lock), or the handle has none.
int count_references(const str& handle);
int count_references(const str& handle, int& smallest_start, int& largest_end);
int count_references_nolock(const str& handle, int& smallest_start, int& largest_end);

// A walk over the owners of blocks other threads use (the dump; made in
// str.cpp): lone handles give up their blocks without the ring lock, so a
// walk announces itself first. False when the system offers no barrier to
// wait on the other threads with: then the walk must not read owners. Pair
// a true with str_end_ring_walk.
bool str_begin_ring_walk();
void str_end_ring_walk();

uint32_t get_str_pool_bytes();
// The index is clamped to 0..20; size is the class capacity plus 96.
void get_buffer_count(int index, int& size, int& blocks);
int get_other_count();

// "total: capacity/blocks ... other" over the 21 classes.
str get_meminfo();
// Writes dump/info.txt and one dump/s<address>-<handles>-<start>-<end>.bin
// per string buffer in use.
void dump_everything();
// Writes the statistics to dump/quickinfo_<n>.txt, n counting from 1.
void quick_dump();
