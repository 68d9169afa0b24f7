// Writing and reading the children of one internal message. Every text
// value is XML-escaped once when written and unescaped once when read, so
// peer text can never add or change an element and nothing is escaped twice.
#pragma once

#include "base/str.h"

struct link_message;

// "<sns:" + element + ">" + children + "</sns:" + element + ">", or
// "<sns:" + element + "/>" when there are no children.
str message_element(const char* element, const str& children);

// "<name>" + escaped value + "</name>".
void append_child(str& out, const char* name, const str& value);
void append_child(str& out, const str& name, const str& value);
// The same, left out when the value is empty.
void append_opt(str& out, const char* name, const str& value);
void append_number(str& out, const char* name, int value);
void append_unsigned(str& out, const char* name, unsigned value);
// "true" or "false" in lower case.
void append_flag(str& out, const char* name, bool value);
// "true" when set, left out otherwise.
void append_true_only(str& out, const char* name, bool value);

// A value the server half puts into a SIP header line: each CR and LF,
// which would start a header line of the sender's choosing, becomes a
// blank (logged at SOAP 3 with the child's name).
str sip_header_text(const char* name, const str& value);
// append_child and append_opt of sip_header_text.
void append_header(str& out, const char* name, const str& value);
void append_header_opt(str& out, const char* name, const str& value);

// One child a handler reads: its local name and where its value goes; raw
// children keep their content as it is, the others are unescaped.
struct message_field {
    const char* name;
    str* value;
    bool raw = false;
};

// Fills each field from the first child of its local name in the selected
// element of the record; fields whose child is absent keep their values.
// The first occurrence wins, so a child that a peer's raw text could
// imitate never shadows one written before it.
void read_first_children(const link_message& m, message_field* fields, int count);
template <int N>
void read_first_children(const link_message& m, message_field (&fields)[N]) {
    read_first_children(m, fields, N);
}

// True only for the text "true".
bool is_true_flag(const str& value);
