// The log writer thread: log file lines, daily file names, removal of old
// daily files, and the hand-over to the remote syslog sender.
#include "base/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "base/files.h"
#include "base/log_memory.h"
#include "base/mutex.h"

namespace {

// Drains the queue of log entries on a thread of its own and passes them to the log file and the
// syslog sender. The loop sleeps until signalled or timed out, then takes entries one at a time
// under log_mutex and releases it for the slow output. The file name follows from the entry's own
// time, so the first entry of a new day closes the old file, removes an expired one and opens the
// next. Syslog is reached through function pointers, which may be unset.
log_syslog_sender syslog_sender;
int (*log_keep_reader)() = nullptr;

const int default_log_keep = 3;
const int writer_wait_ms = 60000;

void append_two_digits(str& s, int value) {
    str_append_char(s, (unsigned char)('0' + (value / 10) % 10));
    str_append_char(s, (unsigned char)('0' + value % 10));
}

void append_year(str& s, int year) {
    append_two_digits(s, year / 100);
    append_two_digits(s, year % 100);
}

tm local_time_of(time_ms t) {
    time_t seconds = time_t(time_ms_to_seconds(t));
    tm local;
    localtime_r(&seconds, &local);
    return local;
}

int log_keep_days() {
    return log_keep_reader ? log_keep_reader() : default_log_keep;
}

// Log files are private to the daemon's user, like every file it creates.
FILE* open_log_file(const str& name) {
    // open() needs a zero-terminated path, so the terminator is added to a copy.
    str cname = name + str_nul;
    int fd = open(c_str(cname), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "ab");
    // When fdopen fails the descriptor still belongs to this function and would leak without the
    // close.
    if (!f) close(fd);
    return f;
}

}  // namespace

int log_entries_being_written = 0;

str format_log_line(int level, const str& message, const str& extra, const tm& local) {
    str line("[");
    str_append(line, str_from_int(level));
    str_append_cstr(line, "] ");
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    append_year(line, local.tm_year + 1900);
    append_two_digits(line, local.tm_mon + 1);
    append_two_digits(line, local.tm_mday);
    append_two_digits(line, local.tm_hour);
    append_two_digits(line, local.tm_min);
    append_two_digits(line, local.tm_sec);
    str_append_cstr(line, ": ");
    str_append(line, message);
    if (!str_is_empty(extra)) {
        str_append(line, str_lf);
        str_append(line, extra);
    }
    return line;
}

str log_file_for_date(const str& pattern, const tm& local) {
    int dollar = str_find(pattern, str("$"));
    // Without a "$" the name never changes with the date. Otherwise the first "$" is replaced:
    // "log$.txt" gives "log2024-03-05.txt" on 5 March 2024.
    if (dollar < 0) return pattern;
    str name = str_left(pattern, dollar);
    append_year(name, local.tm_year + 1900);
    str_append_char(name, '-');
    append_two_digits(name, local.tm_mon + 1);
    str_append_char(name, '-');
    append_two_digits(name, local.tm_mday);
    str_append(name, str_from(pattern, dollar + 1));
    return name;
}

void set_log_syslog_sender(const log_syslog_sender& sender) {
    syslog_sender = sender;
}

bool log_syslog_enabled() {
    return syslog_sender.is_enabled && syslog_sender.is_enabled();
}

void log_syslog_configure(const str& target) {
    if (syslog_sender.configure) syslog_sender.configure(target);
}

void set_log_keep_reader(int (*reader)()) {
    log_keep_reader = reader;
}

void log_writer_write_entry(log_writer_state& writer, const log_entry& entry, const str& pattern) {
    tm local = local_time_of(entry.time);
    str name = log_file_for_date(pattern, local);
    // The name differs after a change of date or of the pattern; an empty new pattern just closes
    // the file.
    if (!str_is_empty(writer.name) && !str_equals(writer.name, name)) {
        if (writer.file) fclose(writer.file);
        writer.file = nullptr;
        str_clear(writer.name);
        int keep = log_keep_days();
        if (str_contains_char(pattern, '$') && keep > 0) {
            // An hour's margin keeps a daylight-saving change from picking the
            // file of the day after.
            time_ms old = entry.time;
            // With 3 days kept, an entry at 00:00:05 on the 10th gives 01:00:05 on the 7th, so the
            // file of the 7th goes and those of the 8th and 9th stay.
            time_ms_add_seconds(old, -keep * 86400 + 3600);
            remove_file(log_file_for_date(pattern, local_time_of(old)), true);
        }
    }
    // A failed open leaves the file null, so the next entry tries again.
    if (!str_is_empty(name) && !writer.file) {
        writer.file = open_log_file(name);
        writer.name = name;
    }
    if (writer.file) {
        str line = format_log_line(entry.level, entry.message, entry.extra, local);
        str_append(line, str_lf);
        fwrite(str_data(line), 1, size_t(str_length(line)), writer.file);
        // Flushed per entry, so that a line does not linger in the stdio buffer until later ones
        // fill it.
        fflush(writer.file);
    }
    if (syslog_sender.send) syslog_sender.send(entry.level, entry.message, entry.extra, local);
}

void write_queued_log_entries(log_writer_state& writer) {
    while (!log_writer_queue.empty()) {
        log_entry entry = log_writer_queue.front();
        log_writer_queue.pop_front();
        str pattern = log_file_name;
        // An entry taken off the queue but not yet written is visible only in this count, so an
        // empty queue alone does not mean the output is done. It changes only while log_mutex is
        // held.
        log_entries_being_written++;
        // Entry and pattern are copies by now, so other threads can log or change the file name
        // during the write.
        mutex_unlock(log_mutex, "write_queued_log_entries", 1);
        log_writer_write_entry(writer, entry, pattern);
        mutex_lock(log_mutex, "write_queued_log_entries", 2);
        log_entries_being_written--;
    }
}

void run_logging_loop() {
    log_writer_state writer;
    mutex_lock(log_mutex, "run_logging_loop", 1);
    for (;;) {
        mutex_unlock(log_mutex, "run_logging_loop", 2);
        wakeup_event_wait_ms(log_writer_event, writer_wait_ms);
        mutex_lock(log_mutex, "run_logging_loop", 3);
        // Needs log_mutex held and returns with it held. It runs after a timeout too, so queued
        // entries do not depend on the signal alone.
        write_queued_log_entries(writer);
    }
}
