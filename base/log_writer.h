// The log writer thread: log file lines, daily file names, removal of old
// daily files, and the hand-over to the remote syslog sender.
#pragma once

#include <cstdio>

#include "base/str.h"

struct log_entry;
struct tm;

// "[level] YYYYMMDDhhmmss: message", then a line feed and extra when extra is
// not empty.
str format_log_line(int level, const str& message, const str& extra, const tm& local);

// The pattern with its first "$" replaced by the date YYYY-MM-DD.
str log_file_for_date(const str& pattern, const tm& local);

// The remote syslog sender. The syslog client fills it in at start-up; until
// then nothing is sent.
struct log_syslog_sender {
    void (*configure)(const str& target) = nullptr;
    bool (*is_enabled)() = nullptr;
    void (*send)(int level, const str& message, const str& extra, const tm& local) = nullptr;
};
void set_log_syslog_sender(const log_syslog_sender& sender);
bool log_syslog_enabled();
void log_syslog_configure(const str& target);

// How many days of daily files stay (the setting log_keep); the settings
// registry fills it in. Without a reader the setting's default, 3, holds.
void set_log_keep_reader(int (*reader)());

// What the writer keeps between entries: the open file and its name.
struct log_writer_state {
    FILE* file = nullptr;
    str name;
};

// Writes one entry to the file named by the pattern and hands it to syslog.
void log_writer_write_entry(log_writer_state& writer, const log_entry& entry, const str& pattern);
// Writes every queued entry. Caller holds log_mutex; it is released while a
// line is written.
void write_queued_log_entries(log_writer_state& writer);
// Entries taken off the queue whose line is still being written, under
// log_mutex: a process that ends waits for them, or their lines are lost.
extern int log_entries_being_written;

// The body of the log writer thread; never returns.
[[noreturn]] void run_logging_loop();
