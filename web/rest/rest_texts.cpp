// Translations, help links, dictionary entries, edit mode, page templates.
#include "web/rest/rest_texts.h"

#include <map>

#include "base/date_format.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/translations.h"
#include "web/pages/web_files.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

// Answers the REST calls for interface texts, each with one JSON reply built from a dictionary, a
// session variable or a page text. The dictionary, edit mode and page handlers call
// rest_system_auth before they look at the method, so a caller who fails it gets the forbidden
// reply whatever the method. Template reads go through get_file, while template writes go to the
// webpages table. Bodies of writes are JSON texts, and page texts lose a leading byte order mark
// on the way out.
const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// The unsupported answer logged to the system log alone.
void unsupported_system_only(http_connection& c, const char* text) {
    web_log(0, LOG_WEBSERVER, 4, "%S", text);
    rest_not_found(c);
}

// The length is tested first so that the three byte reads stay inside the text. A shorter text, or
// one without the mark, comes back unchanged.
str without_byte_order_mark(const str& text) {
    return str_length(text) >= 3 && str_char_at(text, 0) == 0xEF && str_char_at(text, 1) == 0xBB &&
                   str_char_at(text, 2) == 0xBF
               ? str_from(text, 3)
               : text;
}

}  // namespace

str timezone_entry(const str& entry) {
    // The test is for lower case, so an entry already in its stored form, "GMT+01:00", takes the
    // other return and comes out unchanged.
    if (str_left(entry, 3) == str("gmt")) return str("GMT+") + str_from(entry, 4);
    return str_upper(entry);
}

void rest_system_translation(http_connection& c, const str& method, const str&,
                             const str& language, const std::list<str>& files) {
    if (!is(method, "GET")) return unsupported_system_only(c, for_domain_admins);
    std::list<str> members;
    for (const str& name : files) {
        // A "-" selects the dictionary with the empty file name; its keys then go out with nothing
        // before the "#".
        str file = str_equals_cstr(name, "-") ? str() : name;
        std::map<str, str, str_less_fn> texts;
        dictionary_file_texts(file, language, texts);
        // The file name in front keeps equal keys of two files apart: "ok" of a.htm becomes
        // "a.htm#ok", quoted as one JSON name.
        for (auto& entry : texts)
            members.push_back(
                str_format("%j:%j", str_format("%s#%s", file, entry.first), entry.second));
    }
    rest_reply(c, str_format("{%s}", rest_join(members)));
}

void rest_system_help(http_connection& c, const str& method, const str&, const str& language,
                      const std::list<str>& keys) {
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    std::list<str> members;
    // The base is added before the loop, so the reply has this member even when no keys are asked
    // for.
    members.push_back(str_format("\"#\":%j", get_help_base(language)));
    for (const str& key : keys)
        members.push_back(str_format("%j:%j", key, get_help_link(key, language, true)));
    rest_reply(c, str_format("{%s}", rest_join(members)));
}

void rest_system_dict(http_connection& c, const str& method, const str& body, const str& language,
                      const str& file, const str& entry) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    // Done before the method is looked at, so that a PUT stores under the same key that a GET
    // looks up.
    str key = str_equals_cstr(file, "timezones.xml") ? timezone_entry(entry) : entry;
    if (is(method, "GET")) return rest_reply(c, str_format("%j", translate(file, key, language)));
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    json text(body);
    // A body that is not a JSON string is stored as an empty text, not refused.
    dictionary_add_translation(file, key, language, text.type == json_string ? text.text : str(),
                               true);
    rest_reply(c, str("{}"));
}

void rest_system_editlang(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    // Without a live session the mode has no place to be kept: GET answers false, and PUT skips
    // the store.
    bool has_session = !str_is_empty(c.session_id) && session_exists(c.session_id);
    if (is(method, "GET")) {
        bool on = has_session && str_equals_cstr(get_session(c.session_id)
                                                     .session_variables[str("editmode")],
                                                 "true");
        return rest_reply(c, on ? str_true : str_false);
    }
    if (!is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call");
    // Any value but the text "true" switches the mode off.
    bool on = str_equals_cstr(rest_string(json(body), "editmode"), "true");
    if (has_session)
        get_session(c.session_id).session_variables[str("editmode")] = on ? str_true : str_false;
    if (on) dictionary_fetch_latest();
    rest_reply(c, str_true);
}

void rest_system_pagetemplate(http_connection& c, const str& method, const str& body,
                              const str& name) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) {
        str modified;
        return rest_reply(c, str_format("%j", without_byte_order_mark(get_file(name, modified, 0, 0))));
    }
    if (!is(method, "PUT")) return unsupported_system_only(c, for_domain_admins);
    json text(body);
    // Matches the system's own row alone: a page of the same name that belongs to a domain or a
    // user is left as it is.
    int32_t row = first_where(webpages, str("name"), name, str("domain"), str_empty, str("user"),
                              str_empty);
    if (row == 0) {
        row = new_row(webpages, true);
        set_cell(webpages, row, "name", name, false, false);
    }
    set_cell(webpages, row, "timestamp", format_gmt_date(uint32_t(time_ms_now() / 1000)), false,
             false);
    set_cell(webpages, row, "content", text.type == json_string ? text.text : str(), true, true);
    rest_reply(c, str("{}"));
}

void rest_system_pagedefault(http_connection& c, const str& method, const str&, const str& name) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return unsupported_system_only(c, for_domain_admins);
    rest_reply(c, str_format("%j", without_byte_order_mark(get_default_file(name, 0))));
}
