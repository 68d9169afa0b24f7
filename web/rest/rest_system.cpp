// Configuration, administrators, certificates, access list and the other
// small system resources.
#include "web/rest/rest_system.h"

#include <list>
#include <vector>

#include "accounts/account_lookup.h"
#include "accounts/password_rules.h"
#include "base/format.h"
#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "base/log_memory.h"
#include "base/date_format.h"
#include "base/mutex.h"
#include "base/text_utils.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "net/dns_cache.h"
#include "net/dns_client.h"
#include "net/ip_address.h"
#include "store/row_query.h"
#include "store/settings_catalogue.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_reply.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

namespace {

const char* const for_domain_admins = "REST: Unsupported call for domain admins";

bool is(const str& method, const char* word) {
    return str_equals_cstr(method, word);
}

// The session's admins row when it is a level-1 session, else 0.
int32_t session_admin_row(const http_connection& c) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return 0;
    const http_session& s = get_session(c.session_id);
    return s.session_level == level_admin ? s.admin_row : 0;
}

str session_address(const http_connection& c) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return peer_ip_text(c);
    return get_session(c.session_id).session_variables[str("ipadr")];
}

void put_config(http_connection& c, const json& request) {
    if (request.type != json_object) return;
    int32_t own_row = session_admin_row(c);
    bool superadmin = rest_superadmin_auth(c);
    for (auto& member : request.members) {
        int slot = find_setting(member.first);
        if (slot >= setting_slots) continue;
        str name = get_setting_name(slot);
        str value = member.second.type == json_string ? member.second.text : str();
        if (str_equals_cstr(name, "random")) continue;  // would leave enciphered cells unreadable
        if (str_equals_cstr(name, "pw_user")) {
            if (own_row != 0 && !str_is_empty(value)) {
                set_cell(admins, own_row, "name", value, true, true);
            } else if (superadmin && !str_is_empty(value)) {
                ctrl_write_registry(slot, value, false);
            }
            continue;
        }
        if (str_equals_cstr(name, "pw_pass")) {
            // Never empty and never weak: the built-in administrator guards everything.
            if (str_is_empty(value) || !is_password_strong(value)) continue;
            if (own_row != 0) {
                set_cell(admins, own_row, "password", value, true, true);
            } else if (superadmin) {
                ctrl_write_registry(slot, md5_hex(value), false);
                str text = str_format("Admininistrator password changed from %s", session_address(c));
                web_log(0, LOG_APP, 0, "%s", text);
                report_syslog_event(text);
            }
            continue;
        }
        // Secrets are not shown, so an empty value keeps the stored one.
        if (is_secret_setting(name) && str_is_empty(value)) continue;
        ctrl_write_registry(slot, value, false);
    }
    ctrl_save_registry();
}

str config_object(const http_connection& c) {
    std::list<str> members;
    int32_t own_row = session_admin_row(c);
    for (int slot = 0; slot < setting_slots; slot++) {
        str name = get_setting_name(slot);
        if (str_is_empty(name) || is_secret_setting(name)) continue;
        str value = get_setting_value(slot);
        if (str_equals_cstr(name, "pw_user") && own_row != 0) value = get(admins, own_row, "name");
        members.push_back(str_format("%j:%j", name, value));
    }
    return str_format("{%s}", rest_join(members));
}

void put_administrators(const json& request) {
    if (request.type != json_array) return;
    row_id_set unnamed = select_rows(admins, str("domain"), str_empty);
    for (const json& element : request.array) {
        str name = rest_string(element, "name");
        int32_t row = str_is_empty(name) ? 0
                                         : find_row(admins, str("name"), name, str("domain"),
                                                    str_empty);
        bool has_password = json_has_string(element, str("password"));
        if (row == 0 && has_password && !str_is_empty(name) &&
            str_is_empty(str_field(name, 1, '@'))) {
            row = new_row(admins, false);
            set_cell(admins, row, "domain", str_empty, false, false);
            set_cell(admins, row, "name", name, false, false);
        }
        if (row == 0) continue;
        set_cell(admins, row, "email", rest_string(element, "email"), false, false);
        set_cell(admins, row, "phone", rest_string(element, "phone"), false, false);
        if (has_password)
            set_cell(admins, row, "password", rest_string(element, "password"), true, false);
        set_cell(admins, row, "name", name, true, true);
        unnamed.erase(row);
    }
    for (int32_t row : unnamed)
        delete_row(admins, row);
}

str administrators_list() {
    std::list<str> items;
    for (int32_t row : select_rows(admins, str("domain"), str_empty))
        items.push_back(str_format("{\"name\":%j, \"email\":%j, \"phone\":%j}",
                                   get(admins, row, "name"), get(admins, row, "email"),
                                   get(admins, row, "phone")));
    return str_format("[%s]", rest_join(items));
}

str pem_of(const str& der) {
    return str_format("-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n",
                      base64_encode(der, 16));
}

