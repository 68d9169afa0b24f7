// Version-4 UUID text: version nibble 4, variant bits 10.
#include "link/common/uuid.h"

str format_random_uuid(const str& bytes) {
    if (str_length(bytes) != 16) return str_empty;
    static const char digits[] = "0123456789abcdef";
    str out;
    for (int i = 0; i < 16; i++) {
        unsigned b = str_char_at(bytes, i);
        if (i == 6) b = (b & 0x0F) | 0x40;
        if (i == 8) b = (b & 0x3F) | 0x80;
        if (i == 4 || i == 6 || i == 8 || i == 10) str_append_char(out, '-');
        str_append_char(out, (unsigned char)digits[b >> 4]);
        str_append_char(out, (unsigned char)digits[b & 15]);
    }
    return out;
}
