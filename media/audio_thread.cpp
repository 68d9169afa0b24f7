// The audio job thread, its request queue and the WAV cache.
//
// An append series (the requests of one file from its first part to its
// last) is followed here: the header is finished from the file itself, so a
// recording appended to an existing file describes all of its data, and a
// series one of whose writes failed is reported as failed, not as written.
// A WAV series whose first request does not ask for a new file goes on in
// the file as the audio thread finds it: a missing or empty file gets its
// header then, so a recorder need not look at the disk itself.
#include "media/audio_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>

#include "base/files.h"
#include "base/log.h"
#include "base/mutex.h"
#include "link/dialog_messages.h"
#include "media/wav_file.h"

std::atomic<bool> keep_closed_media_files{false};

namespace {

struct wav_cache_entry {
    int open_count = 0;
    bool keep = false;
    str contents;
};

mutex queue_lock{lock_rank_media};
std::deque<media_request> queue;

mutex cache_lock{lock_rank_media};
std::map<str, wav_cache_entry, str_less_fn> wav_cache;

// The append series in progress, by file name; the audio thread's alone.
struct append_series {
    int64_t data_offset = 0;  // start of the data chunk's body (WAV formats)
    bool failed = false;
};
std::map<str, append_series, str_less_fn> series;

// Never destroyed: the audio thread waits on it until the process ends,
// also while exit handlers run.
wakeup_event& audio_event() {
    static wakeup_event& event = *[] {
        wakeup_event* e = new wakeup_event;
        wakeup_event_init(*e);
        return e;
    }();
    return event;
}

void post(const media_request& r, const char* trace_name) {
    mutex_lock(queue_lock, trace_name, 1);
    queue.push_back(r);
    mutex_unlock(queue_lock, trace_name, 2);
    wakeup_event_signal(audio_event());
}

void drop_from_cache(const str& name) {
    mutex_guard guard(cache_lock, "drop_from_cache", 1);
    wav_cache.erase(name);
}

bool is_wav_format(unsigned format) {
    return wav_header_length(format) > 0;
}

bool write_bytes(int fd, const char* data, int64_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, size_t(length));
        if (n <= 0) return false;
        data += n;
        length -= n;
    }
    return true;
}

bool put_le32_at(int fd, int64_t offset, uint32_t value) {
    unsigned char b[4] = {static_cast<unsigned char>(value & 0xff),
                          static_cast<unsigned char>((value >> 8) & 0xff),
                          static_cast<unsigned char>((value >> 16) & 0xff),
                          static_cast<unsigned char>(value >> 24)};
    return pwrite(fd, b, 4, off_t(offset)) == 4;
}

// A series that goes on in a file written before: the data chunk of its
// WAV header must be of the same format and the file's last chunk. A pad
// byte behind an odd data chunk is cut, so that new audio follows the old
// without a gap. False, with the reason logged, when the file cannot take
// more audio.
bool continue_existing_file(int fd, const str& name, unsigned format, append_series& s) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    int64_t size = int64_t(st.st_size);
    wav_layout w = parse_wav_file(fd, size);
    const char* reason = nullptr;
    if (w.result != wav_parse::ok)
        reason = wav_parse_reason(w.result);
    else if (w.format != format)
        reason = "different codec";
    else if (w.data_declared != 0 && w.data_offset + w.data_declared + (w.data_declared & 1) < size)
        reason = "data chunk is not the last chunk";
    if (reason) {
        log_format(LOG_MEDIA, 2, "Media: Cannot append media to file %s: %S", name, reason);
        return false;
    }
    s.data_offset = w.data_offset;
    // A finished file ends with its data (and a pad byte after odd data);
    // an unfinished one (data size 0) holds data up to its end.
    if (w.data_declared != 0 && w.data_offset + w.data_declared < size &&
        ftruncate(fd, off_t(w.data_offset + w.data_declared)) != 0)
        return false;
    return true;
}

