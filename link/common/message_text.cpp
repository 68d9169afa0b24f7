// Children of internal messages: written without prefix or white space in
// the order the caller gives, read by local name with the first one winning.
#include "link/common/message_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/escape.h"
#include "base/log.h"
#include "link/common/link_message.h"

str message_element(const char* element, const str& children) {
    static const char prefix[] = "sns:";
    int name = int(strlen(element));
    int body = str_length(children);
    int length = body ? 2 * name + body + 13 : name + 7;
    // One block of the final size, filled in place.
    str text(static_cast<const char*>(nullptr), length);
    char* out = str_data_writable(text);
    auto put = [&out](const void* bytes, int n) {
        memcpy(out, bytes, size_t(n));
        out += n;
    };
    put("<", 1);
    put(prefix, 4);
    put(element, name);
    if (!body) {
        put("/>", 2);
        return text;
    }
    put(">", 1);
    put(str_data(children), body);
    put("</", 2);
    put(prefix, 4);
    put(element, name);
    put(">", 1);
    return text;
}

namespace {

// "<" + name + ">" (closing: "</" + name + ">") in one append.
void append_tag(str& out, const char* name, int length, bool closing) {
    char tag[64];
    int n = length + (closing ? 3 : 2);
    if (n > int(sizeof tag)) {
        str_append_cstr(out, closing ? "</" : "<");
        str_append_bytes(out, name, length);
        str_append_char(out, '>');
        return;
    }
    char* w = tag;
    *w++ = '<';
    if (closing) *w++ = '/';
    memcpy(w, name, size_t(length));
    w[length] = '>';
    str_append_bytes(out, tag, n);
}

void append_element(str& out, const char* name, int length, const str& value, bool escape) {
    append_tag(out, name, length, false);
    if (escape)
        xml_escape_append(out, value);
    else
        str_append(out, value);
    append_tag(out, name, length, true);
}

void append_raw(str& out, const char* name, const str& value) {
    append_element(out, name, int(strlen(name)), value, false);
}

}  // namespace

void append_child(str& out, const char* name, const str& value) {
    append_element(out, name, int(strlen(name)), value, true);
}

void append_child(str& out, const str& name, const str& value) {
    append_element(out, str_data(name), str_length(name), value, true);
}

void append_opt(str& out, const char* name, const str& value) {
    if (!str_is_empty(value)) append_child(out, name, value);
}

void append_number(str& out, const char* name, int value) {
    append_raw(out, name, str_from_int(value));
}

void append_unsigned(str& out, const char* name, unsigned value) {
    append_raw(out, name, str_from_unsigned(value));
}

void append_flag(str& out, const char* name, bool value) {
    append_raw(out, name, str(value ? "true" : "false"));
}

void append_true_only(str& out, const char* name, bool value) {
    if (value) append_raw(out, name, str("true"));
}

str sip_header_text(const char* name, const str& value) {
    if (!str_contains_char(value, '\r') && !str_contains_char(value, '\n')) return value;
    log_format(LOG_SOAP, 3, "link: line break in %S taken out", name);
    str out = value;
    for (int i = 0; i < str_length(out); i++) {
        unsigned char c = str_char_at(out, i);
        if (c == '\r' || c == '\n') str_set_char_at(out, i, ' ');
    }
    return out;
}

void append_header(str& out, const char* name, const str& value) {
    append_child(out, name, sip_header_text(name, value));
}

void append_header_opt(str& out, const char* name, const str& value) {
    if (!str_is_empty(value)) append_header(out, name, value);
}

void read_first_children(const link_message& m, message_field* fields, int count) {
    // Which fields are filled: a word of bits, or one flag each past 64.
    uint64_t filled = 0;
    std::vector<bool> filled_past;
    if (count > 64) filled_past.assign(size_t(count - 64), false);
    auto is_filled = [&](int f) {
        return f < 64 ? (filled >> f & 1) != 0 : bool(filled_past[size_t(f - 64)]);
    };
    int left = count;
    for (int i = 0; i < m.child_count && left > 0; i++) {
        for (int f = 0; f < count; f++) {
            if (is_filled(f) || !link_child_is(m, i, fields[f].name)) continue;
            if (f < 64)
                filled |= uint64_t(1) << f;
            else
                filled_past[size_t(f - 64)] = true;
            left--;
            *fields[f].value = fields[f].raw ? link_child_raw(m, i) : link_child_text(m, i);
            break;
        }
    }
}

bool is_true_flag(const str& value) {
    return str_equals_cstr(value, "true");
}
