// The read side of the memory pool: its counters, its one-line statistics
// text, and the dumps of the statistics and every string buffer in use.
#include "base/memory_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/pool.h"

namespace {

std::atomic<int> quick_dump_number{1};

// Writes a block's bytes to its dump file; a file that cannot be opened is
// skipped. Dumps hold live data, so they are private to the daemon's user.
void dump_block(const char* name, const pool_block* block) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* bytes = reinterpret_cast<const char*>(block + 1);
    int64_t done = 0;
    while (done < block->capacity) {
        ssize_t n = write(fd, bytes + done, size_t(block->capacity - done));
        if (n <= 0) break;
        done += n;
    }
    close(fd);
}

}  // namespace

int count_references(const str& handle) {
    if (!handle.buffer) return 1;
    return int(block_references(handle.buffer).load(std::memory_order_relaxed));
}

uint32_t get_str_pool_bytes() {
    mutex_lock(str_mutex, "get_str_pool_bytes", 1);
    uint32_t bytes = pool_bytes;
    mutex_unlock(str_mutex, "get_str_pool_bytes", 2);
    return bytes;
}

void get_buffer_count(int index, int& size, int& blocks) {
    if (index < 0) index = 0;
    if (index > pool_class_count - 1) index = pool_class_count - 1;
    mutex_lock(str_mutex, "get_buffer_count", 2);
    size = size_classes[index].capacity + 96;
    blocks = size_classes[index].blocks;
    mutex_unlock(str_mutex, "get_buffer_count", 3);
}

int get_other_count() {
    mutex_lock(str_mutex, "get_other_count", 1);
    int count = int(other_count);
    mutex_unlock(str_mutex, "get_other_count", 2);
    return count;
}

str get_meminfo() {
    // Copy the figures under the lock, format them outside it.
    int32_t capacity[pool_class_count];
    int blocks[pool_class_count];
    mutex_lock(str_mutex, "get_meminfo", 1);
    for (int k = 0; k < pool_class_count; k++) {
        capacity[k] = size_classes[k].capacity;
        blocks[k] = size_classes[k].blocks;
    }
    uint32_t others = other_count;
    mutex_unlock(str_mutex, "get_meminfo", 2);

    uint64_t total = 0;
    for (int k = 0; k < pool_class_count; k++)
        total += uint64_t(capacity[k]) * uint64_t(blocks[k]);
    char figure[32];
    snprintf(figure, sizeof figure, "%" PRIu64 ":", total);
    str text(figure);
    for (int k = 0; k < pool_class_count; k++) {
        snprintf(figure, sizeof figure, " %d/%d", int(capacity[k]), blocks[k]);
        str_append_cstr(text, figure);
    }
    snprintf(figure, sizeof figure, " %u", unsigned(others));
    str_append_cstr(text, figure);
    return text;
}

void dump_everything() {
    write_file(get_meminfo(), "dump/info.txt");
    // The lists of every block only grow at their heads and a block stays in
    // its list for ever, so they can be walked from heads taken under the
    // lock; no lock is held while the files are written.
    pool_block* heads[pool_class_count];
    mutex_lock(str_mutex, "dump_everything", 2);
    for (int k = 0; k < pool_class_count; k++)
        heads[k] = size_classes[k].all_blocks;
    mutex_unlock(str_mutex, "dump_everything", 3);
    for (int k = 0; k < pool_class_count; k++) {
        for (pool_block* b = heads[k]; b; b = b->all_next) {
            // A block with an owner is a string buffer in use; its count is
            // read as it stands.
            if (!block_owner(b)) continue;
            int count = int(block_references(b).load(std::memory_order_relaxed));
            char name[96];
            snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", static_cast<void*>(b), count,
                     0, int(b->capacity));
            dump_block(name, b);
        }
    }
}

void quick_dump() {
    int number = quick_dump_number.fetch_add(1);
    write_file(get_meminfo(), str_format("dump/quickinfo_%d.txt", number));
}
