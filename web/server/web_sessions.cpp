// Login sessions and the admission tests of the dispatcher.
#include "web/server/web_sessions.h"

#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "base/encoding.h"
#include "base/keywords.h"
#include "base/mutex.h"
#include "calls/call_routing.h"
#include "net/black_white.h"
#include "net/run_locks.h"
#include "store/row_query.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/server/account_facts.h"
#include "web/server/web_log.h"
#include "web/util/text_escape.h"

// Holds the login sessions in one map keyed by session id and decides what a request may do: which
// session a cookie names, how far its level reaches, and whether a SOAP peer is trusted.
// create_admin_session gives a session its level and language, and store_session copies it into
// the map, arms its expiry and binds the connection. refresh_session pushes the expiry back, and
// remove_session erases the entry when the timer fires. Lower level numbers carry more rights, so
// the level tests compare with "at most".
std::map<str, http_session, str_less_fn> session_map;

namespace {

// An address or a network: hexadecimal digits, '.' and ':' (IPv6), then
// optionally '/' and the prefix length.
bool is_address_entry(const str& entry) {
    // The prefix length is cut off first and not judged here; soap_trust_kind_of checks it. A text
    // like "user:password" already fails the loop at its "u".
    str address = str_field(entry, 0, '/');
    for (int i = 0; i < str_length(address); i++)
        if (!char_in_set(str_char_at(address, i), str("0123456789abcdefABCDEF.:[]"))) return false;
    // A word made of hexadecimal letters alone, such as "cafe", passes the loop, so the parser has
    // the last word.
    return !str_is_empty(parse_ip_adr(address));
}

int session_timeout_seconds() {
    int seconds = str_to_int(read_setting("session_timeout"));
    // Values below 1 fall back to one hour: 0 gives 3600, while 600 stays 600.
    return seconds < 1 ? 3600 : seconds;
}

// The callback is given the id and not the session's address, so if the session is already erased
// when the timer fires, remove_session just finds nothing.
void arm_expiry(http_session& s, const str& id, int seconds) {
    callback(s.expiry_timer, ctrl_scheduler, time_ns_from_seconds(seconds),
             callback_argument(remove_session, id));
}

int variable_number(const http_session& s, const char* name) {
    auto it = s.session_variables.find(str(name));
    // A missing variable reads as 0, so callers cannot tell it from a stored "0" and must treat 0
    // as "no account" or "no domain".
    return it == s.session_variables.end() ? 0 : str_to_int(it->second);
}

}  // namespace

int http_sessions_size() {
    return int(session_map.size());
}

bool session_exists(const str& key) {
    return !str_is_empty(key) && session_map.count(key) > 0;
}

http_session& get_session(const str& key) {
    auto it = session_map.find(key);
    if (it != session_map.end()) return it->second;
    // One static object serves each miss. It is wiped every time because an earlier caller may
    // have written into it, and a reference kept from that earlier miss sees the wipe too.
    static http_session empty;
    clear(empty.expiry_timer);
    empty.session_level = level_login;
    empty.admin_row = 0;
    str_clear(empty.session_page);
    empty.session_variables.clear();
    empty.session_arguments.clear();
    empty.min_lifetime = 0;
    return empty;
}

void set_session_id(http_connection& c, const str& key) {
    c.session_id = key;
    auto it = session_map.find(key);
    // The connection keeps the unknown id, but its account and domain are zeroed; otherwise those
    // of a previous session would stay in force on the same connection.
    if (it == session_map.end()) {
        c.account_id = 0;
        c.domain_id = 0;
        return;
    }
    c.account_id = variable_number(it->second, "id");
    c.domain_id = variable_number(it->second, "domain");
}

bool is_admin_session(const str& key) {
    auto it = session_map.find(key);
    return it != session_map.end() && it->second.session_level <= level_admin;
}

bool is_domain_admin_session(const str& key) {
    auto it = session_map.find(key);
    // Levels 0 to 2 pass, so system administrators count as domain administrators too; an unknown
    // key fails.
    return it != session_map.end() && it->second.session_level <= level_domain;
}

bool may_access_domain(const http_session& s, int domain_id) {
    if (s.session_level <= level_admin) return true;
    // Domain 0 is refused explicitly: a domain session without a "domain" variable reads as 0 and
    // would otherwise match it.
    return s.session_level == level_domain && domain_id != 0 &&
           domain_id == variable_number(s, "domain");
}

