// Hex text to bytes and back, for test fixtures.
#include "support/hex.h"

#include <cctype>

// Pairs up hex digits of either case and skips all other characters, so fixtures may be spaced
// freely: "4A 6f" gives the bytes 0x4a and 0x6f.
str hex_bytes(const char* hex) {
    str out;
    // Holds the first digit of a pair; -1 means none is waiting.
    int high = -1;
    for (const char* p = hex; *p; p++) {
        if (!isxdigit(static_cast<unsigned char>(*p))) continue;
        int v = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
        if (high < 0) {
            high = v;
        } else {
            str_append_char(out, static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string hex_of(const str& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < str_length(bytes); i++) {
        unsigned char c = str_char_at(bytes, i);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string text_of(const str& s) {
    // Goes by length, so zero bytes inside the text survive.
    return std::string(str_data(s), size_t(str_length(s)));
}

str str_of(const std::string& bytes) {
    return str(bytes.data(), int(bytes.size()));
}