// Pads odd data and writes the sizes of the whole file into its header.
bool finish_header(int fd, unsigned format, const append_series& s) {
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || int64_t(end) < s.data_offset) return false;
    int64_t data = int64_t(end) - s.data_offset;
    if (data > int64_t(0xfffffff0u) - s.data_offset) data = int64_t(0xfffffff0u) - s.data_offset;
    if ((data & 1) && !write_bytes(fd, "", 1)) return false;
    uint32_t riff = uint32_t(s.data_offset + data + (data & 1) - 8);
    bool ok = put_le32_at(fd, 4, riff) && put_le32_at(fd, s.data_offset - 4, uint32_t(data));
    if (ok && format == wav_format_gsm) {
        // The sample count of the "fact" chunk that the system's header has.
        char fact[4];
        if (pread(fd, fact, 4, 40) == 4 && memcmp(fact, "fact", 4) == 0)
            ok = put_le32_at(fd, 48, uint32_t(data / 65 * 320));
    }
    return ok;
}

}  // namespace

void read_open(const str& name, bool keep) {
    media_request r;
    r.kind = media_request::opening;
    r.name = name;
    r.first_part = keep;
    post(r, "read_open");
}

void read_close(const str& name) {
    media_request r;
    r.kind = media_request::closing;
    r.name = name;
    post(r, "read_close");
}

void delete_something(const str& name, bool cache_only) {
    media_request r;
    r.kind = media_request::removing;
    r.name = name;
    r.cache_only = cache_only;
    post(r, "delete_something");
}

void append_something(const str& message, const str& name, const str& data, unsigned format,
                      bool first, bool last, unsigned total) {
    media_request r;
    r.kind = media_request::appending;
    r.message = message;
    r.name = name;
    r.data = data;
    r.format = format;
    r.first_part = first;
    r.last_part = last;
    r.total = total;
    post(r, "append_something");
}

void create_something(const str& message, const str& name, const str& data,
                      const str& written_log, const str& failed_log, int log_domain) {
    media_request r;
    r.kind = media_request::creating;
    r.message = message;
    r.name = name;
    r.data = data;
    r.written_log = written_log;
    r.failed_log = failed_log;
    r.log_domain = log_domain;
    post(r, "create_something");
}

void rename_something(const str& name, const str& new_name) {
    media_request r;
    r.kind = media_request::renaming;
    r.name = name;
    r.data = new_name;
    post(r, "close");
}

bool take_cached_file(const str& name, str& contents) {
    mutex_guard guard(cache_lock, "read_header", 1);
    auto it = wav_cache.find(name);
    if (it == wav_cache.end()) return false;
    contents = it->second.contents;
    return true;
}

str get_audio_stat() {
    mutex_guard guard(cache_lock, "get_audio_stat", 1);
    return str_format("WAV cache: %d", int(wav_cache.size()));
}

str get_cache_filenames() {
    mutex_guard guard(cache_lock, "get_cache_filenames", 1);
    str out;
    for (const auto& [name, entry] : wav_cache) {
        if (!str_is_empty(out)) str_append(out, str_comma_space);
        str_append(out, name);
    }
    return out;
}

void process_open_request(const media_request& r) {
    {
        mutex_guard guard(cache_lock, "process_open_request", 1);
        auto it = wav_cache.find(r.name);
        if (it != wav_cache.end()) {
            it->second.open_count++;
            return;
        }
    }
    str contents = read_file(r.name);
    mutex_guard guard(cache_lock, "process_open_request", 3);
    wav_cache_entry& e = wav_cache[r.name];
    e.contents = contents;
    e.keep = r.first_part;
    e.open_count = 1;
}

void process_close_request(const media_request& r) {
    bool found = false;
    {
        mutex_guard guard(cache_lock, "process_close_request", 1);
        auto it = wav_cache.find(r.name);
        if (it != wav_cache.end()) {
            found = true;
            if (--it->second.open_count <= 0 && !keep_closed_media_files.load() && !it->second.keep)
                wav_cache.erase(it);
        }
    }
    if (!found)
        log_format(LOG_MEDIA, 8, "Media: File %s not found in the cache for closing", r.name);
}

