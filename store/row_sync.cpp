// The row file writer of the control thread, the row journal, and the
// background sync thread.
//
// The sync thread allocates nothing and logs nothing: the memory pool and
// the string type are unlocked until the threads of the daemon start, and
// this thread may run before that (tests, start-up). Everything it reads is
// prepared by the writer in buffers of the C heap or in the journal, handed
// over under a pthread lock that neither side holds while it touches the
// disk; its own lists live in the C heap.
#include "store/row_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "store/row_journal.h"

namespace {

// Up to this many files a batch syncs each file and folder; beyond it, the
// whole file system of each folder at once (syncfs), which flushes the
// data of every other program as well.
const int files_synced_one_by_one = 200000;
// Repeated writes of one file within a batch are recognised among this many
// latest paths.
const int recent_paths = 8;
const int batch_delay_ms = 500;
// The thread exists only while there is work, and for this long after.
const int idle_exit_ms = 1000;
const int temp_suffix_length = 6;
const int max_folders = 64;
const size_t journal_map_size = row_journal_header_size + 2 * size_t(row_journal_half_size);
// The records whose list the sync thread keeps between batches.
const int kept_records = 16384;
// The least of a half made writable ahead of the control thread.
const uint32_t prepared_minimum = 1024 * 1024;

// A list of zero-terminated paths in one buffer of the C heap.
struct path_list {
    char* bytes = nullptr;
    size_t used = 0;
    size_t capacity = 0;
    int count = 0;

    bool add(const char* path, size_t length) {
        if (used + length + 1 > capacity) {
            size_t grown = capacity ? capacity * 2 : 4096;
            while (grown < used + length + 1)
                grown *= 2;
            char* moved = static_cast<char*>(std::realloc(bytes, grown));
            if (!moved) return false;
            bytes = moved;
            capacity = grown;
        }
        memcpy(bytes + used, path, length);
        bytes[used + length] = 0;
        used += length + 1;
        count++;
        return true;
    }
    size_t recent[recent_paths] = {};  // offsets of the latest paths, a ring

    bool add_new(const char* path, size_t length) {
        int n = count < recent_paths ? count : recent_paths;
        for (int i = 0; i < n; i++) {
            const char* p = bytes + recent[i];
            if (strlen(p) == length && memcmp(p, path, length) == 0) return true;
        }
        size_t at = used;
        if (!add(path, length)) return false;
        recent[(count - 1) % recent_paths] = at;
        return true;
    }
    bool contains(const char* path, size_t length) const {
        for (size_t at = 0; at < used;) {
            size_t n = strlen(bytes + at);
            if (n == length && memcmp(bytes + at, path, length) == 0) return true;
            at += n + 1;
        }
        return false;
    }
    void clear() {
        used = 0;
        count = 0;
    }
    void release() {
        std::free(bytes);
        *this = path_list();
    }
};

struct sync_batch {
    path_list files;
    path_list folders;
    path_list replaced;  // the files the writes replaced, removed once synced
    bool whole_file_systems = false;  // too many files to sync one by one
    uint64_t last = 0;                // the last write the batch covers
    timespec first_write{};

    // A written file (path null for a removal) and its folder.
    void add(const char* path, size_t path_length, const char* folder, size_t folder_length) {
        bool stored = true;
        if (path && !whole_file_systems) {
            if (files.count >= files_synced_one_by_one)
                whole_file_systems = true;
            else
                stored = files.add_new(path, path_length);
        }
        if (!folders.contains(folder, folder_length))
            stored = folders.add(folder, folder_length) && stored;
        if (!stored || folders.count > max_folders) whole_file_systems = true;
    }
};

// The records of a batch of the journal in their order, and which of them
// a later record of the same file makes needless; in the C heap.
struct record_list {
    journal_record* records = nullptr;
    bool* superseded = nullptr;
    int count = 0;
    int capacity = 0;
    int* slots = nullptr;  // open addressing: the latest record of each file, -1 for none
    size_t slot_count = 0;

