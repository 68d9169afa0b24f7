// Text forms of time values and the two diagnostics of the timer clock.
#include "base/time_text.h"

#include "base/log.h"

namespace {

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Field n between runs of dots, ending at a line end.
str dot_field(const str& text, int n) {
    str field = str_field_set(text, n, str_dot);
    int end = 0;
    while (end < str_length(field) && str_char_at(field, end) != '\r' &&
           str_char_at(field, end) != '\n')
        end++;
    return str_left(field, end);
}

}  // namespace

str time_ms_format(time_ms t) {
    str text = str_from_unsigned(unsigned(t / 1000));
    str_append(text, str_dot);
    str_append(text, str_from_unsigned(unsigned(t % 1000)));
    return text;
}

time_ms time_ms_parse(const str& text) {
    time_ms seconds = str_to_unsigned(dot_field(text, 0));
    time_ms ms = str_to_unsigned(dot_field(text, 1));
    return seconds * 1000 + ms;
}

str time_ns_to_hex(time_ns t) {
    static const char digits[] = "0123456789abcdef";
    char text[16];
    uint64_t v = uint64_t(t);
    for (int i = 0; i < 8; i++) {
        unsigned byte = unsigned(v >> (8 * i)) & 0xff;
        text[2 * i] = digits[byte >> 4];
        text[2 * i + 1] = digits[byte & 15];
    }
    return str(text, 16);
}

time_ns time_ns_from_hex(const str& text) {
    if (str_length(text) != 16) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        int high = hex_value(str_char_at(text, 2 * i));
        int low = hex_value(str_char_at(text, 2 * i + 1));
        if (high < 0 || low < 0) return 0;
        v |= uint64_t(high * 16 + low) << (8 * i);
    }
    return time_ns(v);
}

void log_clock_precision() {
    log_format(LOG_GENERAL, 8, "Scheduler precision is %d us", clock_precision_us);
}

void log_tick(time_ns t) {
    log_format(LOG_GENERAL, 5, "tick: %s", time_ns_to_hex(t));
}
