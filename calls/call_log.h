// Call-control log lines: to the system log when its threshold admits the
// level, and to the call's domain log when that domain's threshold does.
// Formatted only when one of them keeps the line.
#pragma once

#include "base/format.h"
#include "base/log.h"

// Whether call_log would keep a line of that level: lets a caller skip
// building its arguments.
inline bool call_log_enabled(int domain, int category, int level) {
    return log_enabled(category, level) ||
           (domain > 0 && log_enabled_domain(category, level, domain));
}

template <class... A>
inline void call_log(int domain, int category, int level, const char* format, const A&... args) {
    bool system = log_enabled(category, level);
    bool in_domain = domain > 0 && log_enabled_domain(category, level, domain);
    if (!system && !in_domain) return;
    str line = str_format(format, args...);
    if (system) log_add_message(category, level, 0, line, str_empty);
    if (in_domain) log_add_message(category, level, domain, line, str_empty);
}

// A line with an attached text (a record, a message body), to the system
// log and the domain's log as call_log decides.
inline void call_log_attached(int domain, int category, int level, const str& line,
                              const str& attached) {
    if (log_enabled(category, level)) log_add_message(category, level, 0, line, attached);
    if (domain > 0 && log_enabled_domain(category, level, domain))
        log_add_message(category, level, domain, line, attached);
}
