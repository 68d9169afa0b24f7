// The read side of the memory pool: its counters, its one-line statistics
// text, and the dumps of the statistics and every string buffer in use.
#pragma once

#include <cstdint>

#include "base/str.h"

// The handles on the handle's block (1 for a handle without one), read at
// one moment: other threads' handles may come and go meanwhile.
int count_references(const str& handle);

uint32_t get_str_pool_bytes();
// The index is clamped to 0..20; size is the class capacity plus 96.
void get_buffer_count(int index, int& size, int& blocks);
int get_other_count();

// "total: capacity/blocks ... other" over the 21 classes.
str get_meminfo();
// Writes dump/info.txt and one dump/s<address>-<handles>-<start>-<end>.bin
// per string buffer in use; the blocks do not know their handles' windows,
// so start and end are the whole block's, 0 and its capacity.
void dump_everything();
// Writes the statistics to dump/quickinfo_<n>.txt, n counting from 1.
void quick_dump();
