// Logging in 20 categories with per-category thresholds, system-wide and per
// domain. Callers test first, then format, then record.
#pragma once

#include <atomic>

#include "base/format.h"
#include "base/str.h"

enum log_category {
    LOG_GENERAL = 0,
    LOG_SIP = 1,
    LOG_MEDIA = 2,
    LOG_APP = 3,
    LOG_EMAIL = 4,
    LOG_WEBSERVER = 5,
    LOG_REGISTER = 6,
    LOG_SNMP = 7,
    LOG_TRUNK = 8,
    LOG_SOAP = 9,
    LOG_PROV = 10,
    LOG_WEBCLIENT = 11,
    LOG_PSTN = 12,
    LOG_TLS = 13,
    LOG_LDAP = 14,
    LOG_PACKETS = 15,
    LOG_CONFIG = 16,
    LOG_LYNC = 17,
    LOG_DNS = 18,
    LOG_BILL = 19,
    LOG_CATEGORIES = 20
};

struct mutex;
extern mutex log_mutex;

const char* log_category_name(int category);
bool log_enabled(int category, int level);
bool log_enabled_domain(int category, int level, int domain);
// Records a line. Bytes that came from the network may be in either text:
// control bytes are written as \xNN (a message keeps only its tabs; extra,
// a multi-line trace, also keeps its LF and CR LF line ends).
void log_add_message(int category, int level, int domain, const str& message, const str& extra);
// The text as log_add_message records it; the text itself (no copy) when
// nothing in it needs escaping.
str log_safe_text(const str& text, bool keep_line_ends);

// Off until start-up switches it on, and off again right before the process
// exits; while off every test says no.
extern std::atomic<bool> logging_active;

// Thresholds: a number (optional blank or minus, then digits), else 5 for
// "true" in any case, else 0. Categories outside 0..19 are ignored.
void set_log_level(int category, const str& value);
void set_domain_log_level(int domain, int category, const str& value);
int get_log_level(int category);
// The most entries a memory log keeps; negative keeps every entry.
void set_log_max_entries(int n);
void set_domain_log_max_entries(int domain, int n);
// The log file name pattern; a "$" stands for the entry's date. Caller must
// not hold log_mutex.
void set_log_file(const str& name);
void set_log_to_stderr(bool on);
void set_syslog_target(const str& target);

// The common case: a system-wide line formatted only when it will be kept.
template <class... A>
inline void log_format(int category, int level, const char* format, const A&... args) {
    if (log_enabled(category, level))
        log_add_message(category, level, 0, str_format(format, args...), str_empty);
}

// The same line to the system log and, for a domain id of 1 or more, to that
// domain's log, each under its own threshold; formatted only when one keeps
// it.
template <class... A>
inline void log_format_domain(int domain, int category, int level, const char* format,
                              const A&... args) {
    bool system = log_enabled(category, level);
    bool in_domain = domain >= 1 && log_enabled_domain(category, level, domain);
    if (!system && !in_domain) return;
    str text = str_format(format, args...);
    if (system) log_add_message(category, level, 0, text, str_empty);
    if (in_domain) log_add_message(category, level, domain, text, str_empty);
}
