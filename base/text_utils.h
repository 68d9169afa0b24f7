// Shared text utilities: splitting and joining fields, list membership,
// line wrapping for e-mail and iCalendar, decimal increments and paths.
#pragma once

#include <list>
#include <set>
#include <vector>

#include "base/str.h"

typedef std::list<str> str_list;
typedef std::vector<str> str_vector;
typedef std::set<str, str_less_fn> str_set;

str_vector split_to_vector(const str& text, char separator);  // empty fields kept
str_list split_to_list(const str& text, char separator);      // non-empty fields
str_set split_to_set(const str& text, char separator);
str join_list_sep(const str_list& items, char separator);
str join_list(const str_list& items);
str join_set_sep(const str_set& items, char separator);
str join_set(const str_set& items);
bool list_contains(const str& text, const str& item, char separator);

str wrap_lines(const str& text, int width);       // CR LF after every line
str fold_text_lines(const str& text, int width);  // width >= 3

int do_rand();  // 0 .. RAND_MAX from the kernel's generator
str str_increment(const str& decimal);
int ms_text_to_seconds(const str& ms);
str strip_trailing_slash(const str& path);