    bool add(const journal_record& r) {
        if (count == capacity) {
            int grown = capacity ? capacity * 2 : 1024;
            size_t bytes = sizeof *records * size_t(grown);
            journal_record* moved = static_cast<journal_record*>(std::realloc(records, bytes));
            if (!moved) return false;
            records = moved;
            bool* marks = static_cast<bool*>(std::realloc(superseded, size_t(grown)));
            if (!marks) return false;
            superseded = marks;
            capacity = grown;
        }
        records[count] = r;
        superseded[count] = false;
        count++;
        return true;
    }
    void release() {
        std::free(records);
        std::free(superseded);
        std::free(slots);
        *this = record_list();
    }
};

// The journal of this run. The control thread appends to one half while
// the sync thread applies the other; the halves change places when the
// sync thread starts a batch, which it does only once it has finished
// with the other half.
struct journal_state {
    bool open = false;
    int fd = -1;
    char* map = nullptr;  // the header, then the halves
    // The working directory at the opening: the records' folders lie below.
    char base[PATH_MAX] = {};
    size_t base_length = 0;
    uint64_t epoch = 0;
    uint64_t next_number = 1;
    int active = 0;     // the half the control thread appends to
    uint32_t used = 0;  // its bytes in use
    record_list records;  // the sync thread's, kept between batches
};

struct sync_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t synced = PTHREAD_COND_INITIALIZER;
    pthread_cond_t space = PTHREAD_COND_INITIALIZER;  // a half of the journal became free
    sync_batch batches[2];
    sync_batch* filling = &batches[0];
    sync_batch* draining = &batches[1];
    uint64_t written = 0;
    uint64_t durable = 0;
    bool thread_running = false;
    bool fork_handlers = false;
    bool hurry = false;  // someone waits: the batch starts at once
    journal_state journal;
    // The records of the journal up to this number are in their files.
    std::atomic<uint64_t> applied{0};
    std::atomic<uint32_t> temp_number{0};
    // The first failure of the sync thread, for the writer to log.
    int failed_errno = 0;
    const char* failed_action = "";
    char failed_path[256] = {};
};

// The thread's wake-up waits on the monotonic clock.
void init_conditions(sync_state& s) {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&s.work, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_cond_init(&s.synced, nullptr);
    pthread_cond_init(&s.space, nullptr);
}

// Never destroyed: the sync thread may outlive the static destructors.
sync_state& state() {
    static sync_state* s = [] {
        sync_state* made = new (std::malloc(sizeof(sync_state))) sync_state;
        made->temp_number = uint32_t(getpid()) * 2654435761u;
        init_conditions(*made);
        return made;
    }();
    return *s;
}

void add_ms(timespec& t, int ms) {
    t.tv_nsec += long(ms % 1000) * 1000000L;
    t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
}

bool before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

void note_failure(sync_state& s, const char* action, const char* path, int error) {
    pthread_mutex_lock(&s.lock);
    if (!s.failed_errno) {
        s.failed_errno = error ? error : EIO;
        s.failed_action = action;
        size_t n = strnlen(path, sizeof s.failed_path - 1);
        memcpy(s.failed_path, path, n);
        s.failed_path[n] = 0;
    }
    pthread_mutex_unlock(&s.lock);
}

// Called with the lock held; the line is logged once the lock is given up.
struct failure_report {
    int error = 0;
    const char* action = "";
    char path[sizeof sync_state::failed_path] = {};

    void take(sync_state& s) {
        error = s.failed_errno;
        action = s.failed_action;
        memcpy(path, s.failed_path, sizeof path);
        s.failed_errno = 0;
    }
    void log() const {
        if (error)
            log_format(LOG_GENERAL, 1, "Could not %S %S: %S", action, (const char*)path,
                       strerror(error));
    }
};

void sync_path(sync_state& s, const char* path, bool folder) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    int fd = open(path, flags);
    if (fd < 0) return;  // replaced or removed since: its folder is synced too
    struct stat st;
    bool right_kind = fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (right_kind && fsync(fd) != 0) note_failure(s, "sync", path, errno);
    close(fd);
}

