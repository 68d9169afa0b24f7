// Delimited texts (CSV with any separator, the dictionary file with tabs):
// lines that may hold quoted line ends, quoted fields with doubled quotes.
#pragma once

#include <map>

#include "base/csv_text.h"
#include "base/str.h"

// The separator of an uploaded delimited text: ',', '\t' or ';' as the first
// field's end shows it; ';' when the first line shows none.
unsigned char csv_detect_separator(const str& text);
// The enabled accounts of the domain, one line each: name;display
// name;label of the type;"mac";"epid" with CR LF, ordered by the name padded
// to 10 characters. labels maps a type ("extensions") to its printed text.
// Caller holds ctrl_run_mutex.
str get_users_csv(int domain_id, const std::map<str, str, str_less_fn>& labels);