// Reads the certificate with its key: an RSA key as the TLS engine uses it,
// else (an EC key, which the store keeps as text) the certificate alone.
bool read_certificate(certificate& out, const str& public_text, const str& private_text) {
    if (parse_pem_certificate(out, str("default"), public_text, private_text)) return true;
    out = certificate();
    return !str_is_empty(private_text) &&
           parse_pem_certificate(out, str("default"), public_text, str_empty) &&
           !out.chain.empty();
}

void post_certificate(http_connection& c, const json& request) {
    str type = rest_string(request, "type");
    str private_text = rest_string(request, "private");
    str public_text = rest_string(request, "public");
    certificate parsed;
    if (!read_certificate(parsed, public_text, private_text) || parsed.chain.empty())
        return rest_unsupported(c, for_domain_admins);
    std::vector<str> names = get_common_names(parsed.subject, parsed.cert_extensions);
    if (names.empty()) return rest_unsupported(c, for_domain_admins);
    int32_t row = find_row(certificates, str("subject"), names[0], str("type"), type);
    if (row == 0) {
        row = new_row(certificates, true);
        set_cell(certificates, row, "subject", names[0], false, false);
    }
    set_cell(certificates, row, "private", private_text, false, false);
    set_cell(certificates, row, "public", public_text, false, false);
    set_cell(certificates, row, "type", type, true, true);
    certificate installed;
    certificate_store::import(installed, type, names[0], public_text, private_text);
    rest_reply(c, str("{}"));
}

str setting_languages_json(const char* name) {
    std::list<str> words;
    for (const str& word : split_to_list(read_setting(name), ' '))
        words.push_back(str_format("%j", word));
    return str_format("[%s]", rest_join(words));
}

bool counts_as_number(const str& name) {
    return str_length(name) > 5 || (str_length(name) > 0 && str_char_at(name, 0) == '+');
}

// The address of an access row, "[v6]" or "v4", before any port.
ip_adr access_address(const str& text) {
    str host = str_char_at(text, 0) == '[' ? str_field(text, 0, ']') + str("]")
                                           : str_field(text, 0, ':');
    return parse_ip_adr(host);
}

void put_access(const json& request) {
    str ip = str_trim(rest_string(request, "ip"), str_whitespace);
    str prefix_text = rest_string(request, "netmask");
    int prefix = str_is_number(prefix_text) ? str_to_int(prefix_text) : 0;
    if (!is_ip_address_text(ip)) return;
    ip_adr address = parse_ip_adr(ip);
    int longest = str_length(address) == 4 ? 32 : str_length(address) == 16 ? 128 : -1;
    if (prefix < 0 || prefix > longest) return;
    str adr = print_ip_adr(address, true);
    str mask = str_from_int(prefix);
    int32_t row = find_row(accesslist, str("adr"), adr, str("mask"), mask);
    if (row == 0) {
        row = new_row(accesslist, true);
        set_cell(accesslist, row, "adr", adr, false, false);
        set_cell(accesslist, row, "mask", mask, false, false);
    }
    bool white = str_equals_cstr(rest_string(request, "type"), "true");
    adr_port source;
    adr_port_init(source, address, 0);
    bw_add_source(source, prefix, white, 0);
    set_cell(accesslist, row, "reason", str_empty, false, false);
    set_cell(accesslist, row, "expires", str_empty, false, false);
    set_cell(accesslist, row, "comment", rest_string(request, "comment"), false, false);
    set_cell(accesslist, row, "type", white ? str_true : str_false, true, true);
}

str access_list() {
    std::list<str> items;
    int lifetime = str_to_int(read_setting("blacklist_expires"));
    for (int32_t row = first(accesslist); row != 0; row = next_row(accesslist, row)) {
        str item = str_format("{\"id\":%d,\"adr\":%j,\"mask\":%d,\"type\":%j,\"reason\":%j,"
                              "\"comment\":%j",
                              row, get(accesslist, row, "adr"),
                              str_to_int(get(accesslist, row, "mask")),
                              get(accesslist, row, "type"), get(accesslist, row, "reason"),
                              get(accesslist, row, "comment"));
        str expires = get(accesslist, row, "expires");
        if (!str_is_empty(expires)) {
            int64_t age = (int64_t(time_ms_now()) - int64_t(time_ms_parse(expires))) / 1000;
            str_append(item, str_format(",\"expires\":%d", int(lifetime - age)));
        }
        str_append_char(item, '}');
        items.push_back(item);
    }
    return str_format("[%s]", rest_join(items));
}

}  // namespace

void rest_system_config(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, config_object(c));
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    put_config(c, json(body));
    rest_reply(c, str("{}"));
}

void rest_system_administrators(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, administrators_list());
    if (!is(method, "PUT")) return rest_unsupported(c, for_domain_admins);
    put_administrators(json(body));
    rest_reply(c, str("{}"));
}

