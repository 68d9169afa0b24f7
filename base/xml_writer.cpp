// Writing XML elements: declaration, attributes in list order, self-closed
// empty elements, no final line end; optional two-blank indentation.
#include "base/xml_writer.h"

#include "base/escape.h"

namespace {

// Created on first use and only read afterwards.
const str& declaration() {
    static const str text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
    return text;
}

const str& line_indent() {
    static const str text("\r\n  ");
    return text;
}

}  // namespace

xml_element::xml_element(bool indent_children) : indent(indent_children), has_children(false) {}

xml_element::xml_element(const str& element_name, const str& text)
    : indent(false), has_children(false) {
    name = element_name;
    content = xml_escape(text);
}

void xml_add_attribute(xml_element& element, const str& name, const str& value) {
    str item = name;
    str_append_char(item, '=');
    str_append(item, xml_quote(value));
    element.attributes.push_back(item);
}

void xml_add_text(xml_element& element, const str& text) {
    str_append(element.content, xml_escape(text));
    element.has_children = false;
}

void xml_add_child(xml_element& parent, const xml_element& child) {
    str text = xml_to_text(child, false);
    if (parent.indent) {
        while (!str_is_empty(text)) {
            str line = str_take_line(text);
            str_append(parent.content, line_indent());
            str_append(parent.content, line);
        }
    } else {
        str_append(parent.content, text);
    }
    parent.has_children = true;
}

str xml_to_text(const xml_element& element, bool header) {
    if (str_is_empty(element.name)) return str_empty;
    str out;
    if (header) out = declaration();
    str_append_char(out, '<');
    str_append(out, element.name);
    for (const str& item : element.attributes) {
        str_append_char(out, ' ');
        str_append(out, item);
    }
    if (str_is_empty(element.content)) {
        str_append_cstr(out, "/>");
        return out;
    }
    str_append_char(out, '>');
    str_append(out, element.content);
    if (element.indent && element.has_children) str_append(out, str_crlf);
    str_append_cstr(out, "</");
    str_append(out, element.name);
    str_append_char(out, '>');
    return out;
}
