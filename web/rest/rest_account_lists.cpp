// Lists of one account's pages.
#include "web/rest/rest_account_lists.h"

#include <list>

#include "accounts/account_lookup.h"
#include "accounts/address_book.h"
#include "base/date_format.h"
#include "base/escape.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/time_values.h"
#include "services/service_notices.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/simple_saves.h"
#include "web/pages/translations.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"
#include "web/timezone_options.h"
#include "web/util/session_cell.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& word, const char* name) {
    return str_equals_cstr(word, name);
}

const char* flag(bool on) {
    return on ? "true" : "false";
}

str label(const str& file, const str& entry) {
    return str_format("#%s %s", file, entry);
}

// The empty choice and an entry: the value is a row id or a code checked
// by the caller, so it stands as it is.
str choice(const str& name, const str& value, bool selected) {
    return str_format("{ \"name\":%j, \"value\":%j, \"selected\":%j }", name, value,
                      str(flag(selected)));
}

str options(const std::list<str>& entries) {
    return str_format("{\"list\":[%s]}", rest_join(entries));
}

const http_session& caller_session(const http_connection& c) {
    return get_session(c.session_id);
}

// A system setting by name, else a session cell "table:column[:variable]".
str setting_or_cell(const http_connection& c, const str& source) {
    int slot = find_setting(source);
    if (slot < setting_slots) return ctrl_read_registry(slot);
    return get_session_cell(caller_session(c), source);
}

str session_language(const http_connection& c) {
    str lang = caller_session(c).session_variables.count(str("lang"))
                   ? caller_session(c).session_variables.at(str("lang"))
                   : str();
    return str_is_empty(lang) ? get_system_web_language() : lang;
}

str list_languages(int account_id, const str& list_args) {
    str column = str_field(list_args, 1, ',');
    int32_t row = str_to_int(get(users, account_id, "id"));
    str current = row == 0 ? str() : get(extensions, row, column);
    std::list<str> entries;
    entries.push_back(choice(label(str_field(list_args, 4, ','), str_field(list_args, 3, ',')), str(),
                             str_is_empty(current)));
    int slot = find_setting(str_field(list_args, 2, ','));
    if (slot < setting_slots) {
        str codes = ctrl_read_registry(slot);
        for (int i = 0;; i++) {
            str code = str_field_set(codes, i, str(" \r\n"));
            if (str_is_empty(code)) break;
            entries.push_back(choice(str_format("# %s", code), code, str_equals(code, current)));
        }
    }
    return options(entries);
}

str list_moh(const http_connection& c, const str& list_args) {
    int current = str_to_int(setting_or_cell(c, str_field(list_args, 1, ',')));
    str entry = str_field(list_args, 3, ',');
    std::list<str> entries;
    entries.push_back(choice(str_is_empty(entry) ? str() : label(str_field(list_args, 4, ','), entry),
                             str(), current == 0));
    for (int32_t row : select_all_rows(mohs)) {
        str domain = get(mohs, row, "domain");
        if (!str_is_empty(domain) && str_to_int(domain) != c.domain_id) continue;
        entries.push_back(choice(get(mohs, row, "name"), str_from_int(row), row == current));
    }
    return options(entries);
}

// The domain's shared locations and the account's personal ones.
row_id_set choosable_locations(int domain_id, int account_id) {
    str domain = str_from_int(domain_id);
    row_id_set ids = select_rows(locations, str("domain"), domain, str("user"), str_empty);
    for (int32_t row :
         select_rows(locations, str("domain"), domain, str("user"), str_from_int(account_id)))
        ids.insert(row);
    return ids;
}

str list_locations_set(http_connection& c, int domain_id, int account_id, const str& list_args) {
    int current = str_to_int(get(users, account_id, "location"));
    if (current == 0) current = str_to_int(get(domains, domain_id, "default_location"));
    std::list<str> entries;
    entries.push_back(choice(
        translate_for_session(c, str_field(list_args, 2, ','), str_field(list_args, 1, ',')), str(),
        current == 0));
    for (int32_t row : choosable_locations(domain_id, account_id))
        if (row != 0)
            entries.push_back(choice(get(locations, row, "name"), str_from_int(row), row == current));
    return options(entries);
}

// The ring description's tones are read by the provisioning, which the web
// pages do not reach yet: only the empty choice is offered.
str list_melodies(const str& list_args) {
    std::list<str> entries;
    str entry = str_field(list_args, 2, ',');
    if (!str_is_empty(entry))
        entries.push_back(str_format("{ \"name\":%j, \"value\":\"\" }",
                                     label(read_setting("ring_description"), entry)));
    return options(entries);
}

