// The reading the message record must match: the dispatchers' nested
// reading with base/xml.cpp's xml_node and take_child_element, one level
// after the other, and the record, both written as the same lines.
#pragma once

#include <string>

#include "base/xml.h"
#include "link/common/link_message.h"
#include "link/server_dispatch.h"

namespace nested_reading {

inline std::string text(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

// One element: its name, raw content and named children with their raw
// contents.
inline std::string element_line(const str& name, const str& content) {
    std::string line = "\n" + text(name) + " [" + text(content) + "]";
    str rest = content, child, inner;
    while (take_child_element(rest, child, inner))
        if (!str_is_empty(child)) line += " " + text(child) + "=[" + text(inner) + "]";
    return line;
}

// Every named element of every Body, as the server half's dispatcher reads.
inline std::string server(const str& message) {
    if (str_is_empty(message)) return "empty";
    xml_node root(message, 1);
    if (!str_equals_cstr(strip_xml_prefix(root.name), "Envelope")) return "not envelope";
    std::string out = "envelope";
    str parts = xml_content(root), part, body;
    while (take_child_element(parts, part, body)) {
        if (!str_equals_cstr(part, "Body")) continue;
        str element, content;
        while (take_child_element(body, element, content))
            if (!str_is_empty(element)) out += element_line(element, content);
    }
    return out;
}

// The first element of the first piece when it is a Body, as the control
// half's dispatcher reads: each level the whole content of the one above.
inline std::string control(const str& message) {
    str rest = str_trim(message, str_whitespace);
    if (str_length(rest) >= 2 && str_char_at(rest, 0) == '<' && str_char_at(rest, 1) == '?') {
        int end = str_find(rest, str("?>"));
        rest = end < 0 ? str_empty : str_trim_left(str_from(rest, end + 2), str_whitespace);
    }
    if (str_is_empty(rest)) return "empty";
    xml_node root(rest, 0);
    if (!str_equals_cstr(strip_xml_prefix(root.name), "Envelope")) return "not envelope";
    xml_node body(xml_content(root), 0);
    if (!str_equals_cstr(strip_xml_prefix(body.name), "Body")) return "envelope";
    xml_node element(xml_content(body), 0);
    str name = strip_xml_prefix(element.name);
    if (str_is_empty(name)) return "envelope";
    return "envelope" + element_line(name, xml_content(element));
}

// The record in the same lines.
inline std::string record(link_message& m) {
    const char* status[] = {"empty", "not envelope", "envelope"};
    std::string out = status[int(m.status)];
    for (int k = 0; k < m.element_count; k++) {
        select_link_element(m, k);
        out += "\n" + text(link_name(m)) + " [" + text(link_content(m)) + "]";
        for (int i = 0; i < m.child_count; i++)
            out += " " + text(link_child_name(m, i)) + "=[" + text(link_child_raw(m, i)) + "]";
    }
    if (m.element_count > 0) select_link_element(m, 0);
    return out;
}

inline std::string read(const str& message, link_reader reader) {
    link_message m;
    read_link_message(m, message, reader);
    return record(m);
}

}  // namespace nested_reading
