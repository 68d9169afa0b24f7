// Web file lookup, translation dictionary and session cells: the html
// directory and an in-memory dictionary only.
#include "web/web_files.h"

#include "base/files.h"
#include "base/log.h"

namespace {

str html_directory = "html";

struct translation_key {
    str dictionary;
    str entry;
    str language;
    bool operator<(const translation_key& o) const {
        if (!str_equals(dictionary, o.dictionary)) return str_less(dictionary, o.dictionary);
        if (!str_equals(entry, o.entry)) return str_less(entry, o.entry);
        return str_less(language, o.language);
    }
};

std::map<translation_key, str>& dictionaries() {
    static std::map<translation_key, str> table;
    return table;
}

// A name that stays inside the html directory: relative, no "..", no
// backslash and no zero byte.
bool is_safe_file_name(const str& name) {
    int n = str_length(name);
    if (n == 0 || str_char_at(name, 0) == '/') return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(name, i);
        if (c == 0 || c == '\\') return false;
        if (c == '.' && str_char_at(name, i + 1) == '.') return false;
    }
    return true;
}

}  // namespace

void set_web_html_directory(const str& folder) {
    html_directory = folder;
    web_file_lookup = get_file;
}

str get_file(const str& name, str& modified, int, int) {
    str content;
    if (!str_equals_cstr(html_directory, "none") && is_safe_file_name(name))
        content = read_file(html_directory + str_slash + name, true);
    if (str_is_empty(content)) {
        log_format(LOG_WEBSERVER, 5, "Web Server: File %s not found", name);
        str_clear(modified);
        return str_empty;
    }
    if (str_char_at(content, 0) == 0xEF && str_char_at(content, 1) == 0xBB &&
        str_char_at(content, 2) == 0xBF)
        content = str_from(content, 3);
    return content;
}

void add_translation(const str& dictionary, const str& entry, const str& language,
                     const str& text) {
    dictionaries()[translation_key{dictionary, entry, language}] = text;
}

str translate(const str& dictionary, const str& entry, const str& language) {
    str lang = str_is_empty(language) ? str("en") : language;
    auto& table = dictionaries();
    auto it = table.find(translation_key{dictionary, entry, lang});
    if (it != table.end()) return it->second;
    log_format(LOG_WEBSERVER, 5, "Dictionary: Item %s %s not found", entry, lang);
    return str_empty;
}

// No table store is linked in here, so every table counts as missing.
str get_session_cell(const web_session&, const str&) {
    return str_empty;
}
