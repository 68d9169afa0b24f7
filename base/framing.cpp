// Message framing for SIP, HTTP and MIME texts, and the address-list and
// host-name tests of the network-facing code.
#include "base/framing.h"

#include "base/format.h"
#include "base/keywords.h"
#include "net/ip_address.h"

namespace {

bool is_filler(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its four IPv4 bytes;
// every other address unchanged.
str unmap_ipv4(const str& address) {
    if (str_length(address) != 16) return address;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(address));
    for (int i = 0; i < 10; i++)
        if (p[i] != 0) return address;
    if (p[10] != 0xFF || p[11] != 0xFF) return address;
    return str_substr(address, 12, 4);
}

bool prefix_matches(const str& a, const str& b, int bits) {
    if (str_length(a) != str_length(b)) return false;
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(str_data(a));
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(str_data(b));
    for (int i = 0; bits > 0 && i < str_length(a); i++, bits -= 8) {
        unsigned char mask = bits >= 8 ? 0xFF : (unsigned char)(0xFF << (8 - bits));
        if ((pa[i] & mask) != (pb[i] & mask)) return false;
    }
    return true;
}

}  // namespace

int head_start(const str& message) {
    int n = str_length(message);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str_data(message));
    int i = 0;
    while (i < n && is_filler(p[i]))
        i++;
    return i;
}

int head_end(const str& message) {
    int n = str_length(message);
    const char* p = str_data(message);
    for (int i = head_start(message); i < n; i++) {
        if (i + 3 < n && p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (i + 1 < n && p[i] == '\r' && p[i + 1] == '\r') return i + 2;
        if (i + 1 < n && p[i] == '\n' && p[i + 1] == '\n') return i + 2;
    }
    return 0;
}

str get_head(const str& message) {
    int end = head_end(message);
    if (end == 0) return str_empty;
    int start = head_start(message);
    return str_substr(message, start, end - start);
}

str get_body(const str& message) {
    int end = head_end(message);
    if (end == 0) return str_empty;
    return str_from(message, end);
}

str get_framed_message(const str& buffer, bool require_length, bool& framing_error,
                       int max_length) {
    framing_error = false;
    str candidate = str_from(buffer, head_start(buffer));
    int head_length = head_end(candidate);
    if (head_length == 0) return str_empty;
    str head = str_left(candidate, head_length);
    str value = get_field_value_alt(head, kw_content_length, kw_compact_content_length, ':',
                                    str_whitespace);
    int64_t message_length = head_length;
    if (!str_is_empty(value)) {
        // Plain decimal digits only, checked before the value is used: a sign,
        // a blank or an oversized value closes the connection.
        int64_t body = 0;
        for (int i = 0; i < str_length(value); i++) {
            unsigned char c = str_char_at(value, i);
            if (!is_digit(c) || body > max_length) {
                framing_error = true;
                return str_empty;
            }
            body = body * 10 + (c - '0');
        }
        if (body > max_length) {
            framing_error = true;
            return str_empty;
        }
        message_length += body;
    } else if (!require_length) {
        message_length = str_length(candidate);
    }
    if (str_length(candidate) < message_length) return str_empty;
    return str_left(candidate, int(message_length));
}

bool ip_in_list(const str& address, const str& list) {
    str given = unmap_ipv4(address);
    for (int k = 0;; k++) {
        str entry = str_field_set(list, k, str_whitespace);
        if (str_is_empty(entry)) return false;
        str address_part = str_field(entry, 0, '/');
        str length_part = str_field(entry, 1, '/');
        if (!str_is_empty(length_part)) {
            bool digits_only = true;
            for (int i = 0; i < str_length(length_part); i++)
                if (!is_digit(str_char_at(length_part, i))) digits_only = false;
            // A prefix length that is no number matches nothing.
            if (!digits_only) continue;
            if (str_length(length_part) <= 9 && str_to_int(length_part) <= 32) {
                str network = unmap_ipv4(parse_ip_adr(address_part));
                // Prefixes compare addresses of one family only.
                if (prefix_matches(network, given, str_to_int(length_part))) return true;
                continue;
            }
        }
        if (str_equals_nocase(entry, kw_localhost)) {
            if (str_equals(given, ipv4_loopback_address)) return true;
            continue;
        }
        if (str_equals(unmap_ipv4(parse_ip_adr(entry)), given)) return true;
    }
}

bool is_host_name(const str& text) {
    int n = str_length(text);
    if (n >= 3 && str_char_at(text, 0) == '[' && str_char_at(text, n - 1) == ']') return false;
    int colons = 0;
    bool hex_only = n > 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c == ':')
            colons++;
        else if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            hex_only = false;
    }
    if (hex_only && colons >= 2) return false;
    for (int k = 0; k < 4; k++) {
        str field = str_field_set(text, k, str_dot);
        if (!str_is_number(field)) return true;
        int v = str_to_int(field);
        if (v < 0 || v > 255) return true;
    }
    return !str_is_empty(str_field_set(text, 4, str_dot));
}

bool is_dotted_quad(const str& text) {
    for (int k = 0; k < 4; k++) {
        str field = str_field_set(text, k, str_dot);
        if (str_is_empty(field)) return false;
        for (int i = 0; i < str_length(field); i++)
            if (!is_digit(str_char_at(field, i))) return false;
    }
    return true;
}

str format_dotted_quad(int a, int b, int c, int d) {
    return str_format("%d.%d.%d.%d", a, b, c, d);
}
