// Log lines about a web connection: to the system log when its threshold
// admits the level, and to the connection's domain log when the connection
// has a domain whose threshold admits it. Formatted only when one does.
#pragma once

#include "base/log.h"

template <class... A>
inline void web_log(int domain_id, int category, int level, const char* format, const A&... args) {
    log_format_domain(domain_id, category, level, format, args...);
}
