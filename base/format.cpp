// The formatting routine: C-like conversions of its own, producing str.
#include "base/format.h"

#include <cstring>

#include "base/escape.h"
#include "base/pool.h"

namespace {

// The bytes of the window, without pinning the block: the pointer is used
// only during the call, while the caller holds the handle.
const unsigned char no_bytes[1] = {0};
inline const unsigned char* bytes_of(const str& s) {
    return s.buffer ? reinterpret_cast<const unsigned char*>(s.buffer->bytes() + s.start)
                    : no_bytes;
}

void append_hex_bytes(str& out, const str& s, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = str_length(s);
    if (n == 0) return;
    const unsigned char* p = bytes_of(s);
    char chunk[256];
    int used = 0;
    for (int i = 0; i < n; i++) {
        chunk[used++] = digits[p[i] >> 4];
        chunk[used++] = digits[p[i] & 15];
        if (used == int(sizeof chunk)) {
            str_append_bytes(out, chunk, used);
            used = 0;
        }
    }
    str_append_bytes(out, chunk, used);
}

}  // namespace

str str_format_args(const char* format, const format_arg* args, int count) {
    str out;
    if (!format) return out;
    int next = 0;
    auto take = [&](format_arg::kind_t kind) -> const format_arg* {
        if (next >= count) return nullptr;
        const format_arg* a = &args[next++];
        return a->kind == kind ? a : nullptr;
    };
    const char* run = format;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            p++;
            continue;
        }
        if (p > run) str_append_bytes(out, run, int(p - run));
        p++;
        bool zero = *p == '0';
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > 1000000) width = 1000000;
            p++;
        }
        char letter = *p;
        if (!letter) return out;
        p++;
        run = p;
        switch (letter) {
            case 'd': {
                const format_arg* a = take(format_arg::integer);
                if (!a) break;
                str text = width ? str(a->i, width) : str(a->i, 0);
                if (!zero && str_length(text) < width) {
                    str pad = str_repeat(' ', width - str_length(text));
                    str_append(out, pad);
                }
                str_append(out, text);
                break;
            }
            case 'u': {
                const format_arg* a = take(format_arg::integer);
                if (a) str_append(out, str(unsigned(a->i), 0));
                break;
            }
            case 'c': {
                const format_arg* a = take(format_arg::integer);
                if (a) str_append_char(out, (unsigned char)a->i);
                break;
            }
            case 'x': {
                const format_arg* a = take(format_arg::integer);
                if (a) str_append(out, str_hex(a->i, 4));
                break;
            }
            case 's': {
                const format_arg* a = take(format_arg::string);
                if (a && a->s) str_append(out, *a->s);
                break;
            }
            case 'S': {
                const format_arg* a = take(format_arg::cstring);
                if (a && a->c) str_append_cstr(out, a->c);
                break;
            }
            case 'h':
            case 'H': {
                const format_arg* a = take(format_arg::string);
                if (a && a->s) append_hex_bytes(out, *a->s, letter == 'H');
                break;
            }
            case 'm': {
                const format_arg* a = take(format_arg::string);
                if (a && a->s) xml_escape_append(out, *a->s);
                break;
            }
            case 'j': {
                const format_arg* a = take(format_arg::string);
                str_append_char(out, '"');
                if (a && a->s) str_append(out, json_escape(*a->s));
                str_append_char(out, '"');
                break;
            }
            case '%':
                str_append_char(out, '%');
                break;
            default:
                // Unknown conversion: prints nothing, consumes nothing, and the
                // byte after the letter goes on as ordinary text.
                break;
        }
    }
    if (p > run) str_append_bytes(out, run, int(p - run));
    return out;
}
