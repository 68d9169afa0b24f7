// Comma-separated texts with any separator: records whose line ends may lie
// inside double quotes, quoted fields with doubled quotes.
#pragma once

#include "base/str.h"

// Removes and returns the first line: it ends at a line feed outside double
// quotes; CR and LF are trimmed from both ends.
str csv_next_line(str& text);
// Removes and returns the first field of the line: a quoted field runs to its
// closing quote ("" is one quote) and the rest up to the separator is dropped.
str csv_next_field(str& line, unsigned char separator);
// The field in double quotes (quotes doubled) when it holds the separator, a
// quote, CR or LF; else unchanged.
str csv_quote(const str& field, unsigned char separator);