// The files first, then the folders that name them.
void sync_batch_now(sync_state& s, const sync_batch& b) {
    if (b.whole_file_systems) {
        dev_t done[max_folders];
        int n = 0;
        for (size_t at = 0; at < b.folders.used; at += strlen(b.folders.bytes + at) + 1) {
            const char* folder = b.folders.bytes + at;
            int fd = open(folder, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
            if (fd < 0) continue;
            struct stat st;
            bool seen = fstat(fd, &st) != 0;
            for (int i = 0; i < n && !seen; i++)
                seen = done[i] == st.st_dev;
            if (!seen) {
                if (syncfs(fd) != 0) note_failure(s, "sync", folder, errno);
                if (n < max_folders) done[n++] = st.st_dev;
            }
            close(fd);
        }
        return;
    }
    // All the writing is started first, so that the file system allocates
    // and commits the files together; each fsync then finds little to do.
    for (size_t at = 0; b.files.count > 1 && at < b.files.used;
         at += strlen(b.files.bytes + at) + 1) {
        int fd = open(b.files.bytes + at, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
    }
    for (size_t at = 0; at < b.files.used; at += strlen(b.files.bytes + at) + 1)
        sync_path(s, b.files.bytes + at, false);
    for (size_t at = 0; at < b.folders.used; at += strlen(b.folders.bytes + at) + 1)
        sync_path(s, b.folders.bytes + at, true);
}

// The replaced files go once what replaced them is durable; until then a
// power cut finds them beside it (see write_directly).
void remove_replaced(const sync_batch& b) {
    for (size_t at = 0; at < b.replaced.used; at += strlen(b.replaced.bytes + at) + 1)
        unlink(b.replaced.bytes + at);
}

bool write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Six letters or digits that name a private file; the stale-file cleaning
// of the loader recognises exactly this form.
void temp_suffix(char* out, uint32_t n) {
    static const char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < temp_suffix_length; i++) {
        out[i] = alphabet[n % 62];
        n /= 62;
    }
    out[temp_suffix_length] = 0;
}

// ---- applying journal records to the files ----

// Creates the folders of path[0, folder_end) below its first `base` bytes.
void make_folders(char* path, size_t base, size_t folder_end) {
    for (size_t i = base + 1; i <= folder_end; i++) {
        if (i < folder_end && path[i] != '/') continue;
        char kept = path[i];
        path[i] = 0;
        mkdir(path, 0700);
        path[i] = kept;
    }
}

// The record's file as a whole: a private file beside it, then renamed to
// its name. A crash in between leaves the private file, which the loader
// removes, and the record, which the next start applies again.
void write_record_file(sync_state& s, char* path, size_t length, size_t base, size_t folder_end,
                       const journal_record& r) {
    char temp[PATH_MAX + temp_suffix_length + 2];
    memcpy(temp, path, length);
    temp[length] = '.';
    int fd = -1;
    bool made = false;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temp_suffix(temp + length + 1, s.temp_number.fetch_add(1, std::memory_order_relaxed));
        fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT && !made) {
            make_folders(path, base, folder_end);
            made = true;
            continue;
        }
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        note_failure(s, "write", path, errno);
        return;
    }
    bool ok = write_all(fd, r.data, r.data_length);
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // A link at the name is replaced, never written through; a folder in
    // the way stays (the rename fails).
    if (ok && rename(temp, path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp);
        note_failure(s, "write", path, error);
    }
}

void apply_record(sync_state& s, const char* base, size_t base_length, const journal_record& r,
                  sync_batch& b) {
    char path[PATH_MAX];
    size_t folder_end = base_length + 1 + r.folder_length;
    size_t length = folder_end + 1 + r.name_length;
    if (length >= sizeof path) {
        note_failure(s, "write", base, ENAMETOOLONG);
        return;
    }
    memcpy(path, base, base_length);
    path[base_length] = '/';
    memcpy(path + base_length + 1, r.folder, r.folder_length);
    path[folder_end] = '/';
    memcpy(path + folder_end + 1, r.name, r.name_length);
    path[length] = 0;
    if (r.kind == journal_removal) {
        if (unlink(path) == 0)
            b.add(nullptr, 0, path, folder_end);
        else if (errno != ENOENT)
            note_failure(s, "remove", path, errno);
        return;
    }
    write_record_file(s, path, length, base_length, folder_end, r);
    b.add(path, length, path, folder_end);
}

uint32_t file_hash(const journal_record& r) {
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < r.folder_length; i++)
        h = (h ^ (unsigned char)r.folder[i]) * 16777619u;
    h = (h ^ '/') * 16777619u;
    for (uint32_t i = 0; i < r.name_length; i++)
        h = (h ^ (unsigned char)r.name[i]) * 16777619u;
    return h;
}

bool same_file(const journal_record& a, const journal_record& b) {
    return a.folder_length == b.folder_length && a.name_length == b.name_length &&
           memcmp(a.folder, b.folder, a.folder_length) == 0 &&
           memcmp(a.name, b.name, a.name_length) == 0;
}

// Marks the records that a later one of the same file replaces. Without
// memory for the table every record is applied, which comes to the same.
void mark_superseded(record_list& list) {
    size_t want = 16;
    while (want < size_t(list.count) * 2)
        want *= 2;
    if (want > list.slot_count) {
        int* grown = static_cast<int*>(std::realloc(list.slots, want * sizeof(int)));
        if (!grown) return;
        list.slots = grown;
        list.slot_count = want;
    }
    size_t mask = want - 1;
    for (size_t i = 0; i < want; i++)
        list.slots[i] = -1;
    for (int i = 0; i < list.count; i++) {
        size_t at = file_hash(list.records[i]) & mask;
        while (list.slots[at] >= 0 && !same_file(list.records[list.slots[at]], list.records[i]))
            at = (at + 1) & mask;
        if (list.slots[at] >= 0) list.superseded[list.slots[at]] = true;
        list.slots[at] = i;
    }
}

void apply_list(sync_state& s, const char* base, size_t base_length, record_list& list,
                sync_batch& b) {
    mark_superseded(list);
    for (int i = 0; i < list.count; i++)
        if (!list.superseded[i]) apply_record(s, base, base_length, list.records[i], b);
    list.count = 0;
}