str list_flags(int domain_id, int account_id, const str& list_args) {
    str current = get_account_setting(account_id, str_field(list_args, 1, ','));
    str file = str_field(list_args, 5, ',');
    std::list<str> entries;
    entries.push_back(str_format("{ \"name\":%j, \"value\":\"\" }", label(file, str_field(list_args, 2, ','))));
    entries.push_back(str_format("{ \"name\":%j, \"value\":\"specify\", \"selected\":%j }",
                                 label(file, str_field(list_args, 3, ',')),
                                 str(flag(is(current, "specify")))));
    for (int a : select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"),
                                         str("srvflags")))
        entries.push_back(choice(get(srvflags, str_to_int(get(users, a, "id")), "display"),
                                 str_from_int(a), a == str_to_int(current)));
    return options(entries);
}

str list_confrooms(http_connection& c, int domain_id, const str& list_args) {
    std::list<str> entries;
    for (int a : select_active_accounts2(str("domain"), str_from_int(domain_id), str("type"),
                                         str("conferences"))) {
        int32_t row = str_to_int(get(users, a, "id"));
        if (!is(get(conferences, row, "type"), "scheduled")) continue;
        str user = get_account_user(a);
        str name = get(conferences, row, "name");
        str shown = str_is_empty(name) ? user : str_format("%s (%s)", text_to_html(name), user);
        entries.push_back(str_format("{ \"name\":%j, \"value\":%j, \"selected\":\"false\" }",
                                     shown, user));
    }
    if (entries.empty())
        entries.push_back(str_format(
            "{ \"name\":%j, \"value\":\"-\", \"selected\":\"false\" }",
            text_to_html(translate_for_session(c, str_field(list_args, 4, ','), str_field(list_args, 3, ',')))));
    return options(entries);
}

str list_locations(int domain_id, int account_id) {
    std::list<str> items;
    for (int32_t row : select_rows(locations, str("domain"), str_from_int(domain_id), str("user"),
                                   str_from_int(account_id)))
        items.push_back(str_format(
            "{\"id\":\"%d\", \"name\":%j, \"token\":%j, \"street\":%j, \"city\":%j, \"state\":%j, "
            "\"country\":%j}",
            row, get(locations, row, "name"), get(locations, row, "tvalue"),
            get(locations, row, "street"), get(locations, row, "city"),
            get(locations, row, "state"), get(locations, row, "country")));
    return str_format("{\"list\":[%s]}", rest_join(items));
}

str list_actsync(int account_id, const str& list_args) {
    str search = str_lower(str_field(list_args, 2, ','));
    std::list<str> items;
    for (int32_t row : select_rows(synced_contacts, str("user"), str_from_int(account_id))) {
        if (row == 0) continue;
        if (!matches_search(search, get(synced_contacts, row, "number")) &&
            !matches_search(search, get(synced_contacts, row, "first")) &&
            !matches_search(search, get(synced_contacts, row, "name")))
            continue;
        items.push_back(str_format(
            "{\"id\":\"%d\", \"firstname\":%j, \"lastname\":%j, \"number\":%j, \"number2\":%j, "
            "\"mobile\":%j, \"type\":%j}",
            row, get(synced_contacts, row, "first"), get(synced_contacts, row, "name"),
            get(synced_contacts, row, "number"), get(synced_contacts, row, "number2"),
            get(synced_contacts, row, "mobile"), get(synced_contacts, row, "type")));
    }
    return str_format("{\"list\":[%s]}", rest_join(items));
}

str list_confs(int domain_id, int account_id) {
    str zone = get_account_timezone(account_id);
    int64_t limit = int64_t(time_ms_now() / 1000) - str_to_int(read_setting("conf_expiry"));
    std::list<str> items;
    for (int32_t row : select_rows(schedules, str("moderator"), str_from_int(account_id))) {
        str start = get(schedules, row, "start");
        if (!str_is_empty(start) && int64_t(str_to_unsigned(get(schedules, row, "end"))) < limit &&
            !is(get(schedules, row, "record"), "true")) {
            web_log(domain_id, LOG_APP, 6, "Deleting expired conference %s", get(schedules, row, "name"));
            delete_conference_schedule(row);
            continue;
        }
        str local = format_local_time(str_to_unsigned(start), zone);
        items.push_back(str_format(
            "{\"confid\":\"%d\", \"name\":%j, \"recording\":%j, \"initcall\":%j, \"display\":%j, "
            "\"username\":%j, \"modpin\":%j, \"userpin\":%j, \"filelink\":\"\"}",
            row, text_to_html(get(schedules, row, "name")),
            str(is(get(schedules, row, "record"), "true") ? " (R)" : ""),
            str(is(get(schedules, row, "initiate_call"), "true") ? " (A)" : ""),
            str_format("%s/%s/%s %s", str_field(local, 1, ' '), str_field(local, 2, ' '),
                       str_field(local, 0, ' '), str_field(local, 3, ' ')),
            text_to_html(get_account_user(str_to_int(get(schedules, row, "id")))),
            get(schedules, row, "mpin"), get(schedules, row, "upin")));
    }
    return str_format("{\"list\":[%s]}", rest_join(items));
}

