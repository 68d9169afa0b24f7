// IP addresses held as raw bytes and endpoints of address and port: parsing
// and printing in the exact text forms other code compares, socket records.
#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "base/format.h"
#include "base/keywords.h"

const str& ip_any4 = ipv4_any_address;
const str& ip_any6 = ipv6_any_address;

namespace {

const unsigned char* bytes_of(const str& s) {
    return reinterpret_cast<const unsigned char*>(str_data(s));
}

ip_adr parse_ipv4(const str& text) {
    static const str dot(".");
    unsigned char b[4];
    for (int k = 0; k < 4; k++)
        b[k] = (unsigned char)(str_to_int(str_field_set(text, k, dot)) & 255);
    return str(b, 4);
}

ip_adr parse_ipv6(const str& text) {
    unsigned char bytes[64];
    int count = 0;
    char window[4] = {'0', '0', '0', '0'};
    int colons = 0;
    int gap = 0;
    int n = str_length(text);
    const char* p = str_data(text);
    auto flush = [&]() {
        if (count + 2 <= int(sizeof bytes)) {
            bytes[count++] =
                (unsigned char)(hex_digit_value(window[0]) * 16 + hex_digit_value(window[1]));
            bytes[count++] =
                (unsigned char)(hex_digit_value(window[2]) * 16 + hex_digit_value(window[3]));
        } else {
            count = int(sizeof bytes);  // more groups than any address has: prints as 0.0.0.0
        }
        memset(window, '0', 4);
    };
    for (int i = 0; i < n; i++) {
        if (p[i] == ':') {
            if (i > 0 && p[i - 1] == ':') gap = colons;
            flush();
            colons++;
        } else {
            memmove(window, window + 1, 3);
            window[3] = p[i];
        }
    }
    flush();
    // A "::" at the start or the end also yields the empty group outside it;
    // with seven groups beside it that group is one too many.
    if (count == 18 && n >= 2 && p[0] == ':' && p[1] == ':') return str(bytes + 2, 16);
    if (count == 18 && n >= 2 && p[n - 1] == ':' && p[n - 2] == ':') return str(bytes, 16);
    if (count >= 16) return str(bytes, count);
    unsigned char out[16] = {};
    int head = 2 * gap + 2;
    if (head > count) head = count;
    memcpy(out, bytes, size_t(head));
    memcpy(out + 16 - (count - head), bytes + head, size_t(count - head));
    return str(out, 16);
}

str print_ipv6(const unsigned char* b) {
    int groups[8];
    for (int i = 0; i < 8; i++)
        groups[i] = b[2 * i] * 256 + b[2 * i + 1];
    int best_start = -1, best_length = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            j++;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j;
    }
    char text[48];
    int length = 0;
    auto put_groups = [&](int from, int to) {
        for (int i = from; i < to; i++) {
            if (i > from) text[length++] = ':';
            length += snprintf(text + length, sizeof text - size_t(length), "%x", groups[i]);
        }
    };
    if (best_start < 0) {
        put_groups(0, 8);
    } else {
        put_groups(0, best_start);
        text[length++] = ':';
        text[length++] = ':';
        put_groups(best_start + best_length, 8);
    }
    return str(text, length);
}

str host_and_port(const str& text, bool want_port) {
    int n = str_length(text);
    const char* p = str_data(text);
    bool inside = false;
    for (int i = 0; i < n; i++) {
        if (p[i] == '[')
            inside = true;
        else if (p[i] == ']')
            inside = false;
        else if (p[i] == ':' && !inside)
            return want_port ? str_from(text, i + 1) : str_left(text, i);
    }
    return want_port ? str_empty : text;
}

