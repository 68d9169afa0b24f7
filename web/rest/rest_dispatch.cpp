// The REST resource tree.
#include "web/rest/rest_dispatch.h"

#include <list>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/escape.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/rest/rest_account_lists.h"
#include "web/rest/rest_account_settings.h"
#include "web/rest/rest_attendant.h"
#include "web/rest/rest_auth.h"
#include "web/rest/rest_domain_admin.h"
#include "web/rest/rest_domain_adrbook.h"
#include "web/rest/rest_domain_buttons.h"
#include "web/rest/rest_domain_settings.h"
#include "web/rest/rest_domain_rooms.h"
#include "web/rest/rest_domain_trunks.h"
#include "web/rest/rest_domain_users.h"
#include "web/rest/rest_media.h"
#include "web/rest/rest_prov_phones.h"
#include "web/rest/rest_reply.h"
#include "web/rest/rest_session.h"
#include "web/rest/rest_status.h"
#include "web/rest/rest_system.h"
#include "web/rest/rest_system_lists.h"
#include "web/rest/rest_texts.h"
#include "web/rest/rest_wallboard.h"
#include "web/server/http_connection.h"
#include "web/server/responses.h"
#include "web/server/web_sessions.h"

namespace {

struct path_view {
    const std::vector<str>& s;
    int size() const { return int(s.size()); }
    // A missing segment reads as the empty text.
    const str& operator[](int i) const { return i < size() ? s[size_t(i)] : str_empty; }
    bool is(int i, const char* word) const { return str_equals_cstr((*this)[i], word); }
};

// The resolution of an image path: the segment up to its first ".".
str resolution_of(const path_view& p, int i) {
    return i < p.size() ? str_field(p[i], 0, '.') : str();
}

// The fields of a text split at a byte, empty ones kept.
std::list<str> split_fields(const str& text, unsigned char separator) {
    std::list<str> fields;
    int start = 0, n = str_length(text);
    for (int i = 0; i <= n; i++) {
        if (i < n && str_char_at(text, i) != separator) continue;
        fields.push_back(str_substr(text, start, i - start));
        start = i + 1;
    }
    return fields;
}

// The non-empty fields of a segment split at ",".
std::list<str> named_fields(const path_view& p, int i) {
    std::list<str> fields;
    for (const str& field : split_fields(p[i], ','))
        if (!str_is_empty(field)) fields.push_back(field);
    return fields;
}

// The ids of a recordings path: the fields of the segment split at ",",
// empty ones kept; none without the segment.
std::list<str> id_fields(const path_view& p, int i) {
    return i < p.size() ? split_fields(p[i], ',') : std::list<str>();
}

int session_account(const http_connection& c) {
    if (str_is_empty(c.session_id) || !session_exists(c.session_id)) return 0;
    return str_to_int(get_session(c.session_id).session_variables[str("id")]);
}

void domain_tree(http_connection& c, const path_view& p, const str& method, const str& body) {
    int d = p.is(2, "self") ? c.domain_id : find_domain_exact(p[2]);
    if (d <= 0 || !row_exists(domains, d) || p.size() < 4) {
        // A page of a domain that is gone still shows the system's images.
        if (p.size() >= 6 && p.is(5, "image"))
            return rest_image(c, 0, 0, method, body, p[6], resolution_of(p, 7));
        return rest_not_found(c);
    }
    if (p.is(3, "account")) {
        if (p.size() < 6) return rest_not_found(c);
        int a = p.is(4, "self") ? session_account(c) : find_account(d, p[4]);
        if (a == 0) return rest_not_found(c);
        if (p.is(5, "image")) return rest_image(c, d, a, method, body, p[6], resolution_of(p, 7));
        if (p.is(5, "user_settings")) return rest_account_user_settings(c, d, a, method, body);
        if (p.is(5, "list") && p.size() >= 7) return rest_account_list(c, d, a, method, body, p[6]);
        if (p.is(5, "edit_buttonlist"))
            return rest_domain_edit_buttonlist(c, d, method, body, p[6], p[7]);
        return rest_not_found(c);
    }
    if (p.is(3, "config")) return rest_domain_config(c, d, method, body);
    if (p.is(3, "srvflags")) return rest_domain_srvflags(c, d, method, body);
    if (p.is(3, "settings")) return rest_domain_settings(c, d, method, body);
    if (p.is(3, "actionurl_settings")) return rest_domain_actionurl_settings(c, d, method, body);
    if (p.is(3, "user_settings")) return rest_domain_user_settings(c, d, method, body, p[4]);
    if (p.is(3, "domain_trunks")) return rest_domain_trunks(c, d, method, body);
    if (p.is(3, "edit_trunk")) return rest_domain_edit_trunk(c, d, method, body, p[4]);
    if (p.is(3, "dialplans")) return rest_domain_dialplans(c, d, method, body);
    if (p.is(3, "edit_dialplan")) return rest_domain_edit_dialplan(c, d, method, body, p[4]);
    if (p.is(3, "adrbook")) return rest_domain_adrbook(c, d, method, body);
    if (p.is(3, "edit_adrbook")) return rest_domain_edit_adrbook(c, d, method, body, p[4]);
    if (p.is(3, "buttonlists")) return rest_domain_buttonlists(c, d, method, body, p[4]);
    if (p.is(3, "edit_buttonlist"))
        return rest_domain_edit_buttonlist(c, d, method, body, p[4], p[5]);
    if (p.is(3, "status")) return rest_domain_status(c, d, method, body, p[4]);
    if (p.is(3, "userlist")) return rest_domain_userlist(c, d, method, body, p[4]);
    if (p.is(3, "system_setting")) return rest_domain_system_setting(c, d, method, body, p[4]);
    if (p.is(3, "domain_action")) return rest_domain_action(c, d, method, body);
    if (p.is(3, "addacc")) return rest_domain_addacc(c, d, method, body);
    if (p.is(3, "users")) return rest_domain_users(c, d, method, body);
    if (p.is(3, "location")) return rest_domain_location(c, d, method, body);
    if (p.is(3, "room")) {
        if (p.size() < 6) return rest_not_found(c);
        return rest_domain_room(c, d, method, body, p[4], p[5]);
    }
    if (p.is(3, "billing")) return rest_billing(c, d, method, body);
    if (p.is(3, "admin")) return rest_domain_admin(c, d, method, body);
    if (p.is(3, "moh")) return rest_domain_moh(c, d, method, body, p[4]);
    if (p.is(3, "recs")) return rest_recs(c, d, 0, method, body, id_fields(p, 4));
    if (p.is(3, "image")) return rest_image(c, d, 0, method, body, p[4], resolution_of(p, 5));
    rest_not_found(c);
}

void system_tree(http_connection& c, const path_view& p, const str& method, const str& body,
                 const str& host) {
    const str& r = p[2];
    const str& s3 = p[3];
    if (str_equals_cstr(r, "config")) return rest_system_config(c, method, body);
    if (str_equals_cstr(r, "administrators")) return rest_system_administrators(c, method, body);
    if (str_equals_cstr(r, "certs")) return rest_system_certs(c, method, body, s3);
    if (str_equals_cstr(r, "audiofiles")) return rest_system_audiofiles(c, method, body);
    if (str_equals_cstr(r, "log")) return rest_system_log(c, method, body);
    if (str_equals_cstr(r, "dns")) return rest_system_dns(c, method, body);
    if (str_equals_cstr(r, "domains")) return rest_system_domains(c, method, body, s3);
    if (str_equals_cstr(r, "webtempl")) return rest_system_webtempl(c, method, body, s3);
    if (str_equals_cstr(r, "swupdate")) return rest_system_swupdate(c, method, body);
    if (str_equals_cstr(r, "trunks")) return rest_system_trunks(c, method, body);
    if (str_equals_cstr(r, "cdr")) return rest_system_cdr(c, method, body, s3);
    if (str_equals_cstr(r, "domaininfo")) return rest_system_domaininfo(c, method, body);
    if (str_equals_cstr(r, "did")) return rest_system_did(c, method, body);
    if (str_equals_cstr(r, "billing")) return rest_billing(c, 0, method, body);
    if (str_equals_cstr(r, "localization")) return rest_system_localization(c, method, body);
    if (str_equals_cstr(r, "numbers")) return rest_system_numbers(c, method, body);
    if (str_equals_cstr(r, "session")) return rest_system_session(c, method, body, host);
    if (str_equals_cstr(r, "image")) return rest_image(c, 0, 0, method, body, s3, p[4]);
    if (str_equals_cstr(r, "moh")) return rest_system_moh(c, method, body, s3);
    if (str_equals_cstr(r, "recs")) return rest_recs(c, 0, 0, method, body, id_fields(p, 3));
    if (str_equals_cstr(r, "audio")) return rest_system_audio(c, method, body, s3);
    if (str_equals_cstr(r, "status")) return rest_system_status(c, method, body, s3);
    if (str_equals_cstr(r, "prov_phones")) return rest_system_prov_phones(c, method, body);
    if (str_equals_cstr(r, "getip")) return rest_system_getip(c, method, body, s3);
    if (str_equals_cstr(r, "syncwexo")) return rest_system_syncwexo(c, method, body);
    if (str_equals_cstr(r, "testemail")) return rest_system_testemail(c, method, body);
    if (str_equals_cstr(r, "access")) return rest_system_access(c, method, body, s3);
    if (str_equals_cstr(r, "editlang")) return rest_system_editlang(c, method, body);
    int n = p.size();
    if (str_equals_cstr(r, "wave") && n >= 5) return rest_system_wave(c, method, s3, p[4], body);
    if (str_equals_cstr(r, "translation") && n >= 5)
        return rest_system_translation(c, method, body, s3, named_fields(p, 4));
    if (str_equals_cstr(r, "help") && n >= 5)
        return rest_system_help(c, method, body, s3, named_fields(p, 4));
    if (str_equals_cstr(r, "pagetemplate") && n >= 4)
        return rest_system_pagetemplate(c, method, body, s3);
    if (str_equals_cstr(r, "pagedefault") && n >= 4)
        return rest_system_pagedefault(c, method, body, s3);
    if (str_equals_cstr(r, "dict") && n >= 5) {
        if (n >= 6) return rest_system_dict(c, method, body, s3, p[4], p[5]);
        return rest_system_dict(c, method, body, s3, str(), p[4]);
    }
    rest_not_found(c);
}

void account_tree(http_connection& c, const path_view& p, const str& method, const str& body,
                  const str& content_type) {
    if (p.is(1, "account")) {
        int a = find_account_by_address(p[2]);
        if (a == 0 || p.size() < 4 || !p.is(3, "alias")) return rest_not_found(c);
        return rest_account_alias(c, a, method, body, content_type, p[4]);
    }
    if (p.is(1, "attendant") || p.is(1, "ivrnode")) {
        bool attendant = p.is(1, "attendant");
        int a = attendant && p.is(2, "self") ? session_account(c) : find_account_by_address(p[2]);
        if (a == 0 || (attendant ? !is_attendant(a) : !is_ivrnode(a)) || p.size() < 4)
            return rest_not_found(c);
        if (p.is(3, "settings"))
            return attendant ? rest_attendant_settings(c, a, method, body)
                             : rest_ivrnode_settings(c, a, method, body);
        if (attendant && p.is(3, "wave") && p.size() >= 5)
            return rest_attendant_wave(c, a, p[4], method, body);
        return rest_not_found(c);
    }
    bool user = p.is(1, "user");
    if (!user && !p.is(1, "acd")) return rest_not_found(c);
    int a = user && p.is(2, "self") ? session_account(c) : find_account_by_address(p[2]);
    if (a == 0 || (user ? !is_extension(a) : !is_acd(a)) || p.size() < 4)
        return rest_not_found(c);
    if (p.is(3, "recs"))
        return rest_recs(c, get_account_domain(a), a, method, body, id_fields(p, 4));
    if (user && p.is(3, "log")) return rest_user_log(c, a, method);
    if (p.is(3, "wallboard"))
        return user ? rest_user_wallboard(c, a, method, p[4], body)
                    : rest_acd_wallboard(c, a, method);
    if (user && p.is(3, "messages")) return rest_user_messages(c, a, method, body);
    if (!user && p.is(3, "email") && p.size() >= 5) {
        // Answered alike whether or not the caller may: the mail then goes nowhere.
        int d = get_account_domain(a);
        if (rest_domain_auth(c, d) && rest_hooks.send_queue_email)
            rest_hooks.send_queue_email(a, p[4], get(domains, d, "cdr_as_att"));
        return send_response_no_cache(c, 200, str("Ok"), str_empty, str_empty);
    }
    rest_not_found(c);
}

}  // namespace

std::vector<str> rest_segments(const str& path) {
    std::vector<str> out;
    for (const str& field : split_fields(path, '/')) {
        if (str_is_empty(field)) continue;
        str lower = field;
        for (int i = 0; i < str_length(lower); i++) {
            unsigned char b = str_char_at(lower, i);
            if (b >= 'A' && b <= 'Z') str_set_char_at(lower, i, b + 32);
        }
        out.push_back(url_decode_form(lower));
    }
    return out;
}

void rest_dispatch(http_connection& c, const str& method, const str& path, const str& body,
                   const str& content_type, const str& host) {
    std::vector<str> segments = rest_segments(path);
    path_view p{segments};
    if (p.size() == 0 || !p.is(0, "rest") || p.size() < 3) return rest_not_found(c);
    if (p.is(1, "domain")) return domain_tree(c, p, method, body);
    if (p.is(1, "system")) return system_tree(c, p, method, body, host);
    account_tree(c, p, method, body, content_type);
}
