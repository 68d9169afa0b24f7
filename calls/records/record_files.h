// Leg records as plain text: CSV lines appended to files named by a
// pattern, and the configurable line sent to a TCP listener. Caller holds
// ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct leg_record;

// The value right-aligned in a field of the width: blanks in front when it
// is shorter, its last width characters when it is longer; width 0 keeps it.
str pad_to_width(const str& value, int width);
// The file name of the pattern: "$c" cdr, "$m" the domain's name, "$d" the
// date and "$h" the hour in the zone, "$$" a dollar; any other "$x" is dropped.
str expand_cdr_file_name(const str& pattern, const str& domain_id, const str& zone);
// The record's line of a record file with its CRLF; empty for domain 0.
str format_cdr_csv_line(int domain_id, const leg_record& r);
// The record laid out by the `cdr_format` escapes.
str expand_cdr_format(const str& format, const leg_record& r);

// Appends the record to the file that the rest of a "file" address names
// (or the `cdr_file_name` pattern). A domain's own address writes only
// below cdr/ and the domain's name.
void deliver_cdr_file(const str& rest, const leg_record& r, bool from_domain);
// Queues the record's line for the host and port of a "cdr" address; such
// an address is taken from the system setting only.
void deliver_cdr_line(const str& address, const leg_record& r, bool from_domain);