str peer_ip_text(const http_connection& c) {
    return print_ip_adr(tcp_peer(c.tcp).ip, true);
}

void store_session(http_connection& c, http_session& s, const str& id) {
    // Everything up to the copy into the map is written to the caller's object; a change made to
    // it afterwards does not reach the stored session.
    restrict_to_list(read_setting("languages_web"), s.session_variables[str("lang")]);
    arm_expiry(s, id, session_timeout_seconds());
    s.session_variables[str("ipadr")] = peer_ip_text(c);
    session_map[id] = s;
    // This must follow the insertion, because set_session_id looks the id up and would zero the
    // account and domain on a miss.
    set_session_id(c, id);
}

str create_admin_session(http_connection& c, http_session& s, const str& language, int admin_row) {
    authentication_result(time_ns_now(), tcp_peer(c.tcp), 0, 3, str_empty);
    // Row 0 means no entry of the admins table and gives level 0; any other row gives level 1.
    s.session_level = admin_row != 0 ? level_admin : level_administrator;
    s.admin_row = admin_row;
    str lang = str_is_empty(language) ? get_system_web_language() : language;
    restrict_to_list(read_setting("languages_web"), lang);
    s.session_variables[str("lang")] = lang;
    // Nothing has entered the map yet; the session only becomes reachable by id through
    // store_session. An absent "reg_link" is created empty by this access.
    return s.session_variables[str("reg_link")];
}

void refresh_session(http_connection& c) {
    refresh_session_of(c, c.session_id);
}

void refresh_session_of(http_connection&, const str& key) {
    auto it = session_map.find(key);
    if (it == session_map.end()) return;
    int seconds = session_timeout_seconds();
    // The larger of the two delays wins: with a timeout of 600 and a min_lifetime of 3600 the
    // session gets 3600 seconds.
    if (it->second.min_lifetime > seconds) seconds = it->second.min_lifetime;
    arm_expiry(it->second, key, seconds);
}

void remove_session(const str& id) {
    auto it = session_map.find(id);
    if (it == session_map.end()) return;
    // Logged before the erase, since the domain is read from the entry. Connections that still
    // carry the id are not touched; their next lookup misses.
    web_log(variable_number(it->second, "domain"), LOG_WEBSERVER, 8, "Remove http session %s", id);
    session_map.erase(it);
}

const char* session_level_name(int level) {
    switch (level) {
        case level_administrator:
            return "administrator";
        case level_admin:
            return "admin";
        case level_domain:
            return "domain";
        case level_user:
            return "user";
        case level_login:
            return "login";
        default:
            return "unknown";
    }
}

str session_cookie_of(const str& head) {
    return session_of_cookies(get_field_value(head, str("Cookie"), ':', str_whitespace));
}

str session_of_cookies(const str& cookies) {
    // find_param_value of the cookie list: name without case, value trimmed
    // and unquoted.
    for (int k = 0;; k++) {
        str item = str_field(cookies, k, ';');
        if (str_is_empty(item)) break;
        str name = str_trim(str_field(item, 0, '='), str_whitespace);
        // The first cookie of that name decides, and later ones are not looked at.
        if (!str_equals_nocase_cstr(name, "session")) continue;
        int eq = str_find(item, str("="));
        str value = eq < 0 ? str() : str_trim(str_from(item, eq + 1), str_whitespace);
        int n = str_length(value);
        if (n >= 2 && str_char_at(value, 0) == '"' && str_char_at(value, n - 1) == '"')
            value = str_substr(value, 1, n - 2);
        // An item Session="abc-7" loses its quotes above and yields abc here.
        return str_field(str_trim(value, str_whitespace), 0, '-');
    }
    return str_empty;
}

str session_cookie(const str& id, bool tls) {
    // HttpOnly keeps page scripts from reading the id. Secure is added only under TLS, because a
    // browser would not send such a cookie back over plain HTTP and the login would be lost.
    return str_format("session=%s; Path=/; HttpOnly; SameSite=Lax%S", id, tls ? "; Secure" : "");
}

str complete_login_name(const str& name, const str& host) {
    if (str_is_empty(name) || str_find(name, str("@")) >= 0) return name;
    // Names of up to five characters skip the phone number search, so "12345" simply gets the host
    // appended.
    if (str_length(name) > 5) {
        for (int32_t d = first(domains); d != 0; d = next_row(domains, d)) {
            str number = normalize_phone_number(d, name);
            // Only a number that normalizes to the international form with "+" is looked up; the
            // first domain that knows it supplies the full address.
            if (str_char_at(number, 0) != '+') continue;
            int account = find_account(d, number);
            if (account != 0) return get_account_address(account);
        }
    }
    return str_format("%s@%s", name, host);
}

