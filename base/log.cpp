// Logging in 20 categories: thresholds, repeat folding, the memory logs, the
// stderr copy and the queue of the log writer.
#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "base/log_memory.h"
#include "base/log_writer.h"
#include "base/mutex.h"

// Takes log lines from many threads, drops those above their threshold, and keeps the rest in a
// global or a per-domain memory log. A line is tested first, then escaped, then folded into the
// previous one if identical, and otherwise appended under log_mutex. System-wide entries may also
// be collected for stderr and queued for the writer thread, while domain entries stay in memory.
// Thresholds and capacities are atomics, so they can be read without the lock; the entries, the
// folding state, the queue and the file name pattern depend on log_mutex.
mutex log_mutex{lock_rank_log};
std::atomic<bool> logging_active{false};
std::deque<log_entry> log_writer_queue;
str log_file_name;
// Never destroyed: the writer thread may still wait on it while the process
// exits.
wakeup_event& log_writer_event = *new wakeup_event;

namespace {

const char* const category_names[LOG_CATEGORIES] = {
    "GENERAL", "SIP",     "MEDIA",  "APP",  "EMAIL",     "WEBSERVER", "REGISTER",
    "SNMP",    "TRUNK",   "SOAP",   "PROV", "WEBCLIENT", "PSTN",      "TLS",
    "LDAP",    "PACKETS", "CONFIG", "LYNC", "DNS",       "BILL",
};

memory_log global_log;
std::map<int, memory_log> domain_logs;
std::atomic<bool> log_to_stderr{false};

bool valid_category(int category) {
    return category >= 0 && category < LOG_CATEGORIES;
}

// The domain's memory log, created on first use under log_mutex.
memory_log& domain_log(int domain) {
    // log_add_message and write_log already hold log_mutex when they get here, so this relies on
    // the mutex letting its owner lock it again. The reference outlives the guard because a
    // std::map does not move its elements when others are added.
    mutex_guard guard(log_mutex, "domain_log", 1);
    return domain_logs[domain];
}

int threshold_value(const str& value) {
    int n = str_length(value);
    int i = 0;
    // One leading blank or minus is skipped for the digit test only. A lone "-" or an empty value
    // leaves no digits and ends up as 0, which still lets level 0 lines through.
    if (n > 0 && (str_char_at(value, 0) == ' ' || str_char_at(value, 0) == '-')) i = 1;
    bool digits = i < n;
    for (int k = i; k < n; k++)
        if (str_char_at(value, k) < '0' || str_char_at(value, k) > '9') digits = false;
    if (digits) return str_to_int(value);
    if (str_equals_nocase_cstr(value, "true")) return 5;
    return 0;
}

// Whether the byte at i is written as \xNN: every control byte but tab, and
// with keep_line_ends an LF and the CR of a CR LF pair.
bool needs_escape(const unsigned char* d, int n, int i, bool keep_line_ends) {
    unsigned char c = d[i];
    if (c >= 0x20 && c != 0x7f) return false;
    if (c == '\t') return false;
    if (!keep_line_ends) return true;
    if (c == '\n') return false;
    // A CR stays only as part of a line end: "a\r\nb" is unchanged, while in "a\rb" the CR becomes
    // \x0d.
    return !(c == '\r' && i + 1 < n && d[i + 1] == '\n');
}

void trim(memory_log& log) {
    int capacity = log.capacity.load(std::memory_order_relaxed);
    // The oldest entries go first. The capacity starts at 0, so until one is set an entry is
    // removed again as soon as it is appended.
    while (capacity >= 0 && int(log.entries.size()) > capacity)
        log.entries.pop_front();
}

}  // namespace

const char* log_category_name(int category) {
    return valid_category(category) ? category_names[category] : category_names[0];
}

bool log_enabled(int category, int level) {
    return logging_active.load(std::memory_order_relaxed) && valid_category(category) &&
           global_log.thresholds[category].load(std::memory_order_relaxed) >= level;
}

bool log_enabled_domain(int category, int level, int domain) {
    if (!logging_active.load(std::memory_order_relaxed) || !valid_category(category)) return false;
    // Unlike log_enabled, this takes log_mutex for a domain of 1 or more, and creates that
    // domain's log if it is new.
    memory_log& log = domain > 0 ? domain_log(domain) : global_log;
    return log.thresholds[category].load(std::memory_order_relaxed) >= level;
}

str log_safe_text(const str& text, bool keep_line_ends) {
    int n = str_length(text);
    const unsigned char* d = reinterpret_cast<const unsigned char*>(str_data(text));
    int escaped = 0;
    for (int i = 0; i < n; i++)
        if (needs_escape(d, n, i, keep_line_ends)) escaped++;
    if (escaped == 0) return text;
    static const char hex[] = "0123456789abcdef";
    // An escaped byte grows from one to four, hence three extra each: "a", LF, "b" without kept
    // line ends needs 3 + 3 = 6 bytes. Both passes must use the same needs_escape arguments, or
    // the writes would not match this size.
    str out(static_cast<const char*>(nullptr), n + 3 * escaped);
    char* w = str_data_writable(out);
    for (int i = 0; i < n; i++) {
        if (!needs_escape(d, n, i, keep_line_ends)) {
            *w++ = char(d[i]);
            continue;
        }
        *w++ = '\\';
        *w++ = 'x';
        *w++ = hex[d[i] >> 4];
        *w++ = hex[d[i] & 15];
    }
    return out;
}

