// The calls in progress and the newest call records as the administration
// pages show them: table rows with an end-call link, the XML document of the
// live calls, the call history rows, and the CDR text file's appends.
// Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

// The live calls of the system, or with domain_only those of the domain,
// in ascending call id: start, caller, callee, state and a link to
// "<page>?delete_call=<id>". Callers and callees are shown for the domain.
str call_list_rows(bool domain_only, int domain_id, const str& page);
// The same calls as "<Calls><Call>...</Call>...<Total>n</Total></Calls>",
// well-formed whatever the names hold.
str call_list_xml(bool domain_only, int domain_id);
// The newest trunk leg records, newest first, at most row_limit of them;
// the whole system's rows carry the domain's name as well.
str call_history_rows(bool domain_only, int domain_id, int row_limit);
// The record's start as stored, and when it was answered its talk time in
// whole seconds; false when it has no start.
bool cdr_start_and_duration(int32_t row_id, str& start, str& duration);
// The number of history rows: the setting cdr_list_size when it is a
// number (an optional blank or minus, then digits), else 30.
int cdr_list_limit();
// The header line of a CDR file: its 19 column names joined by the
// separator, ended by CRLF.
str cdr_file_header(const str& separator);
// Appends a record line (with its line end) to the CDR file at path, below
// the working directory; a new or empty file gets the header line first.
// The file is made readable by the daemon's user only, and what goes in is
// whole lines in one write. False when the path is empty or leads out of
// the working directory, the line is not a whole line, or the write fails.
bool append_cdr_file(const str& path, const str& line);
