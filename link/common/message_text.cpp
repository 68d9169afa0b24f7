// Children of internal messages: written without prefix or white space in
// the order the caller gives, read by local name with the first one winning.
#include "link/common/message_text.h"

#include <cstddef>
#include <vector>

#include "base/escape.h"
#include "base/log.h"
#include "base/xml.h"
#include "link/server_dispatch.h"

str message_element(const char* element, const str& children) {
    str text("<sns:");
    str_append_cstr(text, element);
    if (str_is_empty(children)) {
        str_append_cstr(text, "/>");
        return text;
    }
    str_append_char(text, '>');
    str_append(text, children);
    str_append_cstr(text, "</sns:");
    str_append_cstr(text, element);
    str_append_char(text, '>');
    return text;
}

namespace {

void append_raw(str& out, const str& name, const str& value) {
    str_append_char(out, '<');
    str_append(out, name);
    str_append_char(out, '>');
    str_append(out, value);
    str_append_cstr(out, "</");
    str_append(out, name);
    str_append_char(out, '>');
}

void append_raw(str& out, const char* name, const str& value) {
    append_raw(out, str(name), value);
}

}  // namespace

void append_child(str& out, const char* name, const str& value) {
    append_raw(out, name, xml_escape(value));
}

void append_child(str& out, const str& name, const str& value) {
    append_raw(out, name, xml_escape(value));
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

void read_first_children(const str& content, message_field* fields, int count) {
    std::vector<bool> seen(size_t(count), false);
    str rest = content;
    while (true) {
        rest = str_trim_left(rest, str_whitespace);
        if (str_is_empty(rest)) return;
        xml_node child(xml_take_element(rest), 0);
        if (str_is_empty(child.name)) continue;
        str name = strip_xml_prefix(child.name);
        for (int i = 0; i < count; i++) {
            if (seen[size_t(i)] || !str_equals_cstr(name, fields[i].name)) continue;
            seen[size_t(i)] = true;
            *fields[i].value = fields[i].raw ? xml_content(child) : xml_text(child);
            break;
        }
    }
}

bool is_true_flag(const str& value) {
    return str_equals_cstr(value, "true");
}
