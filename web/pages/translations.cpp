// The translation dictionary.
#include "web/pages/translations.h"

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "net/web_client.h"
#include "store/settings_registry.h"
#include "web/pages/web_files.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/util/delimited.h"

std::map<str, dictionary_entries, str_less_fn> translation_dictionary;
std::map<str, int, str_less_fn> dictionary_languages;

namespace {

str service_url;
str service_code;

str language_or_en(const str& language) {
    return str_is_empty(language) ? str("en") : language;
}

// Found and not empty, read through the "{}" rule.
bool try_slot(const str& file, const str& entry, const str& language, str& out) {
    bool found = false;
    str& slot = dictionary_lookup(found, file, entry, language, true);
    if (!found) return false;
    out = str_equals_cstr(slot, "{}") ? str() : slot;
    return true;
}

void on_latest(const str&, const str&, const str&, int code, const str& body,
               const http_header_list&) {
    dictionary_latest_received(code, body);
}

void on_added(const str&, const str&, const str&, int, const str&, const http_header_list&) {}

bool service_usable() {
    return str_length(service_url) > 8 &&
           str_equals_nocase(str_left(service_url, 8), str("https://"));
}

void post_to_service(const str& body, web_response_callback answer) {
    str scheme, address, path;
    split_url(service_url, scheme, address, path);
    start_web_request(0, str("dictionary"), scheme, address, path, str("POST"), body,
                      str("Content-Type: application/json\r\n"), answer);
}

}  // namespace

str& dictionary_lookup(bool& found, const str& file, const str& entry, const str& language,
                       bool lookup_only) {
    static str shared_empty;
    found = false;
    str lang = language_or_en(language);
    if (lookup_only) {
        str_clear(shared_empty);
        auto f = translation_dictionary.find(file);
        if (f == translation_dictionary.end()) return shared_empty;
        auto e = f->second.find(entry);
        auto l = dictionary_languages.find(lang);
        if (e == f->second.end() || l == dictionary_languages.end()) return shared_empty;
        if (size_t(l->second) >= e->second.size()) return shared_empty;
        str& slot = e->second[size_t(l->second)];
        found = !str_is_empty(slot);
        return slot;
    }
    auto l = dictionary_languages.find(lang);
    if (l == dictionary_languages.end())
        l = dictionary_languages.emplace(lang, int(dictionary_languages.size())).first;
    std::vector<str>& texts = translation_dictionary[file][entry];
    if (texts.size() < dictionary_languages.size()) texts.resize(dictionary_languages.size());
    str& slot = texts[size_t(l->second)];
    found = !str_is_empty(slot);
    return slot;
}

void dictionary_set(const str& file, const str& entry, const str& language, const str& text) {
    bool found;
    dictionary_lookup(found, file, entry, language, false) = text;
}

str dictionary_get(const str& file, const str& entry, const str& language) {
    str out;
    try_slot(file, entry, language, out);
    return out;
}

void dictionary_file_texts(const str& file, const str& language,
                           std::map<str, str, str_less_fn>& out) {
    auto f = translation_dictionary.find(file);
    auto l = dictionary_languages.find(language);
    auto en = dictionary_languages.find(str("en"));
    if (f == translation_dictionary.end() || l == dictionary_languages.end() ||
        en == dictionary_languages.end())
        return;
    for (auto& e : f->second) {
        if (str_is_empty(file) && str_equals_cstr(e.first, "copyright")) {
            out[e.first] = read_setting("app_copyright");
            continue;
        }
        const std::vector<str>& texts = e.second;
        str text = size_t(l->second) < texts.size() ? texts[size_t(l->second)] : str();
        if (str_is_empty(text) && size_t(en->second) < texts.size())
            text = texts[size_t(en->second)];
        if (!str_is_empty(text)) out[e.first] = text;
    }
}

str translate(const str& file, const str& entry, const str& language) {
    str lang = language_or_en(language);
    str en("en");
    int hash = str_find(entry, str("#"));
    bool split = hash >= 0 && hash + 1 < str_length(entry);
    str before = split ? str_left(entry, hash) : str();
    str after = split ? str_from(entry, hash + 1) : str();
    str out;
    if (try_slot(file, entry, lang, out)) return out;
    if (split && try_slot(before, after, lang, out)) return out;
    if (try_slot(str_empty, entry, lang, out)) return out;
    if (try_slot(file, entry, en, out)) return out;
    if (try_slot(str_empty, entry, en, out)) return out;
    if (split && try_slot(before, after, en, out)) return out;
    if (str_equals_cstr(lang, "en"))
        log_format(LOG_WEBSERVER, 6, "Dictionary: Item %s %s not found", file, entry);
    else
        log_format(LOG_WEBSERVER, 8, "Dictionary: Item %s %s %s not found", file, entry, lang);
    return str_empty;
}

