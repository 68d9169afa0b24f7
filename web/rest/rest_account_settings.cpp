// One account's own resources.
#include "web/rest/rest_account_settings.h"

#include <list>
#include <map>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/password_rules.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "calls/call_routing.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/actions/account_parameters.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/account_facts.h"
#include "web/server/http_connection.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

bool one_of(const str& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (str_equals_cstr(name, n)) return true;
    return false;
}

// The personal settings page, in its order.
const char* const user_settings_list[] = {
    "first_name",       "display_name",     "position",        "picture",
    "cell_dis",         "no_vpa",           "cell_time",       "cell_night",
    "cell_hunt",        "cell_acd",         "cell_conn",       "cell_c2d",
    "cell_never",       "cell_always",      "hours_mon",       "hours_tue",
    "hours_wed",        "hours_thu",        "hours_fri",       "hours_sat",
    "hours_sun",        "hours_holiday",    "tz",              "lang_web",
    "lang_audio",       "melody",           "moh",             "adrbook_pref",
    "include_local",    "lync_username",    "lync_authname",   "presence",
    "dialog_subscribe", "pickups",          "orbits",          "block_cid",
    "cw",               "wakeup",           "cfa",             "cfa_times",
    "cfb",              "cfb_times",        "cfn",             "cfn_timeout",
    "cfn_times",        "cfd",              "anonymous",       "cfr",
    "dnd",              "email_address",    "email_vmail",     "vmail_option",
    "email_missed",     "email_mb_full",    "email_all",       "email_status",
    "email_black_call", "wakeup_fail_email", "mb_enable",      "mb_timeout",
    "mb_size",          "name_use",         "mailbox_access",  "mwi",
    "cell_mwi",         "mailbox_escape",   "mailbox_group",   "mb_play_env",
    "mb_offer_cell",    "actsync_username", "actsync_address", "actsync_cert",
    "actsync_calendar", "actsync_room",     "actsync_timer",   "carddav_email",
    "crm_username",     "crm_address",      "view_settings",   "sip_hist",
    "web_hist",         "profile"};

bool in_settings_list(const str& name) {
    for (const char* n : user_settings_list)
        if (str_equals_cstr(name, n)) return true;
    return false;
}

bool is_location_field(const str& name) {
    return column_index(locations, name) != -1 && column_index(users, name) == -1 &&
           column_index(extensions, name) == -1;
}

bool is_own_secret(const str& name) {
    return one_of(name, {"web_pass", "password", "mb_pin"});
}

// What the account itself may write.
bool self_may_write(const str& name) {
    if (one_of(name, {"sip_hist", "web_hist"})) return false;
    return in_settings_list(name) || is_own_secret(name) || is_location_field(name) ||
           one_of(name, {"carddav_authcode", "carddav_logout"});
}

str trimmed(const str& value) {
    return str_trim(value, str(" \t\r\n"));
}

// A password or PIN of the account's own: the current web password in the
// same request, and as strong as the policy asks.
bool self_secret_allowed(int account_id, const str& name, const str& value, const str& current) {
    if (str_is_empty(current) ||
        !secret_matches(get_account_setting(account_id, str("web_pass")), current)) {
        web_log(get_account_domain(account_id), LOG_WEBSERVER, 4,
                "REST: Setting %s of account %d refused: the current password is missing or wrong",
                name, account_id);
        return false;
    }
    bool strong = str_equals_cstr(name, "mb_pin") ? is_pin_strong(value) : is_password_strong(value);
    if (!strong)
        web_log(get_account_domain(account_id), LOG_WEBSERVER, 4,
                "REST: Setting %s of account %d refused: too weak", name, account_id);
    return strong;
}

void carddav_entry(int domain_id, int account_id, const str& name, const str& value) {
    if (str_equals_cstr(name, "carddav_authcode")) {
        if (rest_hooks.carddav_code) return rest_hooks.carddav_code(domain_id, account_id, value);
    } else if (str_equals_cstr(name, "carddav_logout")) {
        if (!str_equals_cstr(value, "logout")) return;
        if (rest_hooks.carddav_logout) return rest_hooks.carddav_logout(account_id);
    } else {
        return;
    }
    web_log(domain_id, LOG_WEBSERVER, 4, "REST: CardDAV contacts of account %d are not available",
            account_id);
}

// A personal location of the account, unless one with the token value exists.
void store_location(int domain_id, int account_id, const std::map<str, str, str_less_fn>& fields) {
    auto field = [&](const char* name) {
        auto it = fields.find(str(name));
        return it == fields.end() ? str() : it->second;
    };
    if (find_row(locations, str("tvalue"), field("tvalue")) != 0) return;
    int32_t row = new_row(locations, false);
    if (row == 0) return;
    for (const char* name : {"name", "tvalue", "ttype", "e911_num", "e911_ani", "city", "state",
                             "street", "zip", "country"})
        set_cell(locations, row, name, field(name), false, true);
    set_cell(locations, row, "domain", str_from_int(domain_id), false, true);
    set_cell(locations, row, "user", str_from_int(account_id), false, true);
    write_row(locations, row, true);
}

