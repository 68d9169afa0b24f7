// CardDAV contacts client: the OAuth2 exchanges, the address-book requests
// and their answers, the timers that drive them.
#include "interfaces/connectors/carddav_client.h"

#include "accounts/account_lookup.h"
#include "accounts/address_book.h"
#include "base/escape.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text_utils.h"
#include "interfaces/connectors/multistatus.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"

std::map<int, carddav_object> carddav_objects;

carddav_object::~carddav_object() {
    clear(initial_sync_timer);
    clear(sync_timer);
    clear(refresh_timer);
}

namespace {

const char* const redirect_uri = "urn:ietf:wg:oauth:2.0:oob";
const char* const form_header = "Content-type: application/x-www-form-urlencoded\r\n";

str api_host() {
    return ctrl_read_connector_setting("carddav_api_host");
}

str scope() {
    return str_format("https://%s/auth/carddav", api_host());
}

// The e-mail address as one path segment: a CR, LF, "/" or "?" in the
// account's setting cannot reach the request line as such.
str path_segment(const str& text) {
    static const char hex[] = "0123456789ABCDEF";
    str out;
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~' || c == '@' || c == '+';
        if (plain) {
            str_append_char(out, c);
        } else {
            str_append_char(out, '%');
            str_append_char(out, static_cast<unsigned char>(hex[c >> 4]));
            str_append_char(out, static_cast<unsigned char>(hex[c & 15]));
        }
    }
    return out;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Servers write the same href with more or fewer bytes percent-encoded;
// compared decoded.
str decoded_href(const str& href) {
    if (!str_contains_char(href, '%')) return href;
    str out;
    int n = str_length(href);
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(href, i);
        if (c == '%' && i + 2 < n) {
            int high = hex_digit(str_char_at(href, i + 1));
            int low = hex_digit(str_char_at(href, i + 2));
            if (high >= 0 && low >= 0) {
                str_append_char(out, static_cast<unsigned char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        str_append_char(out, c);
    }
    return out;
}

str address_book_headers(const carddav_object& o, bool xml_application) {
    return str_format("Content-type: %S; charset=utf-8\r\nDepth: 1\r\nAuthorization: Bearer %s\r\n",
                      xml_application ? "application/xml" : "text/xml", o.access_token);
}

void send_request(const carddav_object& o, const str& url, const char* method, const str& headers,
                  const str& body, web_response_callback callback) {
    str scheme, address, path;
    split_url(url, scheme, address, path);
    start_web_request(str_to_int(o.domain_id), o.account_id, scheme, address, path, str(method),
                      body, headers, callback);
}

carddav_object* find_object(const str& account_text) {
    auto it = carddav_objects.find(str_to_int(account_text));
    return it == carddav_objects.end() ? nullptr : &it->second;
}

// The common frame of the answers: the code line, the object, the status.
carddav_object* answered_object(const str& tag, int code, const char* what, const char* failure) {
    log_format(LOG_WEBCLIENT, 9, "Carddav: %S response: code=%d", what, code);
    carddav_object* o = find_object(tag);
    if (!o) {
        log_format(LOG_WEBCLIENT, 5, "Carddav: %S response: No carddav object found.", what);
        return nullptr;
    }
    if (code < 200 || code > 299) {
        log_format_domain(str_to_int(o->domain_id), LOG_WEBCLIENT, 5,
                          "Carddav: %S. Error code = %d", failure, code);
        return nullptr;
    }
    return o;
}

// A failed listing or sync: tried again later, the wait doubling from a
// minute up to the sync period.
void schedule_retry(carddav_object& o, timeout& timer, callback_fn_s due) {
    o.retry_seconds = o.retry_seconds <= 0 ? carddav_first_retry_seconds : o.retry_seconds * 2;
    if (o.retry_seconds > carddav_sync_seconds) o.retry_seconds = carddav_sync_seconds;
    callback(timer, ctrl_scheduler, time_ns_from_seconds(o.retry_seconds),
             callback_argument(due, o.account_id));
}

void on_initial_sync_due(const str& account) {
    carddav_object* o = find_object(account);
    if (!o) return log_format(LOG_WEBCLIENT, 5, "Carddav: No carddav object found.");
    carddav_initial_sync(*o);
}

void on_sync_due(const str& account) {
    carddav_object* o = find_object(account);
    if (!o) return log_format(LOG_WEBCLIENT, 5, "Carddav: No carddav object found.");
    carddav_sync(*o);
}

void on_refresh_due(const str& account) {
    carddav_object* o = find_object(account);
    if (!o) return log_format(LOG_WEBCLIENT, 5, "Carddav: No carddav object found.");
    carddav_refresh_token(*o);
}

void arm_sync(carddav_object& o) {
    callback(o.sync_timer, ctrl_scheduler, time_ns_from_seconds(carddav_sync_seconds),
             callback_argument(on_sync_due, o.account_id));
}

// The token answer's members; false when it holds no access token.
bool take_tokens(carddav_object& o, const str& body, bool with_refresh_token) {
    json answer = json_from_text(body);
    const str& access = json_get_string(answer, str("access_token"));
    if (str_is_empty(access)) {
        log_format_domain(str_to_int(o.domain_id), LOG_WEBCLIENT, 5,
                          "Carddav: Token answer holds no access token");
        return false;
    }
    o.access_token = access;
    if (with_refresh_token) o.refresh_token = json_get_string(answer, str("refresh_token"));
    o.expires_in = str_from_int(json_get_number(answer, str("expires_in")));
    o.token_type = json_get_string(answer, str("token_type"));
    int delay = str_to_int(o.expires_in) - 10;
    if (delay < 1) delay = 60;
    callback(o.refresh_timer, ctrl_scheduler, time_ns_from_seconds(delay),
             callback_argument(on_refresh_due, o.account_id));
    return true;
}

str vcard_value(const str& vcard, const char* name) {
    return get_field_value(vcard, str(name), ':', str(" \t\r\n"));
}

// The synced contact of a vCard 3.0: family and given name from N, the
// three numbers from their TEL lines.
void store_contact(carddav_object& o, carddav_contact& c, const str& vcard) {
    if (!str_equals_cstr(vcard_value(vcard, "VERSION"), "3.0")) return;
    str n = vcard_value(vcard, "N");
    std::vector<str> names;
    int len = str_length(n);
    for (int i = 0; i < len && names.size() < 2;) {
        while (i < len && str_char_at(n, i) == ';')
            i++;
        int start = i;
        while (i < len && str_char_at(n, i) != ';')
            i++;
        if (i > start) names.push_back(str_substr(n, start, i - start));
    }
    c.last = names.size() > 0 ? names[0] : str();
    c.first = names.size() > 1 ? names[1] : str();
    c.work = vcard_value(vcard, "TEL;TYPE=WORK");
    c.cell = vcard_value(vcard, "TEL;TYPE=CELL");
    c.home = vcard_value(vcard, "TEL;TYPE=HOME");
    store_synced_contact(o.domain_id, o.account_id, c.first, c.last, c.work, c.home, c.cell,
                         c.href);
}

bool is_not_found(const str& status) {
    return str_equals_cstr(str_field(str_trim(status, str(" \t\r\n")), 1, ' '), "404");
}

void drop_contact(carddav_object& o, const str& href) {
    auto it = o.contacts.find(href);
    if (it == o.contacts.end()) return;
    delete_rows(synced_contacts, str("domain"), o.domain_id, str("user"), o.account_id, str("href"),
                href);
    o.contacts.erase(it);
}

}  // namespace

str carddav_address_book_url(const carddav_object& o) {
    return str_format("%s/%s/lists/default", o.principals_url, path_segment(o.email));
}

str carddav_own_href(const carddav_object& o) {
    // The path of the principals URL: what follows "https://host".
    str url = o.principals_url;
    int fields = 0, i = 0, n = str_length(url);
    while (i < n && fields < 2) {
        while (i < n && str_char_at(url, i) == '/')
            i++;
        while (i < n && str_char_at(url, i) != '/')
            i++;
        fields++;
    }
    while (i < n && str_char_at(url, i) == '/')
        i++;
    return str_format("/%s/%s/lists/default/", str_from(url, i), path_segment(o.email));
}

void carddav_code(int domain_id, int account_id, const str& code) {
    if (!str_is_empty(code)) {
        carddav_login(carddav_objects[account_id], domain_id, account_id, code);
        return;
    }
    auto it = carddav_objects.find(account_id);
    if (it != carddav_objects.end()) carddav_sync(it->second);
}

void carddav_logout(int account_id) {
    carddav_objects.erase(account_id);
}

void carddav_drop_account(int account_id) {
    carddav_objects.erase(account_id);
    str account = str_from_int(account_id);
    for (int32_t row : select_rows(synced_contacts, str("user"), account))
        if (!str_is_empty(get(synced_contacts, row, "href"))) delete_row(synced_contacts, row);
}

void carddav_login(carddav_object& o, int domain_id, int account_id, const str& code) {
    o.domain_id = str_from_int(domain_id);
    o.account_id = str_from_int(account_id);
    if (str_is_empty(o.principals_url))
        o.principals_url = str_format("https://%s/carddav/v1/principals", api_host());
    o.email = get_account_setting(account_id, str("carddav_email"));
    o.retry_seconds = 0;
    str body = str_format(
        "grant_type=authorization_code&client_id=%s&client_secret=%s&scope=%s&code=%s"
        "&redirect_uri=%s",
        url_encode(ctrl_read_connector_setting("carddav_client_id")),
        url_encode(ctrl_read_connector_setting("carddav_client_secret")), url_encode(scope()),
        url_encode(code), url_encode(str(redirect_uri)));
    send_request(o, ctrl_read_connector_setting("carddav_token_url"), "POST", str(form_header),
                 body, on_carddav_token);
}

void carddav_refresh_token(carddav_object& o) {
    if (str_is_empty(o.refresh_token)) return;
    str body = str_format("client_id=%s&client_secret=%s&refresh_token=%s&grant_type=refresh_token",
                          url_encode(ctrl_read_connector_setting("carddav_client_id")),
                          url_encode(ctrl_read_connector_setting("carddav_client_secret")),
                          url_encode(o.refresh_token));
    send_request(o, ctrl_read_connector_setting("carddav_token_url"), "POST", str(form_header),
                 body, on_carddav_refresh);
}

void carddav_initial_sync(carddav_object& o) {
    str body(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" "
        "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:displayname /><d:getetag "
        "/></d:prop></d:propfind>");
    send_request(o, carddav_address_book_url(o), "PROPFIND", address_book_headers(o, true), body,
                 on_carddav_initial_sync);
}

void carddav_fetch_contacts(carddav_object& o, const std::vector<str>& hrefs) {
    str list;
    for (const str& href : hrefs)
        str_append(list, str_format("<d:href>%m</d:href>\r\n", href));
    str body = str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:addressbook-multiget xmlns:d=\"DAV:\" "
        "xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop><d:getetag/><c:address-data/>"
        "</d:prop>%s</c:addressbook-multiget>",
        list);
    send_request(o, carddav_address_book_url(o), "REPORT", address_book_headers(o, false), body,
                 on_carddav_contacts);
}

void carddav_get_sync_token(carddav_object& o) {
    str body(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:propfind xmlns:d=\"DAV:\" "
        "xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><d:sync-token "
        "/></d:prop></d:propfind>");
    send_request(o, carddav_address_book_url(o), "PROPFIND", address_book_headers(o, true), body,
                 on_carddav_sync_token);
}

void carddav_sync(carddav_object& o) {
    str body = str_format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><d:sync-collection xmlns:d=\"DAV:\">"
        "<d:sync-token>%m</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/>"
        "</d:prop></d:sync-collection>",
        o.sync_token);
    send_request(o, carddav_address_book_url(o), "REPORT", address_book_headers(o, false), body,
                 on_carddav_new_sync_token);
}

