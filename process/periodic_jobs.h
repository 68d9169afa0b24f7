// The control half's clocks: keep_alive_timer on every wall-clock multiple of
// 15 seconds, and the quarter-hour thread with the midnight jobs.
#pragma once

#include "base/str.h"
#include "base/time_values.h"

// Arms keep_alive_timer on the control scheduler.
void arm_keep_alive_timer(int seconds);
void keep_alive_timer();
// Acts on a due restart request; caller holds ctrl_run_mutex.
void check_reboot();
// Sleeps; the caller must own neither run lock.
void wait_secs(int seconds);
[[noreturn]] void quarter_hour_thread();
void domain_midnight_events();
void domain_midnight_events_at(time_ms now);

// Hour and minute of the instant in the named zone.
void zone_local_time(time_ms t, const str& zone, int& hour, int& minute);
// 23:56 to 00:10 local time.
bool is_near_midnight(time_ms t, const str& zone);
// The quarter hour that begins at the report time hh:mm holds the instant.
bool is_report_time(int domain, int account, const str& text, time_ms t, const str& zone);
// The seconds the quarter-hour thread sleeps at minute m of the hour.
int quarter_hour_wait(int minute);