str translate_for_session(http_connection& c, const str& file, const str& text) {
    http_session& s = get_session(c.session_id);
    str language = s.session_variables[str("lang")];
    if (str_is_empty(language)) language = str("en");
    if (str_is_empty(str_field(text, 1, ' '))) return translate(file, text, language);
    str result = translate(file, str_trim(str_field(text, 0, ' '), str_whitespace), language);
    for (int i = 0;; i++) {
        str word = str_trim(str_field(text, i + 1, ' '), str_whitespace);
        if (str_is_empty(word)) break;
        str placeholder = str_format("{%d}", i);
        int at = str_find(result, placeholder);
        if (at < 0) break;
        auto v = s.session_variables.find(word);
        str value = v == s.session_variables.end() ? str() : v->second;
        result = str_left(result, at) + value + str_from(result, at + str_length(placeholder));
    }
    return result;
}

void parse_translations(const str& text, bool set_languages) {
    str rest = text;
    str header = csv_next_line(rest);
    csv_next_field(header, '\t');
    csv_next_field(header, '\t');
    std::vector<str> languages;
    str joined;
    while (!str_is_empty(header)) {
        str code = str_trim(csv_next_field(header, '\t'), str_whitespace);
        if (str_is_empty(code)) continue;
        languages.push_back(code);
        if (!str_is_empty(joined)) str_append(joined, str_space);
        str_append(joined, code);
    }
    if (set_languages) {
        int slot = find_setting(str("languages_web"));
        if (slot < setting_slots) ctrl_write_registry(slot, joined, true);
    }
    translation_dictionary.clear();
    dictionary_languages.clear();
    str file;
    while (!str_is_empty(rest)) {
        str line = csv_next_line(rest);
        str first_field = csv_next_field(line, '\t');
        if (!str_is_empty(first_field)) file = first_field;
        str entry = csv_next_field(line, '\t');
        if (str_is_empty(entry)) continue;
        for (const str& language : languages) {
            str value = csv_next_field(line, '\t');
            if (!str_is_empty(value)) dictionary_set(file, entry, language, value);
        }
    }
}

void load_translations() {
    str modified;
    str text = get_file(str("translation.txt"), modified, 0, 0);
    if (str_is_empty(text)) {
        // Without the file the configured languages stay as they are.
        translation_dictionary.clear();
        dictionary_languages.clear();
        return;
    }
    parse_translations(text, true);
}

str format_translations() {
    std::vector<str> languages{str("en")};
    for (auto& l : dictionary_languages) {
        str code = str_trim(l.first, str_whitespace);
        bool listed = str_is_empty(code);
        for (const str& have : languages)
            listed = listed || str_equals(have, code);
        if (!listed) languages.push_back(code);
    }
    str out("\t");
    for (const str& code : languages)
        str_append(out, str("\t") + csv_quote(code, '\t'));
    str_append(out, str_crlf);
    for (auto& f : translation_dictionary) {
        bool first_line = true;
        for (auto& e : f.second) {
            if (first_line) str_append(out, csv_quote(f.first, '\t'));
            first_line = false;
            str_append(out, str("\t") + csv_quote(e.first, '\t'));
            for (const str& code : languages) {
                str_append_char(out, '\t');
                auto l = dictionary_languages.find(code);
                if (l != dictionary_languages.end() && size_t(l->second) < e.second.size())
                    str_append(out, csv_quote(e.second[size_t(l->second)], '\t'));
            }
            str_append(out, str_crlf);
        }
    }
    return out;
}

void save_translations() {
    write_file(format_translations(), get_html_directory() + str("translation.txt"));
}

void set_dictionary_service(const str& url, const str& code) {
    service_url = url;
    service_code = code;
}

bool dictionary_add_translation(const str& file, const str& entry, const str& language,
                                const str& text, bool share) {
    bool sent = false;
    if (share && service_usable()) {
        post_to_service(
            str_format("{\"action\":\"add-translation\",\r\n\"file\":%j,\r\n\"entry\":%j,"
                       "\r\n\"lang\":%j,\r\n\"user\":%j,\r\n\"content\":%j}",
                       file, entry, language, service_code, text),
            on_added);
        sent = true;
    }
    dictionary_set(file, entry, language, text);
    if (share) save_translations();
    return sent;
}

bool dictionary_fetch_latest() {
    if (!service_usable()) return false;
    post_to_service(str_format("{\"action\":\"get-latest\",\"code\":%j}", service_code), on_latest);
    return true;
}

void dictionary_latest_received(int status, const str& body) {
    json reply(body);
    if (status >= 200 && status <= 299 && reply.type == json_array) {
        translation_dictionary.clear();
        dictionary_languages.clear();
        for (const json& element : reply.array) {
            if (element.type != json_object) continue;
            dictionary_add_translation(json_get_string(element, str("file")),
                                       json_get_string(element, str("entry")),
                                       json_get_string(element, str("lang")),
                                       json_get_string(element, str("content")), false);
        }
    }
    save_translations();
}
