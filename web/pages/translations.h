// The translation dictionary of the web pages and templates: texts by file,
// entry and language, loaded from and saved to translation.txt, with the
// lookup's fallbacks and the optional dictionary service. Caller holds
// ctrl_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

struct http_connection;

typedef std::map<str, std::vector<str>, str_less_fn> dictionary_entries;
extern std::map<str, dictionary_entries, str_less_fn> translation_dictionary;
extern std::map<str, int, str_less_fn> dictionary_languages;

// Replaces the dictionary with translation.txt; a missing file leaves the
// dictionary empty and languages_web as it was.
void load_translations();
void save_translations();
// The tab-separated text of the dictionary, and the reverse.
str format_translations();
void parse_translations(const str& text, bool set_languages);

str& dictionary_lookup(bool& found, const str& file, const str& entry, const str& language,
                       bool lookup_only);
void dictionary_set(const str& file, const str& entry, const str& language, const str& text);
str dictionary_get(const str& file, const str& entry, const str& language);
void dictionary_file_texts(const str& file, const str& language,
                           std::map<str, str, str_less_fn>& out);
str translate(const str& file, const str& entry, const str& language);
// In the session's language; argument words fill the placeholders {0}, {1}
// ... with session variables.
str translate_for_session(http_connection& c, const str& file, const str& text);

// The dictionary service: off while its address is empty; only an https://
// address is used, with its certificate checked.
void set_dictionary_service(const str& url, const str& code);
// False when the service is off (nothing is sent).
bool dictionary_add_translation(const str& file, const str& entry, const str& language,
                                const str& text, bool share);
bool dictionary_fetch_latest();
void dictionary_latest_received(int status, const str& body);