void carddav_parse_multistatus(carddav_object& o, const str& body, std::vector<str>& hrefs) {
    multistatus answer;
    if (!read_multistatus(body, answer)) {
        log_format_domain(str_to_int(o.domain_id), LOG_WEBCLIENT, 5,
                          "Carddav: The answer is no readable multistatus");
        return;
    }
    str own = decoded_href(carddav_own_href(o));
    bool own_seen = false;
    bool full = false;
    for (multistatus_response& r : answer.responses) {
        if (str_is_empty(r.href)) continue;
        if (str_equals(decoded_href(r.href), own)) {
            o.sync_token = r.sync_token;
            o.ctag = r.ctag;
            o.display_name = r.display_name;
            own_seen = true;
            continue;
        }
        if (is_not_found(r.status)) {
            drop_contact(o, r.href);
            continue;
        }
        auto it = o.contacts.find(r.href);
        if (it == o.contacts.end()) {
            if (int(o.contacts.size()) >= carddav_max_contacts) {
                full = true;
                continue;
            }
            it = o.contacts.emplace(r.href, carddav_contact()).first;
            it->second.href = r.href;
        }
        carddav_contact& c = it->second;
        if (str_is_empty(o.sync_token) || !str_equals(c.etag, r.etag)) hrefs.push_back(r.href);
        // The etag counts as known once its vCard came: a listing whose
        // fetch fails lists the contact again.
        if (!str_is_empty(r.address_data)) {
            c.etag = r.etag;
            store_contact(o, c, r.address_data);
        }
    }
    if (full)
        log_format_domain(str_to_int(o.domain_id), LOG_WEBCLIENT, 5,
                          "Carddav: Account %s holds the most contacts, further ones are left out",
                          o.account_id);
    if (!own_seen && !str_is_empty(answer.sync_token)) o.sync_token = answer.sync_token;
}

