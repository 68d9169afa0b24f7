// Logging in 20 categories with per-category thresholds, system-wide and per
// domain. Callers test first, then format, then record.
#pragma once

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
void log_add_message(int category, int level, int domain, const str& message, const str& extra);

// The common case: a system-wide line formatted only when it will be kept.
template <class... A>
inline void log_format(int category, int level, const char* format, const A&... args) {
    if (log_enabled(category, level))
        log_add_message(category, level, 0, str_format(format, args...), str_empty);
}
