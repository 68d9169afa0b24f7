// The formatting routine with its own conversions:
//   %d %u %c %x take an int; %s %h %H %m %j take a str; %S takes a C string.
// Arguments are checked by kind: a conversion whose argument is of another
// kind prints nothing.
#pragma once

#include "base/str.h"

struct format_arg {
    enum kind_t : unsigned char { none, integer, string, cstring } kind;
    union {
        int i;
        const str* s;
        const char* c;
    };
    format_arg(int v) : kind(integer), i(v) {}
    format_arg(unsigned v) : kind(integer), i(int(v)) {}
    format_arg(long v) : kind(integer), i(int(v)) {}
    format_arg(unsigned long v) : kind(integer), i(int(v)) {}
    format_arg(long long v) : kind(integer), i(int(v)) {}
    format_arg(unsigned long long v) : kind(integer), i(int(v)) {}
    format_arg(char v) : kind(integer), i(v) {}
    format_arg(unsigned char v) : kind(integer), i(v) {}
    format_arg(bool v) : kind(integer), i(v) {}
    format_arg(const str* v) : kind(string), s(v) {}
    format_arg(const str& v) : kind(string), s(&v) {}
    format_arg(const char* v) : kind(cstring), c(v) {}
};

str str_format_args(const char* format, const format_arg* args, int count);

template <class... A>
inline str str_format(const char* format, const A&... args) {
    const format_arg list[] = {format_arg(args)..., format_arg(0)};
    return str_format_args(format, list, int(sizeof...(A)));
}

inline const str* str_arg(const str& s) {
    return &s;
}
inline int int_arg(const int* p) {
    return *p;
}
