// Hexadecimal, Base64, big-endian integers and Unicode transcodings. Pure
// functions of their input; bad input gives the documented fallback result.
#include "base/encoding.h"

#include <ctime>
#include <string>

namespace {

// 0-15 for a hex digit, -1 for anything else.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const unsigned char* bytes_of(const str& s) {
    return reinterpret_cast<const unsigned char*>(str_data(s));
}

str from_std(const std::string& s) {
    return str(s.data(), int(s.size()));
}

void append_utf8(std::string& out, uint32_t unit) {
    if (unit < 0x80) {
        out += char(unit);
    } else if (unit < 0x800) {
        out += char(0xC0 | (unit >> 6));
        out += char(0x80 | (unit & 0x3F));
    } else {
        out += char(0xE0 | ((unit >> 12) & 0x0F));
        out += char(0x80 | ((unit >> 6) & 0x3F));
        out += char(0x80 | (unit & 0x3F));
    }
}

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

str hex_encode(const str& bytes, bool upper) {
    int n = str_length(bytes);
    if (n == 0) return str_empty;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned char* p = bytes_of(bytes);
    str out(static_cast<const char*>(nullptr), 2 * n);
    char* o = str_data_writable(out);
    for (int i = 0; i < n; i++) {
        o[2 * i] = digits[p[i] >> 4];
        o[2 * i + 1] = digits[p[i] & 15];
    }
    return out;
}

str hex_decode(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    std::string out;
    for (int i = 0; i < n; i += 2) {
        if (p[i] == 0 || i + 1 >= n || p[i + 1] == 0) break;
        int high = hex_value(p[i]);
        int low = hex_value(p[i + 1]);
        if (high < 0 || low < 0) return str_empty;
        out += char(high * 16 + low);
    }
    return from_std(out);
}

uint32_t hex_to_uint(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        int d = hex_value(p[i]);
        if (d < 0) return 0;
        value = value * 16 + uint32_t(d);
    }
    return value;
}

str ulong_to_hex(uint64_t value, int width) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    bool started = false;
    for (uint64_t divisor = uint64_t(1) << 28; divisor > 0; divisor >>= 4) {
        int d = int((value / divisor) & 15);
        if (d != 0) started = true;
        if (started) text += digits[d];
    }
    if (text.empty()) text = "0";
    if (width == 0) return from_std(text);
    if (width < 0) return str_empty;
    std::string padded = std::string(16, '0') + text;
    if (size_t(width) < padded.size()) padded.erase(0, padded.size() - size_t(width));
    return from_std(padded);
}

str unix_time_hex() {
    uint32_t now = uint32_t(time(nullptr));
    return hex_encode(int_to_bytes(now, 4), false);
}

uint32_t bytes_to_uint(const str& bytes) {
    uint32_t value = 0;
    const unsigned char* p = bytes_of(bytes);
    for (int i = 0, n = str_length(bytes); i < n; i++)
        value = (value << 8) + p[i];
    return value;
}

str int_to_bytes(uint32_t value, int n) {
    if (n <= 0) return str_empty;
    if (n > 4) n = 4;
    unsigned char out[4];
    for (int k = n - 1, i = 0; k >= 0; k--, i++)
        out[i] = (value >> (8 * k)) & 255;
    return str(out, n);
}

str int_to_bytes_be(uint64_t value, int digits) {
    int n = digits / 2;
    if (n <= 0) return str_empty;
    std::string out(size_t(n), '\0');
    for (int i = n - 1; i >= 0; i--) {
        out[size_t(i)] = char(value & 255);
        value >>= 8;
    }
    return from_std(out);
}