void rest_system_certs(http_connection& c, const str& method, const str& body, const str& id) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    int32_t row = str_to_int(id);
    if (is(method, "GET") && str_is_empty(id)) {
        std::list<str> items;
        for (int32_t r = first(certificates); r != 0; r = next_row(certificates, r))
            items.push_back(str_format("{\"id\":%d,\"subject\":%j,\"type\":%j,"
                                       "\"cert\":\"certificate.cert\"}",
                                       r, get(certificates, r, "subject"),
                                       get(certificates, r, "type")));
        return rest_reply(c, str_format("[%s]", rest_join(items)));
    }
    if (is(method, "GET") && row > 0 && row_exists(certificates, row)) {
        std::vector<str> chain =
            read_pem_blocks(get(certificates, row, "public"), "BEGIN CERTIFICATE",
                            "END CERTIFICATE");
        if (!chain.empty())
            return send_ok_response(c, pem_of(chain[0]), str("application/x-x509-ca-cert"),
                                    str_empty, true);
    }
    if (is(method, "DELETE") && row > 0 && row_exists(certificates, row) &&
        !str_is_empty(get(certificates, row, "subject"))) {
        certificate_store::remove(get(certificates, row, "type"), get(certificates, row, "subject"));
        delete_row(certificates, row);
        return rest_reply(c, str("\"ok\""));
    }
    if (is(method, "POST")) return post_certificate(c, json(body));
    rest_unsupported(c, for_domain_admins);
}

void rest_system_localization(http_connection& c, const str& method, const str&) {
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    rest_reply(c, str_format("{\"ivr\":%s,\"tone\":%s,\"web\":%s,\"zones\":%s}",
                             setting_languages_json("languages_audio"),
                             setting_languages_json("languages_tones"),
                             setting_languages_json("languages_web"), get_timezone_list()));
}

void rest_system_numbers(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    std::list<str> items;
    for (int32_t row = first(user_alias); row != 0; row = next_row(user_alias, row)) {
        str name = get(user_alias, row, "name");
        if (!counts_as_number(name)) continue;
        items.push_back(str_format("{\"domain\":%j,\"number\":%j,\"display\":%j,\"cnam\":%j}",
                                   get_domain_name(str_to_int(get(user_alias, row, "domain"))),
                                   name, get(user_alias, row, "display"),
                                   get(user_alias, row, "text")));
    }
    rest_reply(c, str_format("[%s]", rest_join(items)));
}

void rest_system_access(http_connection& c, const str& method, const str& body, const str& ids) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "GET")) return rest_reply(c, access_list());
    if (is(method, "POST") || is(method, "PUT")) {
        put_access(json(body));
        return rest_reply(c, str_true);
    }
    if (!is(method, "DELETE")) return rest_unsupported(c, "REST: Unsupported call");
    for (const str& field : split_to_list(ids, ',')) {
        int32_t row = str_to_int(field);
        if (row <= 0 || !row_exists(accesslist, row)) continue;
        adr_port source;
        adr_port_init(source, access_address(get(accesslist, row, "adr")), 0);
        bw_sub_source(source, str_to_int(get(accesslist, row, "mask")));
        delete_row(accesslist, row);
    }
    rest_reply(c, str_true);
}

void rest_system_testemail(http_connection& c, const str& method, const str& body) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "POST")) return rest_unsupported(c, "REST: Unsupported call");
    json request(body);
    if (rest_hooks.send_text_email)
        rest_hooks.send_text_email(read_setting("email_list_performance"),
                                   rest_string(request, "subject"), rest_string(request, "body"));
    rest_reply(c, str_true);
}

void rest_system_syncwexo(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "POST")) return rest_unsupported(c, "REST: Unsupported call");
    if (rest_hooks.sync_redirect_macs) rest_hooks.sync_redirect_macs();
    rest_reply(c, str_true);
}

void rest_system_dns(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    rest_reply(c, json_stringify(global_dns_resolver));
}

void rest_system_log(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (is(method, "DELETE")) {
        clear_log();
        return rest_reply(c, str("{}"));
    }
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    // Other threads log while this runs: copy under the lock, format after.
    std::vector<log_entry> copy;
    {
        mutex_guard hold(log_mutex, "rest_system_log", 1);
        const memory_log& log = get_log_entries();
        copy.assign(log.entries.begin(), log.entries.end());
    }
    str out("[");
    bool first_entry = true;
    for (const log_entry& e : copy) {
        if (!first_entry) str_append_char(out, ',');
        first_entry = false;
        str_append(out, str_format("{\"level\":%d,\"ts\":%d.%03d,\"group\":%j,\"msg\":%j,"
                                   "\"att\":%j}",
                                   e.level, int(e.time / 1000), int(e.time % 1000),
                                   str(log_category_name(e.category)), e.message, e.extra));
    }
    str_append_char(out, ']');
    rest_reply(c, out);
}

void rest_system_audiofiles(http_connection& c, const str& method, const str&) {
    if (!rest_system_auth(c)) return rest_forbidden(c);
    if (!is(method, "GET")) return rest_unsupported(c, for_domain_admins);
    std::list<str> items;
    for (int32_t row = first(audiofiles); row != 0; row = next_row(audiofiles, row))
        items.push_back(str_format("{\"id\":%d,\"name\":%j,\"type\":%j,\"description\":%j,"
                                   "\"domain\":%j}",
                                   row, get(audiofiles, row, "name"), get(audiofiles, row, "atype"),
                                   get(audiofiles, row, "desc"), get(audiofiles, row, "domain")));
    rest_reply(c, str_format("[%s]", rest_join(items)));
}