namespace {

// The answer of a listing or a sync report: the changed contacts fetched
// and the next sync armed; a failure tried again later.
void listing_answer(const str& tag, int code, const str& body, const char* what,
                    const char* failure, bool initial) {
    carddav_object* o = answered_object(tag, code, what, failure);
    if (!o) {
        carddav_object* failed = find_object(tag);
        if (failed && initial)
            schedule_retry(*failed, failed->initial_sync_timer, on_initial_sync_due);
        if (failed && !initial) schedule_retry(*failed, failed->sync_timer, on_sync_due);
        return;
    }
    o->retry_seconds = 0;
    std::vector<str> hrefs;
    carddav_parse_multistatus(*o, body, hrefs);
    if (!hrefs.empty()) carddav_fetch_contacts(*o, hrefs);
    arm_sync(*o);
}

}  // namespace

void on_carddav_token(const str& tag, const str&, const str&, int code, const str& body,
                      const http_header_list&) {
    carddav_object* o = answered_object(tag, code, "token", "Failed to get token");
    if (!o || !take_tokens(*o, body, true)) return;
    callback(o->initial_sync_timer, ctrl_scheduler, time_ns_from_seconds(5),
             callback_argument(on_initial_sync_due, o->account_id));
}

void on_carddav_refresh(const str& tag, const str&, const str&, int code, const str& body,
                        const http_header_list&) {
    carddav_object* o =
        answered_object(tag, code, "refresh access token", "Failed to refresh access token");
    if (o) take_tokens(*o, body, false);
}

void on_carddav_initial_sync(const str& tag, const str&, const str&, int code, const str& body,
                             const http_header_list&) {
    listing_answer(tag, code, body, "initial sync", "Initial sync failed", true);
}

void on_carddav_contacts(const str& tag, const str&, const str&, int code, const str& body,
                         const http_header_list&) {
    carddav_object* o = answered_object(tag, code, "contacts", "Failed to get contacts");
    if (!o) return;
    std::vector<str> hrefs;
    carddav_parse_multistatus(*o, body, hrefs);
    if (str_is_empty(o->sync_token)) carddav_get_sync_token(*o);
}

void on_carddav_sync_token(const str& tag, const str&, const str&, int code, const str& body,
                           const http_header_list&) {
    carddav_object* o = answered_object(tag, code, "sync token", "Failed to get sync token");
    if (!o) return;
    std::vector<str> hrefs;
    carddav_parse_multistatus(*o, body, hrefs);
}

void on_carddav_new_sync_token(const str& tag, const str&, const str&, int code, const str& body,
                               const http_header_list&) {
    listing_answer(tag, code, body, "new sync token", "Failed to get new sync token", false);
}
