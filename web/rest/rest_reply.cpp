// The answers of the REST conventions.
#include "web/rest/rest_reply.h"

#include <arpa/inet.h>
#include <string.h>

#include <string>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/time_values.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/ip_address.h"
#include "web/rest/rest_auth.h"
#include "web/server/http_connection.h"
#include "web/server/request_auth.h"
#include "web/server/responses.h"
#include "web/server/web_log.h"
#include "web/server/web_sessions.h"

// Sends the fixed answers the REST resources share, turns JSON bodies and table rows into name and
// text pairs, and decides whether a text names this machine. rest_unsupported logs and then ends
// in rest_not_found, while rest_forbidden first looks at the credentials the request carried. For
// the address test, host_of cuts out the host, rest_names_inside_address turns it into address
// bytes, and inside_ip and own_ip judge those bytes.
const str json_content_type("application/json");
// Static storage starts every hook as null, so a caller must test a hook before calling it.
rest_hook_table rest_hooks;

void rest_reply(http_connection& c, const str& body) {
    send_response_no_cache(c, 200, str("Ok"), json_content_type, body);
}

void rest_reply_typed(http_connection& c, const str& content_type, const str& body) {
    send_response_no_cache(c, 200, str("Ok"), content_type, body);
}

void rest_forbidden(http_connection& c, bool no_cache) {
    str user, password;
    // Known credentials that merely lack the right get the plain 403, without a penalty or a log
    // line.
    if (rest_credentials(c, user, password) && !rest_credentials_known(c)) {
        // Guessed credentials cost the sender as a refused login does.
        authentication_result(time_ns_now(), tcp_peer(c.tcp), get_dos_score(str_empty), 3,
                              str("REST"));
        slowdown(c, refused_login_hold);
        web_log(0, LOG_WEBSERVER, 4, "REST: Refused credentials of user %s from %s",
                log_safe_text(user, false), peer_ip_text(c));
    }
    if (no_cache) return send_response_no_cache(c, 403, str("Permission Denied"), str_empty, str_empty);
    send_response(c, 403, str("Permission Denied"), str_empty, str_empty);
}

void rest_not_found(http_connection& c) {
    send_response_no_cache(c, 404, str("notfound"), str_empty, str_empty);
}

void rest_unsupported(http_connection& c, const char* text) {
    web_log(c.domain_id, LOG_WEBSERVER, 4, "%S", text);
    rest_not_found(c);
}

str rest_string(const json& object, const char* name) {
    return json_get_string(object, str(name));
}

// Items go in unescaped, so JSON texts must be quoted before they get here; an empty list gives an
// empty text.
str rest_join(const std::list<str>& items) {
    str out;
    bool first = true;
    for (const str& item : items) {
        if (!first) str_append_char(out, ',');
        str_append(out, item);
        first = false;
    }
    return out;
}

rest_members rest_body_members(const str& body) {
    rest_members out;
    json request = json_from_text(body);
    if (request.type != json_object) return out;
    for (const auto& member : json_members(request))
        out[member.first] = member.second.type == json_string ? member.second.text : str();
    return out;
}

str rest_row_members(const std::map<str, str, str_less_fn>& cells,
                     bool (*skip)(const str& column)) {
    std::list<str> members;
    // Without a filter every column is kept. Cells a=1 and b=2 give "a":"1","b":"2", with numbers
    // sent as JSON strings too.
    for (const auto& cell : cells)
        if (!skip || !skip(cell.first))
            members.push_back(str_format("%j:%j", cell.first, cell.second));
    return rest_join(members);
}

namespace {

// The host of a URL, "host:port", "[v6]:port" or a bare host.
str host_of(const str& text) {
    str rest = str_trim(text, str(" \t"));
    int scheme = str_find(rest, str("://"));
    if (scheme >= 0) rest = str_from(rest, scheme + 3);
    int n = str_length(rest);
    // The path is cut before the search for "@", so an "@" inside a path or query is not taken for
    // the end of a user name.
    for (int i = 0; i < n; i++) {
        unsigned char b = str_char_at(rest, i);
        if (b == '/' || b == '?' || b == '#') {
            rest = str_left(rest, i);
            break;
        }
    }
    int at = -1;
    for (int i = 0; i < str_length(rest); i++)
        if (str_char_at(rest, i) == '@') at = i;
    if (at >= 0) rest = str_from(rest, at + 1);
    if (str_length(rest) > 0 && str_char_at(rest, 0) == '[') {
        int close = str_find(rest, str("]"));
        return close < 0 ? str_from(rest, 1) : str_substr(rest, 1, close - 1);
    }
    // Exactly one colon means a port follows. A bare IPv6 address such as "::1" has at least two
    // and must stay whole.
    int colons = 0, last = -1;
    for (int i = 0; i < str_length(rest); i++)
        if (str_char_at(rest, i) == ':') colons++, last = i;
    return colons == 1 ? str_left(rest, last) : rest;
}

bool inside_ipv4(const unsigned char* b) {
    return b[0] == 127 || b[0] == 0 || is_link_local_ipv4(b);
}

bool inside_ip(const ip_adr& ip) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(str_data(ip));
    if (str_length(ip) == 4) return inside_ipv4(b);
    if (str_length(ip) != 16) return false;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const unsigned char zero[15] = {};
    if (memcmp(b, mapped, 12) == 0) return inside_ipv4(b + 12);
    // Fifteen zero bytes and a last byte of 0 or 1 are "::" and "::1".
    if (memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;
    // The mask keeps the top two bits of the second byte, so fe80 to febf, the whole link-local
    // /10, matches.
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

bool own_ip(const ip_adr& ip) {
    str text = print_ip_adr(ip, false);
    for (const auto& entry : get_system_ip_addresses())
        if (str_equals(entry.second, text)) return true;
    // Without a known public address only the interface addresses count.
    ip_adr public_ip = get_public_ip();
    return !str_is_empty(public_ip) && str_equals(public_ip, ip);
}

}  // namespace

bool rest_names_inside_address(const str& text) {
    str host = str_lower(host_of(text));
    // "localhost." with its root dot means the same host, so trailing dots go before the
    // comparisons.
    while (str_length(host) > 0 && str_char_at(host, str_length(host) - 1) == '.')
        host = str_left(host, str_length(host) - 1);
    if (str_is_empty(host)) return false;
    if (str_equals_cstr(host, "localhost") || str_equals_cstr(str_right(host, 10), ".localhost"))
        return true;
    std::string z(str_data(host), size_t(str_length(host)));
    ip_adr ip;
    in6_addr a6;
    in_addr a4;
    // IPv6 is tried first, then the lenient IPv4 reader. Any other name gives false, as no DNS
    // lookup is made here.
    if (inet_pton(AF_INET6, z.c_str(), &a6) == 1) {
        ip = str(&a6, 16);
    } else if (inet_aton(z.c_str(), &a4) != 0) {
        // Also "127.1", "0x7f.0.0.1" and "2130706433", which reach the same address.
        ip = str(&a4, 4);
    } else {
        return false;
    }
    return inside_ip(ip) || own_ip(ip);
}
