// Web file lookup, translation dictionary and session cells: the html
// directory and an in-memory dictionary only.
#pragma once

#include <map>

#include "base/str.h"

// A logged-in web session: its account and its session variables.
struct web_session {
    int account = 0;
    std::map<str, str, str_less_fn> variables;
};

// The content of a web file; a leading UTF-8 byte-order mark is removed.
// Empty (and modified cleared) when no source has it. Caller holds
// ctrl_run_mutex.
str get_file(const str& name, str& modified, int user, int domain);
// The folder searched by get_file; "none" switches it off. Makes get_file
// the lookup of load_text_file.
void set_web_html_directory(const str& folder);

// The translation of an entry of a dictionary file into a language ("" = "en");
// empty when the dictionary has no such entry.
str translate(const str& dictionary, const str& entry, const str& language);
void add_translation(const str& dictionary, const str& entry, const str& language, const str& text);

// The value of the cell named by "table:column[:variable]" for a session.
str get_session_cell(const web_session& session, const str& cell_name);
