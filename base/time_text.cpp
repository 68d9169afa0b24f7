// Text forms of time values and the two diagnostics of the timer clock.
#include "base/time_text.h"

#include "base/encoding.h"
#include "base/log.h"

str time_ms_format(time_ms t) {
    str text = str_from_unsigned(unsigned(t / 1000));
    str_append(text, str_dot);
    str_append(text, str_from_unsigned(unsigned(t % 1000)));
    return text;
}

time_ms time_ms_parse(const str& text) {
    time_ms seconds = str_to_unsigned(str_field(text, 0, '.'));
    time_ms ms = str_to_unsigned(str_field(text, 1, '.'));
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
    // Sixteen digits exactly: an odd digit that decoding would drop is an error.
    str bytes = str_length(text) == 16 ? hex_decode(text) : str_empty;
    if (str_length(bytes) != 8) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | str_char_at(bytes, i);
    return time_ns(v);
}

void log_clock_precision() {
    log_format(LOG_GENERAL, 8, "Scheduler precision is %d us", clock_precision_us);
}

void log_tick(time_ns t) {
    log_format(LOG_GENERAL, 5, "tick: %s", time_ns_to_hex(t));
}
