// One internal message read once into a record: the envelope, its bodies,
// each message element and each child of an element, as spans of the text;
// a value is cut out of the text only when a handler reads it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"

// Offsets [from, to) into the message text.
struct text_span {
    int32_t from;
    int32_t to;
};

struct link_child {
    text_span name;     // local name
    text_span content;  // raw content
};

struct link_element {
    text_span name;
    text_span content;
    int32_t first_child;
    int32_t child_count;
};

// Which half reads the text. The server half runs every element of every
// Body in document order. The control half runs the first element of the
// Body, taken as the whole content of the Body up to its own closing tag, so
// that text inside a message can never start a second one.
enum class link_reader : uint8_t { server, control };

// empty: nothing to read (dropped without a word); not_envelope: the root is
// no Envelope ("SOAP: Unrecognized type, expect envelope").
enum class link_text : uint8_t { empty, not_envelope, envelope };

// Children and elements held in the record itself; more go to the vectors,
// so only an unusually long message allocates.
enum { link_inline_children = 32, link_inline_elements = 4 };

struct link_message {
    link_message() {}
    link_message(const link_message&) = delete;
    link_message& operator=(const link_message&) = delete;

    str text;  // every span is on it
    link_text status = link_text::empty;

    // The element a handler reads (select_link_element).
    text_span name = {0, 0};     // local name
    text_span content = {0, 0};  // raw content
    int32_t first_child = 0;
    int32_t child_count = 0;

    // Every element read, and the children of all of them in document order.
    int32_t element_count = 0;
    int32_t children_read = 0;
    link_element elements[link_inline_elements];
    link_child children[link_inline_children];
    std::vector<link_element> more_elements;
    std::vector<link_child> more_children;
};

// Reads the text in one pass, with the first element (if any) selected. The
// text is cut where base/xml.cpp's element reader cuts it: depth counted by
// "<" and "</", "/>" closing, an element's content from the end of its start
// tag to its last "<", names compared on their local part. Text in the
// form the link's writers make is read in one pass; any other text is taken
// apart level by level the same way.
void read_link_message(link_message& m, const str& text, link_reader reader);
// The record of one element whose raw content is the text: its children
// read as the dispatchers read an element's.
void read_element_content(link_message& m, const str& content);
// Makes element k (0 <= k < element_count) the one handlers read.
void select_link_element(link_message& m, int k);

str link_name(const link_message& m);
bool link_name_is(const link_message& m, const char* name);
// The element's raw content, for a handler that walks it itself.
str link_content(const link_message& m);

// The i-th child (0 <= i < child_count) of the selected element.
const link_child& link_child_at(const link_message& m, int i);
bool link_child_is(const link_message& m, int i, const char* name);
str link_child_name(const link_message& m, int i);
// The content unescaped once, and as it stands.
str link_child_text(const link_message& m, int i);
str link_child_raw(const link_message& m, int i);
// The last child of that local name, -1 when none.
int find_last_child(const link_message& m, const char* name);
// The unescaped text of the last child of that name; "" when there is none.
str last_child_text(const link_message& m, const char* name);