str bracket_content(const str& text) {
    int open = str_find(text, str("["));
    if (open < 0) return str_empty;
    int close = str_find(str_from(text, open), str("]"));
    if (close < 0) return str_empty;
    return str_substr(text, open + 1, close - 1);
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its four IPv4 bytes;
// every other address unchanged.
str unmap_ipv4(const str& address) {
    if (str_length(address) != 16) return address;
    const unsigned char* p = bytes_of(address);
    for (int i = 0; i < 10; i++)
        if (p[i] != 0) return address;
    if (p[10] != 0xFF || p[11] != 0xFF) return address;
    return str_substr(address, 12, 4);
}

// Whether the first bits of two addresses of one length agree.
bool prefix_matches(const str& a, const str& b, int bits) {
    if (str_length(a) != str_length(b)) return false;
    const unsigned char* pa = bytes_of(a);
    const unsigned char* pb = bytes_of(b);
    for (int i = 0; bits > 0 && i < str_length(a); i++, bits -= 8) {
        unsigned char mask = (unsigned char)(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
        if ((pa[i] & mask) != (pb[i] & mask)) return false;
    }
    return true;
}

}  // namespace

void adr_port_init(adr_port& a, const ip_adr& ip, int port) {
    a.ip = ip;
    a.port = port;
}

bool adr_port_is_empty(const adr_port& a) {
    return str_is_empty(a.ip) || a.port == 0;
}

bool adr_port_equals(const adr_port& a, const adr_port& b) {
    return a.port == b.port && str_equals(a.ip, b.ip);
}

void clear_adr_port(adr_port& a) {
    str_clear(a.ip);
    a.port = 0;
}

ip_adr parse_ip_adr(const str& text) {
    int n = str_length(text);
    if (n > 2 && str_char_at(text, 0) == '[' && str_char_at(text, n - 1) == ']')
        return parse_ip_adr(str_substr(text, 1, n - 2));
    const char* p = str_data(text);
    for (int i = 0; i < n; i++) {
        if (p[i] == ':') return parse_ipv6(text);
        if (p[i] == '.') break;
    }
    return parse_ipv4(text);
}

str print_ip_adr(const ip_adr& ip, bool brackets) {
    const unsigned char* b = bytes_of(ip);
    if (str_length(ip) == 4) return str_format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (str_length(ip) != 16) return str("0.0.0.0");
    str text = print_ipv6(b);
    if (!brackets) return text;
    return str("[") + text + str("]");
}

str print_adr_port(const adr_port& a) {
    if (str_length(a.ip) == 16) return str_format("[%s]:%d", print_ip_adr(a.ip, false), a.port);
    return str_format("%s:%d", print_ip_adr(a.ip, false), a.port);
}

str print_transport_adr_port(int transport, const adr_port& a) {
    str word = transport == 1   ? kw_udp
               : transport == 2 ? kw_tcp
               : transport == 3 ? kw_tls
                                : str_empty;
    if (str_length(a.ip) == 16)
        return str_format("%s:[%s]:%d", word, print_ip_adr(a.ip, false), a.port);
    return str_format("%s:%s:%d", word, print_ip_adr(a.ip, false), a.port);
}

bool is_ipv4_text(const str& text) {
    static const str dot(".");
    for (int k = 0; k < 4; k++) {
        str field = str_field_set(text, k, dot);
        if (!str_is_number(field)) return false;
        int v = str_to_int(field);
        if (v < 0 || v > 255) return false;
    }
    return str_is_empty(str_field_set(text, 4, dot));
}

bool is_ip_address_text(const str& text) {
    if (is_ipv4_text(text)) return true;
    int n = str_length(text);
    int start = 0;
    if (n > 2 && str_char_at(text, 0) == '[' && str_char_at(text, n - 1) == ']') {
        start = 1;
        n -= 2;
    }
    char buffer[INET6_ADDRSTRLEN];
    if (n < 2 || n >= int(sizeof buffer)) return false;
    memcpy(buffer, str_data(text) + start, size_t(n));
    buffer[n] = 0;
    in6_addr address;
    return inet_pton(AF_INET6, buffer, &address) == 1;
}

int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int hex_pair_value(unsigned char first, unsigned char second) {
    return hex_digit_value(first) * 16 + hex_digit_value(second);
}

bool to_sockaddr_in(const adr_port& a, sockaddr_in& out) {
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(uint16_t(a.port));
    if (str_length(a.ip) >= 4)
        memcpy(&out.sin_addr, str_data(a.ip), 4);
    else
        out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
}

bool to_sockaddr_in6(const adr_port& a, sockaddr_in6& out) {
    memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(uint16_t(a.port));
    if (str_length(a.ip) == 16) memcpy(&out.sin6_addr, str_data(a.ip), 16);
    return true;
}

bool is_private_ipv4(const unsigned char* b) {
    if (b[0] == 10) return true;
    if (b[0] == 192 && b[1] == 168) return true;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
    if (b[0] == 169 && b[1] == 254) return true;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
    return b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
}

bool is_link_local_ipv4(const unsigned char* b) {
    return b[0] == 169 && b[1] == 254;
}

bool is_global_ipv4(const unsigned char* b) {
    if (b[0] == 10) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return false;
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return false;
    if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return false;
    return !(b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1);
}

// Addresses shorter than four bytes read as zero bytes past their end.
bool ip_adr_is_private(const ip_adr& ip) {
    unsigned char b[4] = {};
    if (!str_is_empty(ip)) memcpy(b, str_data(ip), size_t(str_length(ip) < 4 ? str_length(ip) : 4));
    return is_private_ipv4(b);
}

bool ip_adr_is_global(const ip_adr& ip) {
    unsigned char b[4] = {};
    if (!str_is_empty(ip)) memcpy(b, str_data(ip), size_t(str_length(ip) < 4 ? str_length(ip) : 4));
    return is_global_ipv4(b);
}

str address_host_part(const str& text) {
    str inner = bracket_content(text);
    if (!str_is_empty(inner) || str_find(text, str("[")) >= 0)
        return str_trim(inner, str_whitespace);
    return str_trim(host_and_port(text, false), str_whitespace);
}

str address_port_part(const str& text) {
    return str_trim(host_and_port(text, true), str_whitespace);
}

str get_host_part(const str& text) {
    if (str_find(text, str("[")) >= 0) return str_trim(bracket_content(text), str_whitespace);
    if (str_find(text, str(":")) < 0) return text;
    return str_trim(host_and_port(text, false), str_whitespace);
}

str get_port_part(const str& text) {
    return address_port_part(text);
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
            for (int i = 0; i < str_length(length_part); i++) {
                unsigned char c = str_char_at(length_part, i);
                if (c < '0' || c > '9') digits_only = false;
            }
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
