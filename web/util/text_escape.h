// Text helpers of the web pages: plain text to HTML, escapes for attributes
// and script strings, URL and form coding, content types by file name, the
// telephone keypad digits of names and the fitting of a language to a list.
#pragma once

#include "base/escape.h"
#include "base/str.h"

// A backslash before every '"' and '\\'.
str escape_quotes(const str& text);
// The content type by the file name's ending (case-sensitive).
str mime_type(const str& file_name);
// Each byte as the digit of its key on a telephone keypad; 0 for others.
str keypad_digits(const str& text);
// Keeps value when it is a word of the blank-separated list; otherwise a
// non-empty list's first word replaces it.
void restrict_to_list(const str& list, str& value);
// Whether the text contains a byte below 32 or 127: such a text never goes
// into a header line.
bool has_control_byte(const str& text);
