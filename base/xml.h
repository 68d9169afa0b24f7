// The small XML reader: parses one element at a time (name, raw start-tag
// items, raw content) and cuts content into top-level elements. Neither
// validating nor namespace-aware; builds no tree.
#pragma once

#include <vector>

#include "base/str.h"

// One parsed element. Every field is a window on the parsed text.
struct xml_node {
    xml_node() {}
    xml_node(const str& text, int skip_prolog);  // skip_prolog 1 for whole documents

    str name;                     // empty when the text did not begin with an element
    std::vector<str> attributes;  // start-tag pieces after the name, raw, never empty
    str content;                  // raw text between the start tag and the last "<"
};

constexpr bool xml_is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool xml_is_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == ':';
}

// Parses the element at the front of the text into the node (fields that the
// text does not reach keep their values).
void xml_parse_element(xml_node& node, const str& text);

// The same two readings on bytes, for a reader that keeps offsets instead of
// windows. The index of the ">" that completes the first element of
// p[from, to), or -1.
int xml_element_end(const unsigned char* p, int from, int to);
// Where xml_parse_element finds the parts of the element at the front of
// p[from, to); has_name and has_content are false where it sets nothing.
struct xml_element_spans {
    bool has_name = false;
    int name_from = 0, name_to = 0;
    int items_from = 0, items_to = 0;  // the start tag after the name
    bool has_content = false;
    int content_from = 0, content_to = 0;
};
xml_element_spans xml_find_element(const unsigned char* p, int from, int to);

str xml_node_name(const xml_node& node);
str xml_content(const xml_node& node);
str xml_text(const xml_node& node);  // content with the entities decoded
str xml_unescape(const str& text);
// The same on n bytes, for a reader that keeps offsets.
str xml_unescape_bytes(const unsigned char* p, int n);
str xml_attribute(const xml_node& node, const str& name);
str xml_unquote(const str& value);

// Framing: each removes a piece from the front of the buffer.
str xml_take_element(str& buffer);
str xml_take_element_if_complete(str& buffer);
str xml_take_until_close(str& buffer);

// Fill each output from the child elements of that name; the last one wins and
// outputs of absent names keep their values. The plain forms give the raw
// content, the _text forms the decoded text.
void xml_read_child(const xml_node& node, const str& name, str& out);
void xml_read_children_2(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2);
void xml_read_children_3(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3);
void xml_read_children_4(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3, const str& n4, str& o4);
void xml_read_children_5(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                         const str& n3, str& o3, const str& n4, str& o4, const str& n5, str& o5);
void xml_read_child_text(const xml_node& node, const str& name, str& out);
void xml_read_children_text_2(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2);
void xml_read_children_text_3(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3);
void xml_read_children_text_4(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3, const str& n4, str& o4);
void xml_read_children_text_5(const xml_node& node, const str& n1, str& o1, const str& n2, str& o2,
                              const str& n3, str& o3, const str& n4, str& o4, const str& n5,
                              str& o5);
