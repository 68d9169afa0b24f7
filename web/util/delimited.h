// Delimited texts (CSV with any separator, the dictionary file with tabs):
// lines that may hold quoted line ends, quoted fields with doubled quotes.
#pragma once

#include <map>

#include "base/escape.h"
#include "base/str.h"

// Removes and returns the first line: it ends at a line feed outside double
// quotes; CR and LF are trimmed from both ends.
str csv_next_line(str& text);
// Removes and returns the first field of the line: a quoted field runs to its
// closing quote ("" is one quote) and the rest up to the separator is dropped.
str csv_next_field(str& line, unsigned char separator);
// The separator of an uploaded delimited text: ',', '\t' or ';' as the first
// field's end shows it; ';' when the first line shows none.
unsigned char csv_detect_separator(const str& text);
// The enabled accounts of the domain, one line each: name;display
// name;label of the type;"mac";"epid" with CR LF, ordered by the name padded
// to 10 characters. labels maps a type ("extensions") to its printed text.
// Caller holds ctrl_run_mutex.
str get_users_csv(int domain_id, const std::map<str, str, str_less_fn>& labels);
