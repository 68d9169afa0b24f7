// The daily performance report to the administrators: the system's status
// figures in the HTML template and the five charts of the load history as
// embedded BMP pictures. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

void email_performance_report(const str& recipients, const str& load, const str& calls,
                              const str& registered, const str& quality, const str& traffic,
                              time_ms now);
// "Sessions: 3; HTTP-Threads: 5"
str format_sessions_stat();
// "1 01:01:01": days, hours, minutes and seconds.
str format_uptime(int64_t seconds);