void put_user_settings(http_connection& c, int domain_id, int account_id, const str& body) {
    json request = json_from_text(body);
    if (!str_equals_cstr(rest_string(request, "table"), "users") ||
        !json_has_array(request, str("settings")) || !row_exists(users, account_id))
        return;
    int account_domain = get_account_domain(account_id);
    bool admin = rest_domain_auth(c, account_domain);
    http_session s = rest_caller_session(c, account_domain);
    if (!admin) s.session_level = level_user;
    s.session_variables[str("id")] = str_from_int(account_id);
    const std::vector<json>& settings = json_get_array(request, str("settings")).array;
    str current;
    for (const json& element : settings)
        if (str_equals_cstr(rest_string(element, "name"), "current_password"))
            current = rest_string(element, "value");
    int32_t typed_row = get_extension_id(account_id);
    std::map<str, str, str_less_fn> location;
    for (const json& element : settings) {
        str name = rest_string(element, "name");
        str value = trimmed(rest_string(element, "value"));
        if (str_is_empty(name) || !row_exists(users, account_id)) continue;
        if (one_of(name, {"alias", "domain", "type", "id", "disabled", "current_password"}))
            continue;
        if (!admin && !self_may_write(name)) continue;
        if (!admin && is_own_secret(name) &&
            !self_secret_allowed(account_id, name, value, current))
            continue;
        if (column_index(users, name) != -1) {
            if (!change_account_parameter(s, str("users"), account_id, account_id, name, value))
                set_cell(users, account_id, name, value, true, true);
        } else if (column_index(extensions, name) != -1) {
            if (typed_row != 0)
                change_account_parameter(s, str("extensions"), account_id, typed_row, name, value);
        } else if (column_index(locations, name) != -1) {
            location[name] = value;
        }
        carddav_entry(domain_id, account_id, name, value);
    }
    if (!location.empty()) store_location(domain_id, account_id, location);
}

// Why a typed alias cannot name the account: empty when it can.
const char* alias_refusal(int account_id, int32_t alias_row, const str& name, bool system) {
    if (str_is_empty(name)) return "empty";
    if (!is_valid_user_name(name)) return "invalid";
    int domain_id = get_account_domain(account_id);
    bool global = str_char_at(name, 0) == '+';
    for (int32_t row : global ? select_rows(user_alias, str("name"), name)
                              : select_rows(user_alias, str("domain"), str_from_int(domain_id),
                                            str("name"), name))
        if (row != alias_row) return "in use";
    if (global && !system && !str_equals_cstr(read_setting("ani_dom_admin"), "true"))
        return "a global number";
    return nullptr;
}

void write_alias_recording(int32_t row, const str& body) {
    str path = str_format("recordings/alias%d.wav", row);
    if (str_is_empty(body)) {
        remove_file(path, true);
        set_cell(user_alias, row, "wav", str_empty, true, true);
    } else {
        write_file(body, path);
        set_cell(user_alias, row, "wav", path, true, true);
    }
}

// Whether the text is a plain decimal number, possibly with a fraction.
bool is_plain_number(const str& text) {
    int n = str_length(text), points = 0;
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        unsigned char b = str_char_at(text, i);
        if (b == '.' && i > 0 && i < n - 1 && points++ == 0) continue;
        if (b < '0' || b > '9') return false;
    }
    return true;
}

}  // namespace

void rest_account_user_settings(http_connection& c, int domain_id, int account_id,
                                const str& method, const str& body) {
    if (!rest_account_auth(c, account_id)) return rest_forbidden(c, false);
    if (is(method, "PUT")) {
        put_user_settings(c, domain_id, account_id, body);
        return rest_reply(c, str("{}"));
    }
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    std::list<str> members;
    int32_t typed_row = str_to_int(get(users, account_id, "id"));
    if (row_exists(users, account_id)) {
        for (const char* name : user_settings_list) {
            str value = column_index(users, name) != -1 ? get(users, account_id, name)
                                                        : get(extensions, typed_row, name);
            members.push_back(
                str_format("%j:{\"name\":%j,\"value\":%j}", str(name), str(name), value));
        }
        if (str_equals_cstr(get(extensions, typed_row, "web_recover"), "true"))
            members.push_back(str("\"change_password\":{\"name\":\"change_password\",\"value\":true}"));
    }
    rest_reply(c, str_format("{\"table\":\"users\",\"settings\":{%s}}", rest_join(members)));
}