// The number of the first record of a half, 0 when it holds none.
uint64_t first_number(const char* half, size_t size, uint64_t epoch) {
    journal_record r;
    size_t taken;
    return get_journal_record(half, size, epoch, 0, r, taken) ? r.number : 0;
}

// Applies the records of a half from its start while they are whole, of
// the epoch and numbered one after the other, those above `applied` only.
// Returns how many it applied.
int apply_half(sync_state& s, const char* base, size_t base_length, const char* half, size_t size,
               uint64_t epoch, uint64_t applied, record_list& list, sync_batch& b) {
    int n = 0;
    uint64_t number = 0;
    size_t at = 0, taken = 0;
    journal_record r;
    while (get_journal_record(half + at, size - at, epoch, number, r, taken)) {
        at += taken;
        number = r.number + 1;
        if (r.number <= applied) continue;
        n++;
        if (!list.add(r)) {
            apply_list(s, base, base_length, list, b);
            apply_record(s, base, base_length, r, b);
        }
    }
    apply_list(s, base, base_length, list, b);
    return n;
}

char* half_start(char* map, int half, uint32_t half_size) {
    return map + row_journal_header_size + size_t(half) * half_size;
}

// Whatever an earlier run left in its journal, into the files and synced.
int replay_journal(sync_state& s, char* map, size_t size, const journal_header& h,
                   const char* base, size_t base_length) {
    size_t sizes[2] = {0, 0};
    for (int half = 0; half < 2; half++) {
        size_t start = row_journal_header_size + size_t(half) * h.half_size;
        if (start < size) sizes[half] = std::min(size_t(h.half_size), size - start);
    }
    uint64_t first[2];
    for (int half = 0; half < 2; half++)
        first[half] = first_number(half_start(map, half, h.half_size), sizes[half], h.epoch);
    // The half the sync thread had taken holds the lower numbers.
    int order[2] = {0, 1};
    if (first[1] && (!first[0] || first[1] < first[0])) {
        order[0] = 1;
        order[1] = 0;
    }
    record_list list;
    sync_batch b;
    int n = 0;
    for (int half : order)
        n += apply_half(s, base, base_length, half_start(map, half, h.half_size), sizes[half],
                        h.epoch, h.applied, list, b);
    sync_batch_now(s, b);
    list.release();
    b.files.release();
    b.folders.release();
    return n;
}

// ---- the sync thread ----

// The journal's header: its records up to `applied` are in their files.
void write_applied(sync_state& s, uint64_t applied) {
    journal_state& j = s.journal;
    journal_header h;
    h.half_size = row_journal_half_size;
    h.epoch = j.epoch;
    h.applied = applied;
    put_journal_header(j.map, h);
    if (msync(j.map, row_journal_header_size, MS_SYNC) != 0)
        note_failure(s, "sync", row_journal_file, errno);
}

// The pages of a half the control thread will fill next, made writable
// beforehand: a first write to a page of a mapped file costs a page fault,
// many times the cost of the write itself, and a page written back is
// write-protected again. Made here, the faults cost the control thread
// nothing. It fills about as much as in the batch before.
void prepare_half(char* map, int half, size_t used_before) {
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t bytes = std::max(used_before * 2, size_t(prepared_minimum));
    bytes = std::min((bytes + page - 1) / page * page, size_t(row_journal_half_size));
    madvise(half_start(map, half, row_journal_half_size), bytes, MADV_POPULATE_WRITE);
}

// Called with the lock held, which it gives up while it syncs: takes the
// batch being filled and the half of the journal being filled, applies the
// journal's records, syncs the files and counts them durable.
void sync_filled_batch(sync_state& s) {
    sync_batch* batch = s.filling;
    s.filling = s.draining;
    s.draining = batch;
    s.hurry = false;
    journal_state& j = s.journal;
    int half = -1;
    uint32_t used = 0;
    uint64_t last_number = 0;
    if (j.open && j.used > 0) {
        half = j.active;
        used = j.used;
        last_number = j.next_number - 1;
        j.active = 1 - j.active;
        j.used = 0;
        pthread_cond_broadcast(&s.space);
    }
    pthread_mutex_unlock(&s.lock);
    if (half >= 0) {
        // The records reach the disk before any file changes, so that a
        // power cut in the middle of the batch finds them for the next start.
        char* start = half_start(j.map, half, row_journal_half_size);
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        if (msync(start, (used + page - 1) / page * page, MS_SYNC) != 0)
            note_failure(s, "sync", row_journal_file, errno);
        apply_half(s, j.base, j.base_length, start, used, j.epoch, 0, j.records, *batch);
        // The list of a burst of small records is not kept for the next batch.
        if (j.records.capacity > kept_records) j.records.release();
        s.applied.store(last_number, std::memory_order_release);
        pthread_mutex_lock(&s.lock);
        pthread_cond_broadcast(&s.synced);
        pthread_mutex_unlock(&s.lock);
    }
    sync_batch_now(s, *batch);
    remove_replaced(*batch);
    if (half >= 0) {
        write_applied(s, last_number);
        prepare_half(j.map, half, used);
    }
    pthread_mutex_lock(&s.lock);
    if (batch->last) s.durable = batch->last;
    batch->files.clear();
    batch->folders.clear();
    batch->replaced.clear();
    batch->whole_file_systems = false;
    batch->last = 0;
    pthread_cond_broadcast(&s.synced);
}