void set_log_level(int category, const str& value) {
    if (valid_category(category)) global_log.thresholds[category] = threshold_value(value);
}

void set_domain_log_level(int domain, int category, const str& value) {
    if (valid_category(category)) domain_log(domain).thresholds[category] = threshold_value(value);
}

int get_log_level(int category) {
    return valid_category(category) ? global_log.thresholds[category].load() : 0;
}

void set_log_max_entries(int n) {
    // Nothing is trimmed here; a smaller capacity takes effect when the next entry is written to
    // the log.
    global_log.capacity = n;
}

void set_domain_log_max_entries(int domain, int n) {
    domain_log(domain).capacity = n;
}

void set_log_file(const str& name) {
    mutex_must_not_own(log_mutex, "set_log_file", 1);
    mutex_guard guard(log_mutex, "set_log_file", 2);
    log_file_name = name;
}

void set_log_to_stderr(bool on) {
    log_to_stderr = on;
}

void set_syslog_target(const str& target) {
    log_syslog_configure(target);
}

memory_log& get_log_entries() {
    return global_log;
}

memory_log& get_domain_log(int domain) {
    return domain > 0 ? domain_log(domain) : global_log;
}

int log_entries_size() {
    mutex_must_own(log_mutex, "log_entries_size", 1);
    return int(global_log.entries.size());
}

void clear_log() {
    mutex_guard guard(log_mutex, "clear_log", 1);
    global_log.entries.clear();
}

void clear_log(int domain) {
    mutex_guard guard(log_mutex, "clear_log", 3);
    // A domain of 0 or less selects the global log, so this then clears the same entries as the
    // overload without arguments.
    get_domain_log(domain).entries.clear();
}

void write_log(int level, int category, int domain, const str& message, const str& extra,
               str& stderr_lines) {
    mutex_must_own(log_mutex, "write_log", 1);
    log_entry entry;
    entry.level = level;
    entry.category = category;
    entry.time = time_ms_now();
    entry.message = message;
    entry.extra = extra;
    // Domain entries end here: they reach neither stderr, nor the log file, nor syslog.
    if (domain > 0) {
        memory_log& log = domain_log(domain);
        log.entries.push_back(entry);
        trim(log);
        return;
    }
    global_log.entries.push_back(entry);
    trim(global_log);
    if (log_to_stderr.load(std::memory_order_relaxed)) {
        time_t seconds = time_t(time_ms_to_seconds(entry.time));
        tm local;
        localtime_r(&seconds, &local);
        str_append(stderr_lines, format_log_line(level, message, extra, local));
        str_append(stderr_lines, str_lf);
    }
    // Entries are queued only if a file name or syslog is set. When the queue is full the entry is
    // left out of it, but it is already in the memory log.
    if ((!str_is_empty(log_file_name) || log_syslog_enabled()) &&
        int(log_writer_queue.size()) < log_writer_queue_limit) {
        log_writer_queue.push_back(entry);
        wakeup_event_signal(log_writer_event);
    }
}

void log_add_message(int category, int level, int domain, const str& raw_message,
                     const str& raw_extra) {
    // Negative domains share the global log, and using 0 for them lets their repeats match in
    // last_domain.
    if (domain < 0) domain = 0;
    // Escaped before the lock: the copy, when one is needed, is made by the
    // caller's thread alone.
    str message = log_safe_text(raw_message, false);
    str extra = log_safe_text(raw_extra, true);
    // Written after log_mutex is released: stderr may be a pipe that blocks,
    // and the RTP thread must never wait for log_mutex across such a write.
    str stderr_lines;
    {
        mutex_guard guard(log_mutex, "log_add_message", 1);
        memory_log& log = domain > 0 ? domain_log(domain) : global_log;
        // Folding is kept per memory log, so a line in one domain does not interrupt a run of
        // repeats in another. The texts compared are the escaped ones.
        if (log.last_level == level && log.last_category == category && log.last_domain == domain &&
            str_equals(log.last_message, message) && str_equals(log.last_extra, extra)) {
            log.repeat_count++;
            return;
        }
        // The summary is written only when a different line arrives, and before it. Three
        // identical lines leave repeat_count at 2, and the added 1 counts the first, giving
        // "repeated 3 times". It carries the level and category of the repeated line.
        if (log.repeat_count > 0) {
            str text =
                str("Last message repeated ") + str_from_int(log.repeat_count + 1) + str(" times");
            write_log(log.last_level, log.last_category, log.last_domain, text, str_empty,
                      stderr_lines);
            log.repeat_count = 0;
        }
        log.last_category = category;
        log.last_level = level;
        log.last_domain = domain;
        log.last_message = message;
        log.last_extra = extra;
        write_log(level, category, domain, message, extra, stderr_lines);
    }
    // This may hold two lines, the repeat summary and the new message, written in one call.
    if (!str_is_empty(stderr_lines))
        fwrite(str_data(stderr_lines), 1, size_t(str_length(stderr_lines)), stderr);
}