str base64_encode(const str& bytes, int groups_per_line) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int n = str_length(bytes);
    if (n == 0) return str_empty;
    const unsigned char* p = bytes_of(bytes);
    std::string out;
    out.reserve(size_t(n) / 3 * 4 + 8 + size_t(n) / 24);
    int groups = 0;
    for (int i = 0; i < n; i += 3) {
        if (groups_per_line > 0 && groups == groups_per_line) {
            out += "\r\n";
            groups = 0;
        }
        uint32_t b0 = p[i];
        uint32_t b1 = i + 1 < n ? p[i + 1] : 0;
        uint32_t b2 = i + 2 < n ? p[i + 2] : 0;
        uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < n ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < n ? alphabet[v & 63] : '=';
        groups++;
    }
    return from_std(out);
}

str base64_decode(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (int i = 0; i < n; i++) {
        unsigned char c = p[i];
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=')
            break;
        else
            continue;
        bits = (bits << 6) | uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 255);
        }
    }
    return from_std(out);
}

str utf8_to_char_refs(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    std::string out;
    int i = 0;
    while (i < n) {
        unsigned char c = p[i];
        int follow;
        uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            unsigned char c2 = i + 1 < n ? p[i + 1] : 0;
            i += 2;
            if (!is_continuation(c2)) continue;
            code = (uint32_t(c & 0x1F) << 6) | (c2 & 0x3F);
            out += "&#" + std::to_string(code) + ";";
            continue;
        }
        if ((c & 0xF0) == 0xE0)
            follow = 2, code = c & 0x0F;
        else if ((c & 0xF8) == 0xF0)
            follow = 3, code = c & 0x07;
        else if ((c & 0xFC) == 0xF8)
            follow = 4, code = c & 0x03;
        else if ((c & 0xFE) == 0xFC)
            follow = 5, code = c & 0x01;
        else {
            out += char(c);
            i++;
            continue;
        }
        // The following bytes are consumed whatever they hold; past the end
        // they read as zero.
        for (int k = 1; k <= follow; k++)
            code = (code << 6) | ((i + k < n ? p[i + k] : 0) & 0x3F);
        i += 1 + follow;
        out += "&#" + std::to_string(code) + ";";
    }
    return from_std(out);
}

str utf8_to_utf16le(const str& text) {
    int n = str_length(text);
    const unsigned char* p = bytes_of(text);
    auto at = [&](int k) -> unsigned char { return k < n ? p[k] : 0; };
    std::string out;
    int i = 0;
    while (i < n) {
        unsigned char c = p[i];
        uint32_t unit;
        if ((c & 0xE0) == 0xC0) {
            unsigned char c2 = at(i + 1);
            i += 2;
            if (!is_continuation(c2)) continue;
            unit = (uint32_t(c & 0x1F) << 6) | (c2 & 0x3F);
        } else if ((c & 0xF0) == 0xE0) {
            unsigned char c2 = at(i + 1), c3 = at(i + 2);
            i += 3;
            if (!is_continuation(c2) || !is_continuation(c3)) continue;
            unit = (uint32_t(c & 0x0F) << 12) | (uint32_t(c2 & 0x3F) << 6) | (c3 & 0x3F);
        } else if ((c & 0xF8) == 0xF0) {
            i += 4;
            continue;
        } else if ((c & 0xFC) == 0xF8) {
            i += 5;
            continue;
        } else if ((c & 0xFE) == 0xFC) {
            i += 6;
            continue;
        } else {
            unit = c;
            i++;
        }
        out += char(unit & 255);
        out += char(unit >> 8);
    }
    return from_std(out);
}

str utf16_unit_to_utf8(uint16_t unit) {
    std::string out;
    append_utf8(out, unit);
    return from_std(out);
}

str utf16be_to_utf8(const str& bytes) {
    int n = str_length(bytes);
    const unsigned char* p = bytes_of(bytes);
    std::string out;
    for (int i = 0; i < n; i += 2) {
        uint32_t unit = (uint32_t(p[i]) << 8) | (i + 1 < n ? p[i + 1] : 0);
        append_utf8(out, unit);
    }
    return from_std(out);
}