void* sync_thread(void*) {
    sync_state& s = state();
    pthread_mutex_lock(&s.lock);
    for (;;) {
        // Idle for a while: the thread ends, and the next write starts one.
        timespec idle_end;
        clock_gettime(CLOCK_MONOTONIC, &idle_end);
        add_ms(idle_end, idle_exit_ms);
        while (s.filling->last == 0) {
            if (pthread_cond_timedwait(&s.work, &s.lock, &idle_end) == ETIMEDOUT &&
                s.filling->last == 0) {
                s.thread_running = false;
                pthread_mutex_unlock(&s.lock);
                return nullptr;
            }
        }
        // A short wait lets a burst of writes share one sync.
        timespec due = s.filling->first_write;
        add_ms(due, batch_delay_ms);
        for (;;) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (!before(now, due) || s.filling->whole_file_systems || s.hurry) break;
            pthread_cond_timedwait(&s.work, &s.lock, &due);
        }
        sync_filled_batch(s);
    }
}

// A child of fork has no sync thread: it starts its own on its first write.
// It writes its files directly: the journal belongs to the parent.
void before_fork() {
    pthread_mutex_lock(&state().lock);
}
void after_fork_parent() {
    pthread_mutex_unlock(&state().lock);
}
void after_fork_child() {
    sync_state& s = state();
    s.thread_running = false;
    s.journal.open = false;
    // The parent's thread may have been waiting on them: made anew, not
    // destroyed (destroying waits for waiters that do not exist here).
    memset(&s.work, 0, sizeof s.work);
    memset(&s.synced, 0, sizeof s.synced);
    memset(&s.space, 0, sizeof s.space);
    init_conditions(s);
    pthread_mutex_unlock(&s.lock);
}

// Called with the lock held.
void install_fork_handlers(sync_state& s) {
    if (!s.fork_handlers) {
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        s.fork_handlers = true;
    }
}

// Called with the lock held.
void start_sync_thread(sync_state& s) {
    if (s.thread_running) return;
    install_fork_handlers(s);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, sync_thread, nullptr) != 0) return;
    pthread_setname_np(thread, "row-sync");
    pthread_detach(thread);
    s.thread_running = true;
}

// Called with the lock held: counts a write into the batch being filled
// and wakes the thread on the first write of a batch.
uint64_t count_write(sync_state& s) {
    sync_batch& b = *s.filling;
    if (b.last == 0) {
        clock_gettime(CLOCK_MONOTONIC, &b.first_write);
        pthread_cond_signal(&s.work);
    }
    b.last = ++s.written;
    return b.last;
}

// When no thread could be started: syncs here rather than never.
void sync_without_thread(sync_state& s) {
    pthread_mutex_lock(&s.lock);
    sync_filled_batch(s);
    pthread_mutex_unlock(&s.lock);
}

// Waits, with the lock held, until the predicate holds; the thread starts
// its batch at once.
template <class F>
bool wait_for_batch(sync_state& s, const timespec* due, F done) {
    bool ok = true;
    while (!done() && ok) {
        s.hurry = true;
        start_sync_thread(s);
        if (!s.thread_running) {
            sync_filled_batch(s);
            continue;
        }
        pthread_cond_signal(&s.work);
        if (due)
            ok = pthread_cond_timedwait(&s.synced, &s.lock, due) != ETIMEDOUT || done();
        else
            pthread_cond_wait(&s.synced, &s.lock);
    }
    return ok;
}

// ---- writing directly, without a journal ----

// Hands a written path and its folder to the sync thread.
void queue_sync(const char* path, size_t path_length, const char* folder, size_t folder_length,
                const char* replaced = nullptr, size_t replaced_length = 0) {
    sync_state& s = state();
    pthread_mutex_lock(&s.lock);
    start_sync_thread(s);
    sync_batch& b = *s.filling;
    // The thread is woken by the first write of a batch and when the batch
    // turns to syncing whole file systems; the writes between wake nobody.
    bool was_whole = b.whole_file_systems;
    b.add(path, path_length, folder, folder_length);
    // Not kept (no memory): the loader removes it at the next start.
    if (replaced) b.replaced.add(replaced, replaced_length);
    count_write(s);
    if (b.whole_file_systems && !was_whole) pthread_cond_signal(&s.work);
    bool running = s.thread_running;
    failure_report failure;
    failure.take(s);
    pthread_mutex_unlock(&s.lock);
    failure.log();
    if (!running) sync_without_thread(s);
}

