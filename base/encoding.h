// Conversions between bytes and their text forms: hexadecimal, Base64,
// big-endian integers and the Unicode transcodings.
#pragma once

#include <cstdint>

#include "base/str.h"

str hex_encode(const str& bytes, bool upper);
str hex_decode(const str& text);  // empty on a character that is no hex digit
uint32_t hex_to_uint(const str& text);
str ulong_to_hex(uint64_t value, int width);
str unix_time_hex();  // eight lower-case digits

uint32_t bytes_to_uint(const str& bytes);
str int_to_bytes(uint32_t value, int n);
str int_to_bytes_be(uint64_t value, int digits);

// groups_per_line four-character groups per line, CR LF between lines.
str base64_encode(const str& bytes, int groups_per_line);
str base64_decode(const str& text);

str utf8_to_char_refs(const str& text);
str utf8_to_utf16le(const str& text);
str utf16_unit_to_utf8(uint16_t unit);
str utf16be_to_utf8(const str& bytes);
