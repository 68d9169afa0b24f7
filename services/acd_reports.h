// Reports of an agent group from its call-segment records, in the time
// zone of the group's domain: the figures of one local day and the rows of
// its most recent calls. Read only. Caller holds ctrl_run_mutex.
#pragma once

#include <map>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> acd_report_variables;

// Fills the day's counters, sums, averages and agent rows into variables;
// previous_day moves the reference time back half an hour (the report made
// after midnight covers the day just ended), with_rows adds the call rows
// (variable "calls"); format "txt" writes them tab-separated, else HTML.
void acd_queue_report(int group, acd_report_variables& variables, bool previous_day,
                      bool with_rows, const str& format);
// The HTML rows of the group's newest calls, at most rows of them, newest
// first; reads only the rows it shows.
str acd_report_html(int group, int rows);
// "%2d:%2d", or the 12-hour forms ending in "A" or "P".
str format_clock_time(bool twelve_hour, int hour, int minute);
