// Byte classes of SIP texts, percent escaping of URI parts, quoted strings,
// and the quote-aware readers of separated name=value lists.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

// 256 bits; byte b is bit (31 - b % 32) of word b / 32.
struct char_set {
    uint32_t words[8];
};

void char_set_build(char_set& set, const char* alphabet);
inline bool char_set_has(const char_set& set, unsigned char byte) {
    return (set.words[byte >> 5] >> (31 - (byte & 31))) & 1;
}

extern char_set alphanum_chars;
extern char_set unreserved_chars;
extern char_set user_chars;
extern char_set param_chars;
extern char_set header_chars;
extern char_set token_chars;

str uri_escape(const str& text, const char_set& set);
// Replaces "%" and two hex digits by the byte; an escape without two hex
// digits stays as written and the result is false.
bool uri_unescape(str& text);
// Every "%" is followed by two hex digits.
bool escapes_valid(const char* d, int n);
// Position of the first byte below 0x20 (HTAB excepted when allowed) or
// 0x7F; -1 when there is none.
int first_control_byte(const char* d, int n, bool allow_tab);

// Control bytes (below 32 and 127) are dropped: a quoted string never
// carries a line break into a header. Bytes from 128 up go out as they are.
str quote_string(const str& text);
str quote_string_simple(const str& text);
str unquote_string(const str& text);
bool is_token(const str& text);
// Classes of a byte in one table, for the readers that look at every byte
// of a message: token (the token_chars alphabet), uri (printable ASCII but
// blank, double quote, angle brackets and backslash), host (letters,
// digits, "-", "." and "_"), hex (a hex digit).
enum : uint8_t { byte_token = 1, byte_uri = 2, byte_host = 4, byte_hex = 8 };
struct sip_byte_table {
    uint8_t classes[256];
};
extern const sip_byte_table sip_bytes;
inline bool sip_byte_is(unsigned char byte, uint8_t classes) {
    return sip_bytes.classes[byte] & classes;
}
inline bool is_token_char(unsigned char byte) {
    return sip_byte_is(byte, byte_token);
}
inline bool is_hex_digit(unsigned char c) {
    return sip_byte_is(c, byte_hex);
}

// Quote tracker: 0 outside quotes, 1 inside, 2 after a backslash outside,
// 3 after a backslash inside.
inline int quote_state_step(int state, unsigned char byte) {
    switch (state) {
        case 0:
            return byte == '"' ? 1 : byte == '\\' ? 2 : 0;
        case 1:
            return byte == '"' ? 0 : byte == '\\' ? 3 : 1;
        case 2:
            return 0;
        default:
            return 1;
    }
}

// Escapes without the placeholder rule: lower-case hex for user parts,
// upper-case for header parts.
str escape_user_part(const str& text);
str escape_header_part(const str& text);
str escape_user_host(const str& text);
str build_sip_uri_text(const str& user, const str& host, const str& port, const str& parameters,
                       const str& headers);
// "host:port" split at the first colon; without one the port is 5060.
void split_host_port(const str& text, str& host, int& port);
bool list_has_token(const std::vector<str>& list, const str& token);

str find_param_value(const str& text, const char* name, char separator);
str find_param_value(const str& text, const str& name, char separator);
str get_list_item(const str& text, int n, char separator);
// Appends items 0, 1, 2, ... of a separated list, trimmed, up to the first
// empty one; an open quote swallows the end. With skip_empty every
// non-empty item is appended, the last one also when a quote stays open.
void append_list_items(std::vector<str>& list, const str& text, char separator,
                       bool skip_empty = false);

// Blank, TAB, CR and LF.
inline bool is_sip_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
str trim_blanks(const str& text);
