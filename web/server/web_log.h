// Log lines about a web connection: to the system log when its threshold
// admits the level, and to the connection's domain log when the connection
// has a domain whose threshold admits it. Formatted only when one does.
#pragma once

#include "base/log.h"

template <class... A>
inline void web_log(int domain_id, int category, int level, const char* format, const A&... args) {
    bool system = log_enabled(category, level);
    bool domain = domain_id >= 1 && log_enabled_domain(category, level, domain_id);
    if (!system && !domain) return;
    str text = str_format(format, args...);
    if (system) log_add_message(category, level, 0, text, str_empty);
    if (domain) log_add_message(category, level, domain_id, text, str_empty);
}