void delete_locations(int domain_id, int account_id, const json& request) {
    if (!json_has_string(request, str("table")) || !json_has_array(request, str("list"))) return;
    if (!is(rest_string(request, "table"), "locations")) return;
    for (const json& element : json_get_array(request, str("list")).array) {
        int32_t row = str_to_int(str_field(rest_string(element, "id"), 1, '_'));
        if (row > 0 && row_exists(locations, row) &&
            str_to_int(get(locations, row, "domain")) == domain_id &&
            !str_is_empty(get(locations, row, "user")) &&
            str_to_int(get(locations, row, "user")) == account_id)
            delete_row(locations, row);
    }
}

void delete_conf(int domain_id, int account_id, const json& request) {
    if (!json_has_string(request, str("confid")) || account_id == 0) return;
    int32_t row = str_to_int(rest_string(request, "confid"));
    if (row > 0 && row_exists(schedules, row) &&
        str_to_int(get(schedules, row, "moderator")) == account_id)
        return delete_conference_schedule(row);
    web_log(domain_id, LOG_WEBSERVER, 2, "Cannot delete conference because ID does not match moderator ID");
}

void save_form(http_connection& c, int domain_id, int account_id, const json& request) {
    if (!json_has_array(request, str("list"))) return;
    str_map args;
    for (const json& element : json_get_array(request, str("list")).array) {
        str name = rest_string(element, "name");
        str value = str_trim(rest_string(element, "value"), str(" \t\r\n"));
        auto held = args.find(name);
        auto image = args.find(str_format("%s.x", name));
        if ((held != args.end() && !str_is_empty(held->second)) ||
            (image != args.end() && !str_is_empty(image->second)))
            args[name] = str_format("%s %s", args[name], value);
        else
            args[name] = value;
    }
    save_form_data(c, args, str_from_int(domain_id), str_from_int(account_id));
}

}  // namespace

void rest_account_list(http_connection& c, int domain_id, int account_id, const str& method,
                       const str& body, const str& list_args) {
    if (!rest_account_auth(c, account_id)) return rest_forbidden(c, false);
    str name = str_field(list_args, 0, ',');
    if (is(method, "PUT")) {
        json request = json_from_text(body);
        if (is(name, "delete_locations")) delete_locations(domain_id, account_id, request);
        if (is(name, "delete_conf")) delete_conf(domain_id, account_id, request);
        if (is(name, "saveform")) save_form(c, domain_id, account_id, request);
        return rest_reply(c, str("{}"));
    }
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    auto cached = [&](const str& text) {
        send_response(c, 200, str("Ok"), json_content_type, text);
    };
    if (is(name, "list_languages")) return rest_reply(c, list_languages(account_id, list_args));
    if (is(name, "list_timezones"))
        return rest_reply(c, options({get_json_timezone_options(
                                 caller_session(c), str_field(list_args, 1, ','),
                                 str_field(list_args, 2, ','), session_language(c))}));
    if (is(name, "list_moh")) return rest_reply(c, list_moh(c, list_args));
    if (is(name, "list_locations_set")) return cached(list_locations_set(c, domain_id, account_id, list_args));
    if (is(name, "list_melodies")) return cached(list_melodies(list_args));
    if (is(name, "list_flags")) return cached(list_flags(domain_id, account_id, list_args));
    if (is(name, "list_confrooms")) return rest_reply(c, list_confrooms(c, domain_id, list_args));
    if (is(name, "list_adrbook")) {
        const http_session& s = caller_session(c);
        auto variable = [&](const char* v) {
            auto it = s.session_variables.find(str(v));
            return it == s.session_variables.end() ? str() : it->second;
        };
        int max = str_to_int(variable("maxlen"));
        return rest_reply(c, get_address_book_json(c.domain_id, c.account_id, variable("search"),
                                                   max <= 0 ? 10 : max,
                                                   is(str_field(list_args, 1, ','), "true")));
    }
    if (is(name, "list_locations")) return rest_reply(c, list_locations(domain_id, account_id));
    if (is(name, "list_actsync")) return rest_reply(c, list_actsync(account_id, list_args));
    if (is(name, "list_confs")) return rest_reply(c, list_confs(domain_id, account_id));
    if (is(name, "list_identity"))
        return rest_reply(c, str_format("{\"user\":%j}", get_account_user(account_id)));
    rest_reply(c, str("{}"));
}
