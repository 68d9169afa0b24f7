// Helpers that the page renderers share: prepared rows in key order as
// table rows or lines, entries grouped by initial letter, link templates,
// option and input elements, and single-quoted script strings. The trunks a
// domain may use are select_domain_trunks (accounts/trunk_record.h).
#pragma once

#include <map>

#include "base/str.h"

typedef std::map<str, str, str_less_fn> row_map;

// In ascending key order: "<tr>%s%s</tr>\r\n" (html) or "%s%s\r\n", the first
// being "<td>%d</td>" counting from 1 when numbered.
str format_map_rows(const row_map& rows, bool html, bool numbered);
// In descending key order: "<tr>%s</tr>\r\n" (html) or "%s\r\n".
str format_list_rows(const row_map& rows, bool html);
// A "letter_grouping" heading before each run of keys with another
// (upper-cased) first letter.
str format_letter_groups(const row_map& entries);
// "$1" and "$2" replaced by the values, "$$" by "$"; any other "$x" drops.
str expand_link_template(const str& link_template, const str& first, const str& second);
str format_option(const str& value, const str& label, const str& selected);
// The value escaped for the attribute, line ends as character references.
str format_input(const str& name, const str& value, int width);
// For a string between apostrophes: CR dropped, LF as "\n", "'" and "\"
// after a backslash.
str escape_for_script_string(const str& text);
