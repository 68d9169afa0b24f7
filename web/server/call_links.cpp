// Click-to-dial, call-state and paging links.
#include "web/server/call_links.h"

#include <ctime>
#include <map>

#include "accounts/account_lookup.h"
#include "accounts/account_settings.h"
#include "base/encoding.h"
#include "base/time_text.h"
#include "base/time_values.h"
#include "crypto/md5.h"
#include "net/black_white.h"
#include "store/settings_registry.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "web/pages/file_serving.h"
#include "web/server/account_facts.h"
#include "web/server/dispatcher.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/route_hooks.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

// Serves the links that place a call, report a call state or start a page for an account. A
// request enters at handle_call_link, which picks the handler by path and drops the session id
// once the handler has answered. The handlers first settle which account is meant, by session or
// by the "user" argument with a secret, and only then act through web_route_hooks, whose entries
// may be unset. Refusals for calling and paging go through refuse, while the call state has its
// own. The map used_links outlives a request and relies on the mutex the caller holds.
web_route_hook_table web_route_hooks = {};

namespace {

// The signatures of the links that started a call, with the second at which
// each stops being good; a link starts one call.
std::map<str, int64_t, str_less_fn> used_links;
// Bounds the memory of used_links. When it is full of unexpired links, new ones are refused
// instead of an old one being forgotten, because a forgotten link could start a second call.
const size_t max_used_links = 10000;

// A missing argument and an empty one look the same to the callers.
str argument(const http_connection& c, const char* name) {
    auto it = c.request_arguments.find(str(name));
    return it == c.request_arguments.end() ? str_empty : it->second;
}

int64_t now_seconds() {
    return int64_t(std::time(nullptr));
}

// The part behind the first "@": "40@pbx" gives "pbx", and a text without "@" gives an empty one.
str after_at(const str& address) {
    int at = str_find(address, str("@"));
    return at < 0 ? str_empty : str_from(address, at + 1);
}

// Returns 0 when nobody is logged in, either because the session is gone or because it has no "id"
// variable. The existence check comes first, so get_session is asked only for a session that
// exists.
int session_account(const http_connection& c) {
    if (!session_exists(c.session_id)) return 0;
    const http_session& s = get_session(c.session_id);
    auto it = s.session_variables.find(str("id"));
    return it == s.session_variables.end() ? 0 : str_to_int(it->second);
}

// The number in the form the domain's rules give it, or as typed when no hook is set. The
// signature of a signed link is computed over this result, not over the raw "dest".
str destination_of(const http_connection& c, int domain) {
    str typed = argument(c, "dest");
    if (str_is_empty(typed)) return str_empty;
    return web_route_hooks.normalize_phone_number
               ? web_route_hooks.normalize_phone_number(domain, typed)
               : typed;
}

str source_of(const http_connection& c, int account) {
    str src = argument(c, "src");
    return str_is_empty(src) ? get_account_user(account) : src;
}

// With the chosen hook unset the attempt is only logged, and the callers still serve the page.
void start_call(int account, const str& source, const str& destination, bool connect) {
    auto start = connect ? web_route_hooks.start_click_to_dial2
                         : web_route_hooks.start_click_to_dial;
    web_log(get_account_domain(account), LOG_WEBSERVER, 5, "Click-to-dial from %s to %s",
            get_account_user(account), destination);
    if (start) start(account, source, destination);
}

void serve_page(http_connection& c, const str& path) {
    serve_file(c, path, str_empty, 0, 0);
}

// Every refusal costs the source a failure of full weight and holds the
// answer, whatever was wrong.
void refuse(http_connection& c, const char* why) {
    // Logs the request target up to the "?", so the password or signature in the query stays out
    // of the log: "GET /remote_call.htm?auth=x HTTP/1.1" is logged as "/remote_call.htm".
    web_log(c.domain_id, LOG_WEBSERVER, 4, "Link %s from %s refused: %S",
            str_field(str_field(c.request_headers, 1, ' '), 0, '?'), peer_ip_text(c), why);
    slowdown(c, refused_login_hold);
    send_unauthorized(c, after_at(argument(c, "user")), get_dos_score(header_value(c, "Host")));
}

// Basic credentials, else the argument "auth": "user:password" of the
// account's web password.
bool password_credentials_good(const http_connection& c, int account) {
    str user = argument(c, "user");
    str credentials;
    str authorization = header_value(c, "Authorization");
    if (!str_is_empty(authorization)) {
        credentials = base64_decode(str_field(authorization, 1, ' '));
        // A login name may lack the domain. If the system has a single domain and the name equals
        // the part of "user" before "@", the full address is put in its place: with user "40@pbx",
        // "40:secret" becomes "40@pbx:secret" and can match below.
        int colon = str_find(credentials, str(":"));
        str name = colon < 0 ? credentials : str_left(credentials, colon);
        int at = str_find(user, str("@"));
        if (!str_contains_char(name, '@') && at >= 0 && count_rows(domains) == 1 &&
            str_equals(name, str_left(user, at)))
            credentials = user + (colon < 0 ? str_empty : str_from(credentials, colon));
    } else {
        credentials = argument(c, "auth");
    }
    str password = get_account_setting(account, str("web_pass"));
    // An account without a web password cannot be used this way; otherwise "user:" with nothing
    // behind it would match.
    if (str_is_empty(password)) return false;
    // The whole "user:password" text is compared, so the name in the credentials must agree with
    // the "user" argument too.
    return secret_matches(user + str(":") + password, credentials);
}

bool is_decimal(const str& text, int max_digits) {
    if (str_is_empty(text) || str_length(text) > max_digits) return false;
    for (int i = 0; i < str_length(text); i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

// Upper case is refused, so a signature has one accepted spelling. That matters because used_links
// is keyed by this text.
bool is_lower_hex(const str& text, int length) {
    if (str_length(text) != length) return false;
    for (int i = 0; i < length; i++) {
        unsigned char ch = str_char_at(text, i);
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    }
    return true;
}

// The signed link's checks; why tells the first that failed.
bool signed_link_good(const http_connection& c, int account, const str& destination,
                      const char*& why) {
    str time_text = argument(c, "time"), auth = argument(c, "auth");
    str password = get_account_setting(account, str("web_pass"));
    // Set ahead of each check, so that a return of false leaves the matching reason for the log.
    why = "malformed link";
    if (str_is_empty(password) || str_is_empty(destination) || !is_decimal(time_text, 12) ||
        !is_lower_hex(auth, 32))
        return false;
    // The limit of 12 digits checked above keeps this sum far below the range of int64_t.
    int64_t stamp = 0;
    for (int i = 0; i < str_length(time_text); i++)
        stamp = stamp * 10 + (str_char_at(time_text, i) - '0');
    int64_t now = now_seconds();
    why = "link out of its time window";
    // With a "time" of 1000000 the link is good from second 999940 up to and including 1007199.
    if (now >= stamp + signed_link_lifetime || stamp > now + signed_link_lead) return false;
    why = "bad signature";
    // The maker of a link must join the same four texts in this order with nothing between them.
    // The time is signed as text, so "0123" and "123" have different signatures.
    str expected = md5_hex(argument(c, "user") + password + destination + time_text);
    if (!secret_matches(expected, auth)) return false;
    why = "link used before";
    // Expired entries go first, so the size check below counts only links that could still be
    // presented.
    for (auto it = used_links.begin(); it != used_links.end();)
        it = it->second <= now ? used_links.erase(it) : std::next(it);
    if (used_links.count(auth)) return false;
    why = "too many links in use";
    if (used_links.size() >= max_used_links) return false;
    // Reached only with a good signature, so forged links take no room. The entry ends at the very
    // second the time check begins to refuse the link. The link is spent here, before the call is
    // started.
    used_links[auth] = stamp + signed_link_lifetime;
    return true;
}

// Tries the session first, then a signed link when "extension" is "true", else the password. A
// session request without a destination falls through to the other two.
void remote_call(http_connection& c, const str& path) {
    int own = session_account(c);
    if (own != 0) {
        str destination = destination_of(c, get_account_domain(own));
        if (!str_is_empty(destination)) {
            // A browser may attach the session cookie to a request another site caused, so a
            // session alone does not start a call.
            if (!is_same_site_request(c)) {
                web_log(c.domain_id, LOG_WEBSERVER, 4, "Click-to-dial from another site refused");
                return send_error_page(c, str("403 Permission Denied"),
                                       str("Request from another site"), str_empty);
            }
            start_call(own, source_of(c, own), destination, true);
            return serve_page(c, path);
        }
    }
    int account = find_account_by_address(argument(c, "user"));
    if (!is_extension(account)) return refuse(c, "no such extension");
    str destination = destination_of(c, get_account_domain(account));
    if (str_equals_cstr(argument(c, "extension"), "true")) {
        const char* why = "";
        if (!signed_link_good(c, account, destination, why)) return refuse(c, why);
        start_call(account, source_of(c, account), destination, true);
        return serve_page(c, path);
    }
    if (!password_credentials_good(c, account)) return refuse(c, "bad credentials");
    if (str_is_empty(destination)) return refuse(c, "no destination");
    // Only the password way lets "connect" choose the hook; the session and the signed link use
    // the connecting one.
    start_call(account, source_of(c, account), destination,
               str_equals_cstr(argument(c, "connect"), "true"));
    serve_page(c, path);
}

void call_state(http_connection& c) {
    // Without a domain, the one of "localhost".
    str domain_name = argument(c, "domain");
    int domain = find_domain(str_is_empty(domain_name) ? str("localhost") : domain_name);
    int account = domain == 0 ? 0 : find_account(domain, argument(c, "user"));
    bool accepted = false;
    // Either the account's own web password or the system-wide token is enough; the token is not
    // tied to one account.
    if (account != 0) {
        str password = get_account_setting(account, str("web_pass"));
        str token = read_setting("presence_auth_token");
        accepted = secret_matches(password, argument(c, "password")) ||
                   secret_matches(token, argument(c, "token"));
    }
    // An unknown account and a wrong secret get the same answer, so it does not reveal which users
    // exist.
    if (!accepted) {
        web_log(c.domain_id, LOG_WEBSERVER, 4, "Call state from %s refused", peer_ip_text(c));
        authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(header_value(c, "Host")),
                              3, str_empty);
        slowdown(c, refused_login_hold);
        return send_error_page(c, str("404 Not Found"),
                               str("Please provide the parameters &quot;domain&quot;, "
                                   "&quot;user&quot;, &quot;password&quot;. &quot;number&quot; "
                                   "and &quot;expires&quot; are optional"),
                               str_empty);
    }
    // An empty number ends the state: both the number and its expiry are then stored empty.
    str number = argument(c, "number");
    set_account_setting(account, str("extcall"), number);
    str expiry;
    if (!str_is_empty(number)) {
        // "expires" is in seconds, and "90" sets the expiry 90000000000 ns from now. A missing,
        // zero or negative value takes the domain's longest call duration; without that hook the
        // state expires at once.
        int64_t lifetime = str_to_int(argument(c, "expires"));
        if (lifetime <= 0)
            lifetime = web_route_hooks.get_max_call_duration
                           ? web_route_hooks.get_max_call_duration(domain)
                           : 0;
        if (lifetime < 0) lifetime = 0;
        expiry = time_ns_to_hex(time_ns_now() + lifetime * 1000000000);
    }
    set_account_setting(account, str("extts"), expiry);
    // Runs after both settings are stored, so the number and its expiry are already the new ones.
    if (web_route_hooks.update_presence) web_route_hooks.update_presence(account);
    send_response(c, 200, str("Ok"), str_empty, str_empty);
}

// The session is used only when both destination and file are given; otherwise the request must
// name a "user" and prove the password.
void play_page(http_connection& c, const str& path) {
    auto hoot = [&](int account, int domain, const str& destination, const str& file) {
        if (web_route_hooks.handle_hoot_request)
            web_route_hooks.handle_hoot_request(account, domain, destination, file);
        serve_page(c, path);
    };
    str file = argument(c, "file");
    int own = session_account(c);
    if (own != 0) {
        int domain = get_account_domain(own);
        str destination = destination_of(c, domain);
        if (!str_is_empty(destination) && !str_is_empty(file))
            return hoot(own, domain, destination, file);
    }
    int account = find_account_by_address(argument(c, "user"));
    if (!is_extension(account)) return refuse(c, "no such extension");
    int domain = get_account_domain(account);
    str destination = destination_of(c, domain);
    // The three causes share one logged reason.
    if (!password_credentials_good(c, account) || str_is_empty(destination) || str_is_empty(file))
        return refuse(c, "bad credentials");
    hoot(account, domain, destination, file);
}

}  // namespace

// Sec-Fetch-Site decides alone when present, so "same-site" and "cross-site" are both refused.
// Browsers send "none" when the user opened the address directly. With no header that tells the
// origin, the answer is false.
bool is_same_site_request(const http_connection& c) {
    str fetch = header_value(c, "Sec-Fetch-Site");
    if (!str_is_empty(fetch))
        return str_equals_nocase_cstr(fetch, "same-origin") || str_equals_nocase_cstr(fetch, "none");
    if (str_is_empty(header_value(c, "Origin")) && str_is_empty(header_value(c, "Referer")))
        return false;
    return !is_cross_site(c);
}

void handle_call_link(http_connection& c, const str& path) {
    if (str_equals_cstr(path, "remote_call.htm"))
        remote_call(c, path);
    else if (str_equals_cstr(path, "call_state.htm"))
        call_state(c);
    else
        play_page(c, path);
    // Comes last because the handlers find the logged-in account through this id.
    set_session_id(c, str_empty);
}

// After this a link already used is accepted again while its time window lasts.
void clear_used_links() {
    used_links.clear();
}