// The sync thread gets absolute paths: the working directory may change
// between a write and its sync (the tests change it).
void absolute_folder(const str& folder, std::string& out) {
    out.clear();
    if (str_is_empty(folder) || str_char_at(folder, 0) != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            out = cwd;
            out += '/';
        }
    }
    out.append(str_data(folder), size_t(str_length(folder)));
}

bool write_directly(const str& folder, const str& name, const char* data, int length) {
    // Control thread only: the paths are built in buffers kept between calls.
    static std::string path, temp, folder_path;
    absolute_folder(folder, folder_path);
    path = folder_path;
    path += '/';
    path.append(str_data(name), size_t(str_length(name)));
    sync_state& s = state();
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char suffix[temp_suffix_length + 1];
        temp_suffix(suffix, s.temp_number.fetch_add(1, std::memory_order_relaxed));
        temp = path;
        temp += '.';
        temp += suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT && attempt == 0) {
            make_directories(str(path.c_str()));
            continue;
        }
        if (fd < 0 && errno != EEXIST) break;
    }
    str shown = folder + str_slash + name;
    if (fd < 0) {
        log_format(LOG_GENERAL, 1, "Could not open %s for writing", shown);
        return false;
    }
    bool ok = length >= 0 && write_all(fd, data, size_t(length));
    if (close(fd) != 0) ok = false;
    // The new file and the old one swap names: the name holds the new
    // content at once, whole, and the old content stays under the private
    // name until the sync thread has made the new one durable. A plain
    // rename over the old file would do (ext4 then starts writing the new
    // data at once, so that a power cut never finds the name emptied), but
    // that write makes the caller wait for the disk. A power cut before the
    // sync may find the new file empty; the loader then takes the old one
    // back (list_row_files). Whatever the name was, a link included, is
    // replaced: nothing is ever written through a link.
    bool swapped = false;
    if (ok) {
        swapped = renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0;
        if (!swapped) ok = rename(temp.c_str(), path.c_str()) == 0;
    }
    if (swapped) {
        struct stat st;
        bool exists = lstat(temp.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            // A folder in the way stays where it was: the write fails.
            renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
            ok = false;
        } else if (exists && S_ISLNK(st.st_mode)) {
            log_format(LOG_GENERAL, 1, "Replacing the link %s by a file", shown);
        }
    }
    if (!ok) {
        log_format(LOG_GENERAL, 1, "Could not write %s", shown);
        unlink(temp.c_str());
        return false;
    }
    if (swapped)
        queue_sync(path.data(), path.size(), folder_path.data(), folder_path.size(), temp.data(),
                   temp.size());
    else
        queue_sync(path.data(), path.size(), folder_path.data(), folder_path.size());
    return true;
}

bool remove_directly(const str& folder, const str& name) {
    static std::string path, folder_path;
    absolute_folder(folder, folder_path);
    path = folder_path;
    path += '/';
    path.append(str_data(name), size_t(str_length(name)));
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    queue_sync(nullptr, 0, folder_path.data(), folder_path.size());
    return true;
}

// ---- the journal's side of the control thread ----

// The files whose newest change is in the journal, by "folder/name", for
// the readers of the control thread. An entry whose record is applied
// counts no more; such entries go whenever the map has doubled.
struct pending_change {
    uint64_t number;
    journal_kind kind;
    const char* data;  // into the journal
    uint32_t length;
};

struct pending_changes {
    std::unordered_map<std::string, pending_change> files;
    std::string key;
    size_t size_at_sweep = 0;

    const std::string& key_of(const char* folder, uint32_t folder_length, const char* name,
                              uint32_t name_length) {
        key.assign(folder, folder_length);
        key += '/';
        key.append(name, name_length);
        return key;
    }
};

pending_changes& pending() {
    static pending_changes* p = new pending_changes;
    return *p;
}

void note_pending(const journal_record& r) {
    pending_changes& p = pending();
    p.files[p.key_of(r.folder, r.folder_length, r.name, r.name_length)] =
        pending_change{r.number, r.kind, r.data, r.data_length};
    if (p.files.size() > 2 * p.size_at_sweep + 1024) {
        uint64_t applied = state().applied.load(std::memory_order_acquire);
        std::erase_if(p.files, [&](const auto& e) { return e.second.number <= applied; });
        p.size_at_sweep = p.files.size();
    }
}

// How long a write waits for the journal to be applied before it writes a
// file too large for the journal directly (the disk would have to stall).
const int durable_wait_ms = 600000;