int get_dos_score(const str&) {
    mutex_must_own(ctrl_run_mutex, "get_dos_score", 1);
    // A Host header costs the sender nothing, so it does not lower the weight.
    return 16;
}

namespace {

// How an entry of soap_trusted_ip reads: an address, a network or
// "localhost" admits the peer; "user:password" admits Basic credentials; an
// entry that is neither (a network with letters or a bad length, a word
// without a colon) matches nothing.
enum soap_trust_kind { trust_address, trust_credentials, trust_malformed };

soap_trust_kind soap_trust_kind_of(const str& entry) {
    if (str_equals_nocase_cstr(entry, "localhost")) return trust_address;
    // Tested before the colon rule below, since an IPv6 address contains colons and would
    // otherwise pass for credentials.
    if (is_address_entry(entry)) {
        if (str_find(entry, str_slash) < 0) return trust_address;
        str length = str_from(entry, str_find(entry, str_slash) + 1);
        int n = str_length(length);
        // At most three digits are let through, which keeps the conversion below far from
        // overflow; a slash with nothing behind it is malformed.
        if (n < 1 || n > 3) return trust_malformed;
        for (int i = 0; i < n; i++)
            if (str_char_at(length, i) < '0' || str_char_at(length, i) > '9') return trust_malformed;
        bool v6 = str_find(str_field(entry, 0, '/'), str(":")) >= 0;
        // A length of 33 is malformed for IPv4 but valid for IPv6, where the limit is 128.
        return str_to_int(length) > (v6 ? 128 : 32) ? trust_malformed : trust_address;
    }
    // The colon may not come first, so an entry with an empty user name is malformed.
    return str_find(entry, str(":")) > 0 ? trust_credentials : trust_malformed;
}

struct soap_trust_entry {
    str text;
    soap_trust_kind kind;
};

// The entries of the setting's text last read; a new text is taken apart
// once, and its malformed entries are logged then.
str soap_trust_text;
std::vector<soap_trust_entry> soap_trust_entries;
bool soap_trust_read = false;

const std::vector<soap_trust_entry>& soap_trust_list() {
    str list = str_trim(read_setting("soap_trusted_ip"), str_whitespace);
    // The setting is read on each call, so a change takes effect at the next one. That call then
    // rebuilds the vector, so the returned reference should not be kept.
    if (soap_trust_read && str_equals(list, soap_trust_text)) return soap_trust_entries;
    soap_trust_read = true;
    soap_trust_text = list;
    soap_trust_entries.clear();
    for (int k = 0;; k++) {
        str entry = str_field(list, k, ' ');
        if (str_is_empty(entry)) break;
        soap_trust_kind kind = soap_trust_kind_of(entry);
        if (kind == trust_malformed)
            web_log(0, LOG_SOAP, 2, "SOAP: Entry %s of soap_trusted_ip is no address, network or "
                    "user:password and matches nothing", entry);
        soap_trust_entries.push_back({entry, kind});
    }
    return soap_trust_entries;
}

bool is_loopback_peer(const ip_adr& peer) {
    return ip_in_list(peer, kw_localhost) || str_equals(peer, ipv6_loopback_address);
}

}  // namespace

bool is_trusted_soap_client(const ip_adr& peer, const str& authorization, bool tls) {
    const std::vector<soap_trust_entry>& entries = soap_trust_list();
    str scheme = str_field(authorization, 0, ' ');
    // Stays empty for another scheme or for plain HTTP from a remote peer; the loop then skips
    // credential entries, and only an address can admit the peer.
    str credentials;
    // Credentials travel in the clear over plain HTTP: only a peer on this
    // machine may send them there.
    if (str_equals_nocase_cstr(scheme, "basic") && (tls || is_loopback_peer(peer)))
        credentials = base64_decode(str_field(authorization, 1, ' '));
    for (const soap_trust_entry& entry : entries) {
        if (entry.kind == trust_address) {
            if (ip_in_list(peer, entry.text)) return true;
        } else if (entry.kind == trust_credentials && !str_is_empty(credentials) &&
                   secret_matches(entry.text, credentials)) {
            return true;
        }
    }
    return false;
}
