#include "sip/callport/soap_children.h"

#include "base/format.h"
#include "base/log.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_incoming.h"

bool parse_number(const str& text, int64_t low, int64_t high, int64_t& out) {
    int i = 0, n = str_length(text);
    auto blank = [&](int at) {
        char c = str_char_at(text, at);
        return c == ' ' || c == '\t';
    };
    while (i < n && blank(i))
        i++;
    while (n > i && blank(n - 1))
        n--;
    bool negative = false;
    if (i < n && (str_char_at(text, i) == '-' || str_char_at(text, i) == '+'))
        negative = str_char_at(text, i++) == '-';
    if (i >= n || n - i > 10) return false;
    int64_t v = 0;
    for (; i < n; i++) {
        char c = str_char_at(text, i);
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < low || v > high) return false;
    out = v;
    return true;
}

str message_reader::text(const char* name) const {
    return last_child_text(record, name);
}

bool message_reader::has(const char* name) const {
    return find_last_child(record, name) >= 0;
}

int64_t message_reader::number(const char* name, int64_t absent, int64_t low, int64_t high) {
    str value = text(name);
    if (str_is_empty(value)) return absent;
    int64_t out = absent;
    if (parse_number(value, low, high, out)) return out;
    log_format(LOG_SIP, 3, "%S: %S is not a valid number, message dropped", message, name);
    bad = true;
    return absent;
}

bool message_reader::any_case(const char* name) const {
    return str_equals_nocase_cstr(text(name), "true");
}

bool message_reader::exact(const char* name) const { return str_equals_cstr(text(name), "true"); }

str message_reader::line(const char* name) const {
    str value = text(name);
    if (!has_line_break(value)) return value;
    log_format(LOG_SIP, 3, "%S: %S with a line break dropped", message, name);
    return str();
}

int used_port(const char* message, const str& identifier) {
    int number = lookup_index(identifier);
    if (number < 0) return -1;
    if (!is_port_free(get_call_port(number))) return number;
    log_format(LOG_SIP, 3, "%S: Call port %d is not in use", message, number);
    return -1;
}