void process_append_request(const media_request& r) {
    bool fresh = r.first_part || series.find(r.name) == series.end();
    bool wav = is_wav_format(r.format);
    // A WAV series that goes on in an existing file creates it when it is
    // missing, and never truncates it.
    bool go_on = wav && fresh && !r.first_part;
    if (r.first_part || go_on) make_directories(r.name);
    log_format(LOG_MEDIA, 9, "Media: Append %s %d init=%s final=%s codec=%d total=%d", r.name,
               str_length(r.data), r.first_part ? str_true : str_empty,
               r.last_part ? str_true : str_empty, int(r.format), int(r.total));
    append_series& s = series[r.name];
    if (r.first_part) s = append_series();
    if (!s.failed) {
        str path = to_unix_path(r.name) + str_nul;
        int flags = O_RDWR | O_CLOEXEC | (r.first_part ? O_CREAT | O_TRUNC : 0) |
                    (go_on ? O_CREAT : 0);
        int fd = open(c_str(path), flags, 0666);
        if (fd < 0) {
            log_format(LOG_MEDIA, 2, "Media: Could not append media to file %s", r.name);
            s.failed = true;
        } else {
            bool ok = true;
            struct stat st;
            bool empty = go_on && fstat(fd, &st) == 0 && st.st_size == 0;
            if (wav && (r.first_part || empty)) {
                str header = wav_header(r.format);
                s.data_offset = str_length(header);
                ok = write_bytes(fd, str_data(header), str_length(header));
            } else if (go_on) {
                ok = continue_existing_file(fd, r.name, r.format, s);
            }
            if (ok) ok = lseek(fd, 0, SEEK_END) >= 0;
            if (ok) ok = write_bytes(fd, str_data(r.data), str_length(r.data));
            if (ok && wav && r.last_part) ok = finish_header(fd, r.format, s);
            if (close(fd) != 0) ok = false;
            if (!ok) {
                log_format(LOG_MEDIA, 2, "Media: Could not append media to file %s", r.name);
                s.failed = true;
            }
        }
    }
    drop_from_cache(r.name);
    if (!r.last_part) return;
    bool failed = s.failed;
    series.erase(r.name);
    if (failed) {
        log_format(LOG_MEDIA, 2, "Media: File %s could not be written", r.name);
        return;
    }
    log_format(LOG_MEDIA, 8, "Media: File %s has been written", r.name);
    srv_post_file_written(r.message, r.name);
}

namespace {

void log_media_line(const media_request& r, const str& line) {
    if (str_is_empty(line)) return;
    if (log_enabled(LOG_MEDIA, 4)) log_add_message(LOG_MEDIA, 4, 0, line, str_empty);
    if (r.log_domain > 0 && log_enabled_domain(LOG_MEDIA, 4, r.log_domain))
        log_add_message(LOG_MEDIA, 4, r.log_domain, line, str_empty);
}

}  // namespace

void process_create_request(const media_request& r) {
    make_directories(r.name);
    str path = to_unix_path(r.name) + str_nul;
    int fd = open(c_str(path), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    if (!ok) {
        log_format(LOG_MEDIA, 2, "Media: Could not create file %s", r.name);
    } else {
        ok = write_bytes(fd, str_data(r.data), str_length(r.data));
        if (close(fd) != 0) ok = false;
        if (!ok) {
            log_format(LOG_MEDIA, 2, "Media: Could not write %s", r.name);
            unlink(c_str(path));
        }
    }
    drop_from_cache(r.name);
    if (!ok) {
        log_media_line(r, r.failed_log);
        return;
    }
    log_media_line(r, r.written_log);
    srv_post_file_written(r.message, r.name);
}

void process_delete_request(const media_request& r) {
    if (!r.cache_only) remove_file(r.name, true);
    drop_from_cache(r.name);
}

void process_rename_request(const media_request& r) {
    make_directories(r.data);
    rename_file(r.name, r.data);
    drop_from_cache(r.name);
    // Whatever was cached under the new name is no longer that file.
    drop_from_cache(r.data);
}

int process_media_queue() {
    int count = 0;
    mutex_lock(queue_lock, "audio_func", 1);
    while (!queue.empty()) {
        media_request r = queue.front();
        queue.pop_front();
        mutex_unlock(queue_lock, "audio_func", 2);
        switch (r.kind) {
            case media_request::opening: process_open_request(r); break;
            case media_request::closing: process_close_request(r); break;
            case media_request::appending: process_append_request(r); break;
            case media_request::removing: process_delete_request(r); break;
            case media_request::renaming: process_rename_request(r); break;
            case media_request::creating: process_create_request(r); break;
            default: break;
        }
        count++;
        mutex_lock(queue_lock, "audio_func", 3);
    }
    mutex_unlock(queue_lock, "audio_func", 4);
    return count;
}

void audio_func() {
    wakeup_event& event = audio_event();
    for (;;) {
        wakeup_event_wait(event);
        process_media_queue();
    }
}
