// The daily call-record reports of a domain (and of a trunk), and the
// delivery that every report mailed from the records shares: the table
// inline in the HTML body, or attached as an HTML page ("html") or as
// tab-separated text ("txt"). Callers hold ctrl_run_mutex.
#pragma once

#include <set>
#include <vector>

#include "base/str.h"
#include "base/time_values.h"
#include "interfaces/mime.h"

typedef std::set<int32_t> cdr_row_set;

// The calls of the domain that ended on the date before now's local date in
// the zone; domain 0 takes every domain's.
void select_yesterday_cdrs(const str& zone, time_ms now, cdr_row_set& rows, int domain);
void email_cdr_report(int domain, const str& recipients, const str& format, time_ms now);
// The trunk legs of the previous day; trunk or domain 0 takes all of them.
void select_yesterday_trunk_cdrs(const str& zone, time_ms now, cdr_row_set& rows, int trunk,
                                 int domain);
void email_trunk_cdr_report(int trunk, int domain, const str& recipients, const str& format,
                            time_ms now);

// "html" and "txt" attach the table; any other format sends it inline.
bool report_attaches(const str& format);
// A cell of a "txt" line: tabs and line ends become blanks, so each call
// stays one line of its columns.
str report_text_cell(const str& text);
// The name-addresses of a ";"-list's fields that parse, in order.
std::vector<str> report_recipients(const str& list);
// Sends the report to each recipient of the ";"-list, logging the line
// (with "%s" for the recipient) in the system log and the domain's.
void deliver_report(int domain, const str& recipients, const char* log_line, const str& format,
                    const str& subject, const str& body, const str& table,
                    email_header_list& headers);
