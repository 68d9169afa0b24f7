// Address placeholders ("{x-pre-adr}" and the like) filled from the sending
// socket when a message is printed, and the IP replacement table.
#include "sip/address_placeholders.h"

#include <cstring>
#include <map>

#include "base/log.h"
#include "base/mutex.h"
#include "names/char_classes.h"
#include "net/ip_address.h"
#include "sip/callport/port_life.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

namespace {

// Guards the table and its loaded flag: both halves look addresses up.
mutex replacement_mutex{lock_rank_ip_replacement};
std::map<str, str, str_less_fn> replacements;
bool replacements_loaded = false;

str address_text(const str& ip, bool brackets) {
    if (str_length(ip) != 4 && str_length(ip) != 16) return str();
    return print_ip_adr(ip, brackets);
}

bool is_any_address(const str& ip) {
    const char* d = str_data(ip);
    for (int i = 0, n = str_length(ip); i < n; i++)
        if (d[i]) return false;
    return true;
}

const adr_port& identity_of(placeholder_context& c) {
    if (!c.identity_known) {
        c.identity = sip_identity(c.connection, c.transport, c.destination);
        c.identity_known = true;
    }
    return c.identity;
}

const adr_port& default_identity_of(placeholder_context& c) {
    if (str_is_empty(c.connection)) return identity_of(c);
    if (!c.default_identity_known) {
        c.default_identity = sip_identity(str(), c.transport, c.destination);
        c.default_identity_known = true;
    }
    return c.default_identity;
}

str placeholder_value(const str& name, placeholder_context& c, bool& known) {
    known = true;
    if (str_equals_cstr(name, "x-pre-trans")) return transport_to_text(c.transport);
    if (str_equals_cstr(name, "x-pre-adr"))
        return sip_ip_replacement(address_text(identity_of(c).ip, true));
    if (str_equals_cstr(name, "x-pre-port")) return str_from_int(identity_of(c).port);
    if (str_equals_cstr(name, "x-pre-lport")) return str_from_int(c.local_media_port);
    if (str_equals_cstr(name, "x-pre-ipv"))
        return str(str_length(c.destination) == 16 ? "IP6" : "IP4");
    if (str_equals_cstr(name, "x-pre-adrs")) {
        bool v6 = str_length(c.destination) == 16;
        str bind = media_bind_address_of(v6);
        if (str_length(bind) != (v6 ? 16 : 4) || is_any_address(bind))
            bind = default_identity_of(c).ip;
        return sip_ip_replacement(address_text(bind, false));
    }
    known = false;
    return str();
}

}  // namespace

placeholder_context::placeholder_context(const str& destination_ip, transport_code transport_used,
                                         const str& connection_name, int media_port)
    : destination(destination_ip),
      transport(transport_used),
      connection(connection_name),
      local_media_port(media_port),
      identity_known(false),
      default_identity_known(false) {}

// The search goes on after each inserted value, so a value that itself
// holds a placeholder is never expanded again.
str expand_address_placeholders(const str& text, placeholder_context& context) {
    const char* d = str_data(text);
    int n = str_length(text);
    // Most values hold no brace at all; memchr settles those fastest.
    if (!memchr(d, '{', n) || !memmem(d, n, "{x-pre-", 7)) return text;
    str out;
    int pos = 0;
    while (true) {
        const char* hit = pos < n ? (const char*)memmem(d + pos, n - pos, "{x-pre-", 7) : nullptr;
        if (!hit) break;
        int start = int(hit - d);
        const char* close = (const char*)memchr(hit, '}', n - start);
        if (!close) break;
        int end = int(close - d);
        str name = str_field(str_substr(text, start + 1, end - start - 1), 0, ' ');
        bool known;
        str value = placeholder_value(name, context, known);
        if (!known) break;
        str_append_bytes(out, d + pos, start - pos);
        str_append(out, value);
        pos = end + 1;
    }
    str_append_bytes(out, d + pos, n - pos);
    return out;
}

str expand_address_placeholders(const str& text, const str& destination, transport_code transport,
                                const str& connection, int local_media_port) {
    placeholder_context context(destination, transport, connection, local_media_port);
    return expand_address_placeholders(text, context);
}

str defuse_address_placeholders(const str& text) {
    const char* d = str_data(text);
    int n = str_length(text);
    if (!memchr(d, '{', n) || !memmem(d, n, "{x-pre-", 7)) return text;
    str out;
    int pos = 0;
    for (const char* hit; pos < n && (hit = (const char*)memmem(d + pos, n - pos, "{x-pre-", 7));) {
        int start = int(hit - d);
        str_append_bytes(out, d + pos, start - pos);
        str_append_char(out, '[');
        pos = start + 1;
    }
    str_append_bytes(out, d + pos, n - pos);
    return out;
}

void load_ip_replacement_list() {
    mutex_lock(replacement_mutex, "load_ip_replacement_list", 1);
    replacements.clear();
    replacements_loaded = true;
    str setting = str_trim(sip_read_setting(setting_ip_replacement_list), str_whitespace);
    const char* d = str_data(setting);
    int n = str_length(setting);
    int i = 0;
    while (i < n) {
        while (i < n && d[i] == ' ')
            i++;
        int start = i;
        while (i < n && d[i] != ' ')
            i++;
        if (i == start) break;
        str item = str_substr(setting, start, i - start);
        int slash = str_find(item, str("/"));
        if (slash < 0) continue;
        str address = str_trim(str_left(item, slash), str_whitespace);
        str rest = str_from(item, slash + 1);
        int end = str_find(rest, str("/"));
        str replacement = str_trim(end < 0 ? rest : str_left(rest, end), str_whitespace);
        if (!is_ipv4_text(address) || str_is_empty(replacement)) continue;
        replacements[address] = replacement;
        log_format(LOG_SIP, 5, "SIP IP address representation: %s -> %s", address, replacement);
    }
    mutex_unlock(replacement_mutex, "load_ip_replacement_list", 2);
}

void clear_ip_replacement_loaded() {
    mutex_lock(replacement_mutex, "clear_ip_replacement_loaded", 1);
    replacements_loaded = false;
    mutex_unlock(replacement_mutex, "clear_ip_replacement_loaded", 2);
}

str sip_ip_replacement(const str& address) {
    mutex_lock(replacement_mutex, "sip_ip_replacement", 1);
    if (!replacements_loaded) load_ip_replacement_list();
    auto it = replacements.find(address);
    str out = it == replacements.end() ? address : it->second;
    mutex_unlock(replacement_mutex, "sip_ip_replacement", 2);
    return out;
}