// Appends a change to the journal; false when there is none or the path
// is not one for it, and the caller writes directly.
bool journal_change(journal_kind kind, const str& folder, const str& name, const char* data,
                    int length) {
    sync_state& s = state();
    journal_state& j = s.journal;
    if (!j.open || length < 0) return false;
    journal_record r;
    r.kind = kind;
    r.folder = str_data(folder);
    r.folder_length = uint32_t(str_length(folder));
    r.name = str_data(name);
    r.name_length = uint32_t(str_length(name));
    r.data = data;
    r.data_length = uint32_t(length);
    if (!is_journal_path(r.folder, r.folder_length, r.name, r.name_length)) return false;
    size_t size = journal_record_size(r.folder_length, r.name_length, r.data_length);
    if (size > row_journal_half_size) {
        // Written directly once everything before it is durable, so that
        // no replay of the journal brings older bytes back over it.
        if (!wait_row_files_durable(row_files_written(), durable_wait_ms))
            log_format(LOG_GENERAL, 1, "Tables: the row journal could not be applied");
        return false;
    }
    pthread_mutex_lock(&s.lock);
    start_sync_thread(s);
    timespec wait_start{};
    bool waited = false;
    while (j.used + size > row_journal_half_size) {
        // Full: the sync thread starts its batch at once, and the other
        // half is free once it has applied the one before.
        if (!waited) clock_gettime(CLOCK_MONOTONIC, &wait_start);
        waited = true;
        s.hurry = true;
        if (!s.thread_running) {
            sync_filled_batch(s);
            continue;
        }
        pthread_cond_signal(&s.work);
        pthread_cond_wait(&s.space, &s.lock);
    }
    char* at = half_start(j.map, j.active, row_journal_half_size) + j.used;
    r.epoch = j.epoch;
    r.number = j.next_number++;
    put_journal_record(at, r);
    j.used += uint32_t(size);
    count_write(s);
    bool running = s.thread_running;
    failure_report failure;
    failure.take(s);
    pthread_mutex_unlock(&s.lock);
    failure.log();
    if (waited) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long ms = (now.tv_sec - wait_start.tv_sec) * 1000 +
                  (now.tv_nsec - wait_start.tv_nsec) / 1000000;
        log_format(LOG_GENERAL, 1, "Tables: the row journal was full, a write waited %d ms",
                   int(ms));
    }
    r.data = at + journal_record_header_size + r.folder_length + r.name_length;
    note_pending(r);
    if (!running) sync_without_thread(s);
    return true;
}

// Applies what the journal file of an earlier run holds; gives the epoch
// for this run, above that of the file, or 0 when there was none.
int replay_journal_file(sync_state& s, int fd, size_t size, const char* base, size_t base_length,
                        int& replayed, uint64_t& epoch) {
    if (size < row_journal_header_size) return 0;
    void* old = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (old == MAP_FAILED) return errno;
    journal_header h;
    if (get_journal_header(static_cast<char*>(old), h)) {
        replayed = replay_journal(s, static_cast<char*>(old), size, h, base, base_length);
        epoch = h.epoch + 1;
    } else {
        log_format(LOG_GENERAL, 0, "Tables: the row journal %S is damaged, not applied",
                   row_journal_file);
    }
    munmap(old, size);
    return 0;
}

// The file at its size with its blocks taken, mapped, with an empty header
// of the epoch on the disk.
int prepare_journal_file(int fd, uint64_t& epoch, char*& map) {
    // A new epoch, so that no record left in the file counts again.
    while (epoch == 0)
        random_fill(&epoch, sizeof epoch);
    if (ftruncate(fd, off_t(journal_map_size)) != 0) return errno;
    // The blocks are taken now: a full disk then never meets a write to
    // the mapping, which it would answer with SIGBUS.
    int error = posix_fallocate(fd, 0, off_t(journal_map_size));
    if (error) return error;
    void* mapped = mmap(nullptr, journal_map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) return errno;
    journal_header h;
    h.half_size = row_journal_half_size;
    h.epoch = epoch;
    put_journal_header(static_cast<char*>(mapped), h);
    if (msync(mapped, row_journal_header_size, MS_SYNC) != 0 || fsync(fd) != 0) {
        error = errno;
        munmap(mapped, journal_map_size);
        return error;
    }
    map = static_cast<char*>(mapped);
    for (int half = 0; half < 2; half++)
        prepare_half(map, half, row_journal_half_size);
    return 0;
}

void log_journal_failure(const char* what, int error) {
    log_format(LOG_GENERAL, 0, "Tables: %S the row journal %S: %S, rows are written directly",
               what, row_journal_file, strerror(error));
}

}  // namespace

bool replace_row_file(const str& folder, const str& name, const char* data, int length) {
    return journal_change(journal_write, folder, name, data, length) ||
           write_directly(folder, name, data, length);
}

bool remove_row_file(const str& folder, const str& name) {
    return journal_change(journal_removal, folder, name, nullptr, 0) ||
           remove_directly(folder, name);
}

