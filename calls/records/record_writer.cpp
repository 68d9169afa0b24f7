// The record file writer thread: takes the queued lines in batches, opens
// each file by walking its folders without following links, writes the
// batch's lines of a file in one write and makes them durable.
#include "calls/records/record_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "calls/call_log.h"

namespace {

// Lines waiting for the disk beyond this are dropped, not queued: a disk
// that stalls must not take the control half's memory with it.
const int64_t max_waiting_bytes = 64 * 1024 * 1024;

struct pending_line {
    int domain;
    std::string path, header, line;
};

// The writer runs until the process ends: its queue and locks are never
// destroyed, so no exit waits on a lock the writer sleeps in.
struct writer_state {
    std::mutex lock;
    std::condition_variable changed, drained;
    std::vector<pending_line> waiting;
    int64_t waiting_bytes = 0;
    uint64_t queued = 0, written = 0;
    int64_t dropped = 0;
    bool started = false;
};
writer_state& w = *new writer_state;

std::string text_of(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

void log_line(int domain, int category, int level, const str& text) {
    call_log_attached(domain, category, level, text, str_empty);
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// One file's share of a batch: its lines in queue order.
void write_batch_file(const std::string& path, const std::vector<const pending_line*>& lines) {
    int domain = lines.front()->domain;
    int fd = -1;
    below_open r = open_append_below(path.c_str(), fd);
    if (r == below_open::refused) {
        log_line(domain, LOG_APP, 3,
                 str_format("CDR URL: File name %s refused, it leads out of its folder",
                            str(path.c_str())));
        return;
    }
    if (r == below_open::failed) {
        log_line(domain, LOG_GENERAL, 1,
                 str_format("Could not open %s for writing", str(path.c_str())));
        return;
    }
    struct stat entry;
    std::string data;
    if (fstat(fd, &entry) == 0 && entry.st_size == 0) data = lines.front()->header;
    for (const pending_line* l : lines)
        data += l->line;
    if (!write_all(fd, data) || fdatasync(fd) != 0)
        log_line(domain, LOG_GENERAL, 1, str_format("Could not write %s", str(path.c_str())));
    close(fd);
}

// Lines of one batch, grouped by file in the order the files first came.
void write_batch(const std::vector<pending_line>& batch) {
    std::map<std::string, std::vector<const pending_line*>> by_file;
    std::vector<std::string> order;
    for (const pending_line& l : batch) {
        auto& lines = by_file[l.path];
        if (lines.empty()) order.push_back(l.path);
        lines.push_back(&l);
    }
    for (const std::string& path : order)
        write_batch_file(path, by_file[path]);
}

// Everything a batch allocated is freed before the batch is reported
// written: a waiter that goes on single-threaded finds the writer idle.
void run_record_writer() {
    pthread_setname_np(pthread_self(), "records");
    std::vector<pending_line> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(w.lock);
            w.changed.wait(guard, [] { return !w.waiting.empty(); });
            batch.swap(w.waiting);
            w.waiting_bytes = 0;
        }
        size_t taken = batch.size();
        write_batch(batch);
        batch.clear();
        std::lock_guard<std::mutex> guard(w.lock);
        w.written += taken;
        w.drained.notify_all();
    }
}

}  // namespace

void queue_record_append(int domain, const str& path, const str& header, const str& line) {
    pending_line item{domain, text_of(path), text_of(header), text_of(line)};
    int64_t size = int64_t(item.line.size() + item.path.size());
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (w.waiting_bytes + size > max_waiting_bytes) {
            if (w.dropped++ % 1000 == 0)
                log_line(domain, LOG_APP, 1,
                         str_format("CDR: File writer is behind, record for %s dropped", path));
            return;
        }
        if (!w.started) {
            std::thread(run_record_writer).detach();
            w.started = true;
        }
        w.waiting.push_back(std::move(item));
        w.waiting_bytes += size;
        w.queued++;
    }
    w.changed.notify_one();
}

void wait_for_record_writer() {
    std::unique_lock<std::mutex> guard(w.lock);
    uint64_t target = w.queued;
    w.drained.wait(guard, [target] { return w.written >= target; });
}

int64_t record_writer_backlog() {
    std::lock_guard<std::mutex> guard(w.lock);
    return int64_t(w.queued - w.written);
}

int64_t record_writer_dropped() {
    std::lock_guard<std::mutex> guard(w.lock);
    return w.dropped;
}