void rest_account_alias(http_connection& c, int account_id, const str& method, const str& body,
                        const str& content_type, const str& id) {
    int domain_id = get_account_domain(account_id);
    if (!rest_domain_auth(c, domain_id)) return rest_forbidden(c, false);
    str account = str_from_int(account_id);
    int primary = str_to_int(get(users, account_id, "alias"));
    if (is(method, "GET")) {
        std::list<str> members;
        for (int32_t row : select_rows(user_alias, str("user"), account))
            members.push_back(str_format(
                "\"%d\":{\"primary\":%s,\"name\":%j,\"display\":%j,\"text\":%j,\"wav\":%j,"
                "\"comment\":%j}",
                row, str(row == primary ? "true" : "false"), get(user_alias, row, "name"),
                get(user_alias, row, "display"), get(user_alias, row, "text"),
                get(user_alias, row, "wav"), get(user_alias, row, "comment")));
        return rest_reply(c, str_format("{%s}", rest_join(members)));
    }
    int32_t row = str_to_int(id);
    bool own = row > 0 && row_exists(user_alias, row) &&
               str_to_int(get(user_alias, row, "user")) == account_id;
    if (is(method, "DELETE")) {
        // The last name of an account stays.
        if (count(user_alias, str("user"), account) <= 1 || !own)
            return rest_unsupported(c, "REST: Unsupported call");
        delete_row(user_alias, row);
        if (row == primary)
            set_cell(users, account_id, "alias",
                     str_from_int(find_row(user_alias, str("user"), account)), true, true);
        return rest_reply(c, str("true"));
    }
    bool post = is(method, "POST");
    if (!post && !is(method, "PUT")) return rest_unsupported(c, "REST: Unsupported call");
    if (!post && !own) return rest_unsupported(c, "REST: Unsupported call");
    bool wav = str_equals_cstr(str_lower(str_field(content_type, 0, ';')), "audio/wav");
    json request = wav ? json() : json_from_text(body);
    bool renamed = !wav && json_has_string(request, str("display"));
    str typed = rest_string(request, "display");
    str name = renamed ? normalize_phone_number(domain_id, typed) : str();
    // A new alias needs a name, and every name passes the checks of account creation.
    if (post && !renamed) name = str();
    if (renamed || post) {
        const char* refusal = alias_refusal(account_id, post ? 0 : row, name, rest_system_auth(c));
        if (refusal) {
            web_log(domain_id, LOG_WEBSERVER, 4, "REST: Alias \"%s\" of account %d refused: %s",
                    log_safe_text(typed, false), account_id, str(refusal));
            return rest_not_found(c);
        }
    }
    if (post) {
        row = new_row(user_alias, false);
        if (row == 0) return rest_not_found(c);
        set_cell(user_alias, row, "user", account, false, true);
        set_cell(user_alias, row, "domain", str_from_int(domain_id), false, true);
    }
    if (wav) {
        if (post) write_row(user_alias, row, true);
        write_alias_recording(row, body);
        return rest_reply(c, str_from_int(row));
    }
    if (json_has_bool(request, str("primary")) && json_get_bool(request, str("primary")))
        set_cell(users, account_id, "alias", str_from_int(row), true, true);
    if (renamed) {
        set_cell(user_alias, row, "name", name, false, true);
        set_cell(user_alias, row, "display", typed, false, true);
    }
    for (const char* column : {"text", "comment"})
        if (json_has_string(request, str(column)))
            set_cell(user_alias, row, column, rest_string(request, column), false, true);
    write_row(user_alias, row, true);
    rest_reply(c, str_from_int(row));
}

void rest_user_log(http_connection& c, int account_id, const str& method) {
    if (!rest_account_auth(c, account_id)) return rest_forbidden(c, false);
    str account = str_from_int(account_id);
    if (is(method, "GET")) {
        std::list<str> items;
        for (int32_t row = first_where(extlog, str("u"), account); row != 0;
             row = next_where_same(extlog, row, str("u"))) {
            str t = get(extlog, row, "t");
            items.push_back(str_format("{\"time\":%s,\"who\":%j,\"src\":%j,\"msg\":%j}",
                                       is_plain_number(t) ? t : str("0"), get(extlog, row, "w"),
                                       get(extlog, row, "a"), get(extlog, row, "m")));
        }
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    if (!is(method, "DELETE")) return rest_unsupported(c, for_domain_admins);
    // The log tells the administrators what changed: the account cannot wipe it.
    if (!rest_domain_auth(c, get_account_domain(account_id))) return rest_forbidden(c, false);
    delete_rows(extlog, str("u"), account);
    rest_reply(c, str("true"));
}
