// The row file writer of the control thread and its background sync thread.
//
// The sync thread allocates nothing and logs nothing: the memory pool and
// the string type are unlocked until the threads of the daemon start, and
// this thread may run before that (tests, start-up). Everything it reads is
// prepared by the writer in buffers of the C heap, handed over under a
// pthread lock that neither side holds while it touches the disk.
#include "store/row_sync.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/files.h"
#include "base/log.h"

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
};

struct sync_batch {
    path_list files;
    path_list folders;
    path_list replaced;  // the files the writes replaced, removed once synced
    bool whole_file_systems = false;  // too many files to sync one by one
    uint64_t last = 0;                // the last write the batch covers
    timespec first_write{};
};

struct sync_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t synced = PTHREAD_COND_INITIALIZER;
    sync_batch batches[2];
    sync_batch* filling = &batches[0];
    sync_batch* draining = &batches[1];
    uint64_t written = 0;
    uint64_t durable = 0;
    bool thread_running = false;
    bool fork_handlers = false;
    // The first failure of the sync thread, for the writer to log.
    int failed_errno = 0;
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
}

// Never destroyed: the sync thread may outlive the static destructors.
sync_state& state() {
    static sync_state* s = [] {
        sync_state* made = new (std::malloc(sizeof(sync_state))) sync_state;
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

void note_failure(sync_state& s, const char* path, int error) {
    pthread_mutex_lock(&s.lock);
    if (!s.failed_errno) {
        s.failed_errno = error;
        strncpy(s.failed_path, path, sizeof s.failed_path - 1);
    }
    pthread_mutex_unlock(&s.lock);
}

void sync_path(sync_state& s, const char* path, bool folder) {
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    int fd = open(path, flags);
    if (fd < 0) return;  // replaced or removed since: its folder is synced too
    struct stat st;
    bool right_kind = fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
    if (right_kind && fsync(fd) != 0) note_failure(s, path, errno);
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
                if (syncfs(fd) != 0) note_failure(s, folder, errno);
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
// power cut finds them beside it (see replace_row_file).
void remove_replaced(const sync_batch& b) {
    for (size_t at = 0; at < b.replaced.used; at += strlen(b.replaced.bytes + at) + 1)
        unlink(b.replaced.bytes + at);
}

// Called with the lock held, which it gives up while it syncs: takes the
// batch being filled, syncs it and counts it durable.
void sync_filled_batch(sync_state& s) {
    sync_batch* batch = s.filling;
    s.filling = s.draining;
    s.draining = batch;
    pthread_mutex_unlock(&s.lock);
    sync_batch_now(s, *batch);
    remove_replaced(*batch);
    pthread_mutex_lock(&s.lock);
    s.durable = batch->last;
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
            if (!before(now, due) || s.filling->whole_file_systems) break;
            pthread_cond_timedwait(&s.work, &s.lock, &due);
        }
        sync_filled_batch(s);
    }
}

// A child of fork has no sync thread: it starts its own on its first write.
void before_fork() {
    pthread_mutex_lock(&state().lock);
}
void after_fork_parent() {
    pthread_mutex_unlock(&state().lock);
}
void after_fork_child() {
    sync_state& s = state();
    s.thread_running = false;
    // The parent's thread may have been waiting on them: made anew, not
    // destroyed (destroying waits for waiters that do not exist here).
    memset(&s.work, 0, sizeof s.work);
    memset(&s.synced, 0, sizeof s.synced);
    init_conditions(s);
    pthread_mutex_unlock(&s.lock);
}

// Called with the lock held.
void start_sync_thread(sync_state& s) {
    if (s.thread_running) return;
    if (!s.fork_handlers) {
        pthread_atfork(before_fork, after_fork_parent, after_fork_child);
        s.fork_handlers = true;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, sync_thread, nullptr) != 0) return;
    pthread_setname_np(thread, "row-sync");
    pthread_detach(thread);
    s.thread_running = true;
}

// Hands a written path and its folder to the sync thread.
void queue_sync(const char* path, size_t path_length, const char* folder, size_t folder_length,
                const char* replaced = nullptr, size_t replaced_length = 0) {
    sync_state& s = state();
    pthread_mutex_lock(&s.lock);
    start_sync_thread(s);
    sync_batch& b = *s.filling;
    // The thread is woken by the first write of a batch and when the batch
    // turns to syncing whole file systems; the writes between wake nobody.
    bool wake = b.last == 0;
    if (wake) clock_gettime(CLOCK_MONOTONIC, &b.first_write);
    bool was_whole = b.whole_file_systems;
    bool stored = true;
    if (path && !b.whole_file_systems) {
        if (b.files.count >= files_synced_one_by_one)
            b.whole_file_systems = true;
        else
            stored = b.files.add_new(path, path_length);
    }
    if (!b.folders.contains(folder, folder_length))
        stored = b.folders.add(folder, folder_length) && stored;
    // Not kept (no memory): the loader removes it at the next start.
    if (replaced) b.replaced.add(replaced, replaced_length);
    if (!stored || b.folders.count > max_folders) b.whole_file_systems = true;
    b.last = ++s.written;
    if (b.whole_file_systems && !was_whole) wake = true;
    bool running = s.thread_running;
    int failed = s.failed_errno;
    char failed_path[sizeof s.failed_path];
    memcpy(failed_path, s.failed_path, sizeof failed_path);
    s.failed_errno = 0;
    if (wake) pthread_cond_signal(&s.work);
    pthread_mutex_unlock(&s.lock);
    if (failed)
        log_format(LOG_GENERAL, 1, "Could not sync %S: %S", failed_path, strerror(failed));
    if (!running) {
        // No thread could be started: sync here rather than never.
        pthread_mutex_lock(&s.lock);
        sync_filled_batch(s);
        pthread_mutex_unlock(&s.lock);
    }
}

bool write_all(int fd, const char* data, int length) {
    while (length > 0) {
        ssize_t n = write(fd, data, size_t(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= int(n);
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

}  // namespace

bool replace_row_file(const str& folder, const str& name, const char* data, int length) {
    // Control thread only: the paths are built in buffers kept between calls.
    static std::string path, temp, folder_path;
    static uint32_t counter = uint32_t(getpid()) * 2654435761u;
    absolute_folder(folder, folder_path);
    path = folder_path;
    path += '/';
    path.append(str_data(name), size_t(str_length(name)));
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char suffix[temp_suffix_length + 1];
        temp_suffix(suffix, counter++);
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
    bool ok = write_all(fd, data, length);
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

bool remove_row_file(const str& folder, const str& name) {
    static std::string path, folder_path;
    absolute_folder(folder, folder_path);
    path = folder_path;
    path += '/';
    path.append(str_data(name), size_t(str_length(name)));
    if (unlink(path.c_str()) != 0) return errno == ENOENT;
    queue_sync(nullptr, 0, folder_path.data(), folder_path.size());
    return true;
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
    bool ok = true;
    while (s.durable < written && ok)
        ok = pthread_cond_timedwait(&s.synced, &s.lock, &due) != ETIMEDOUT || s.durable >= written;
    pthread_mutex_unlock(&s.lock);
    return ok;
}