namespace {

uint64_t read_count(uint64_t sync_state::*count) {
    sync_state& s = state();
    pthread_mutex_lock(&s.lock);
    uint64_t n = s.*count;
    pthread_mutex_unlock(&s.lock);
    return n;
}

}  // namespace

uint64_t row_files_written() {
    return read_count(&sync_state::written);
}

uint64_t row_files_durable() {
    return read_count(&sync_state::durable);
}

bool wait_row_files_durable(uint64_t written, int timeout_ms) {
    sync_state& s = state();
    timespec due;
    clock_gettime(CLOCK_REALTIME, &due);
    add_ms(due, timeout_ms);
    pthread_mutex_lock(&s.lock);
    bool ok = wait_for_batch(s, &due, [&] { return s.durable >= written; });
    pthread_mutex_unlock(&s.lock);
    return ok;
}

bool open_row_journal() {
    sync_state& s = state();
    journal_state& j = s.journal;
    if (j.open) return true;
    char base[PATH_MAX];
    if (!getcwd(base, sizeof base)) {
        log_journal_failure("cannot place", errno);
        return false;
    }
    size_t base_length = strlen(base);
    int fd = open(row_journal_file, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st;
    int error = 0;
    if (fd < 0 || fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)  // another process works in this folder
        error = errno;
    int replayed = 0;
    uint64_t epoch = 0;
    if (!error)
        error = replay_journal_file(s, fd, size_t(st.st_size), base, base_length, replayed, epoch);
    if (error) {
        log_journal_failure("cannot read", error);
        if (fd >= 0) close(fd);
        return false;
    }
    char* map = nullptr;
    error = prepare_journal_file(fd, epoch, map);
    failure_report failure;
    pthread_mutex_lock(&s.lock);
    failure.take(s);
    install_fork_handlers(s);
    if (!error) {
        j.fd = fd;
        j.map = map;
        memcpy(j.base, base, base_length + 1);
        j.base_length = base_length;
        j.epoch = epoch;
        j.next_number = 1;
        j.active = 0;
        j.used = 0;
        s.applied.store(0, std::memory_order_release);
        j.open = true;
    }
    pthread_mutex_unlock(&s.lock);
    failure.log();
    if (replayed)
        log_format(LOG_GENERAL, 1, "Tables: %d row file changes of the last run applied from %S",
                   replayed, row_journal_file);
    if (error) {
        // What the file held is in the row files now; emptied, it brings
        // nothing back over the files this run writes directly.
        log_journal_failure("cannot prepare", error);
        if (ftruncate(fd, 0) != 0) unlink(row_journal_file);
        close(fd);
        return false;
    }
    pending().files.clear();
    return true;
}

void close_row_journal() {
    sync_state& s = state();
    journal_state& j = s.journal;
    if (!j.open) return;
    pthread_mutex_lock(&s.lock);
    uint64_t written = s.written;
    wait_for_batch(s, nullptr, [&] { return s.durable >= written; });
    j.open = false;
    char* map = j.map;
    int fd = j.fd;
    j.map = nullptr;
    j.fd = -1;
    j.records.release();
    pthread_mutex_unlock(&s.lock);
    munmap(map, journal_map_size);
    close(fd);
    pending().files.clear();
}

pending_row_file find_pending_row_file(const str& folder, const char* name, const char*& data,
                                       int& length) {
    pending_changes& p = pending();
    if (p.files.empty()) return pending_row_file::none;
    if (!state().journal.open) {
        p.files.clear();  // a child of fork: the journal is the parent's
        return pending_row_file::none;
    }
    auto it = p.files.find(p.key_of(str_data(folder), uint32_t(str_length(folder)), name,
                                    uint32_t(strlen(name))));
    if (it == p.files.end()) return pending_row_file::none;
    if (it->second.number <= state().applied.load(std::memory_order_acquire)) {
        p.files.erase(it);
        return pending_row_file::none;
    }
    if (it->second.kind == journal_removal) return pending_row_file::removed;
    data = it->second.data;
    length = int(it->second.length);
    return pending_row_file::written;
}

void settle_row_folder(const str& folder) {
    pending_changes& p = pending();
    sync_state& s = state();
    if (p.files.empty() || !s.journal.open) return;
    uint64_t applied = s.applied.load(std::memory_order_acquire);
    uint64_t newest = 0;
    size_t n = size_t(str_length(folder));
    for (const auto& [key, change] : p.files)
        if (change.number > applied && change.number > newest && key.size() > n &&
            key.compare(0, n, str_data(folder), n) == 0 && key[n] == '/')
            newest = change.number;
    if (!newest) return;
    pthread_mutex_lock(&s.lock);
    wait_for_batch(s, nullptr,
                   [&] { return s.applied.load(std::memory_order_acquire) >= newest; });
    pthread_mutex_unlock(&s.lock);
}
