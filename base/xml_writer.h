// Building XML documents element by element (the settings file, the XML row
// files) and writing them as text in the exact form the reader expects back.
#pragma once

#include "base/xml.h"

// An element under construction. content holds escaped text and the written
// text of the children added so far.
struct xml_element : xml_node {
    explicit xml_element(bool indent_children = false);
    xml_element(const str& element_name, const str& text);

    bool indent;        // each child on a line of its own, two blanks deeper
    bool has_children;  // with indent: a line end goes before the closing tag
};

void xml_add_attribute(xml_element& element, const str& name, const str& value);
void xml_add_text(xml_element& element, const str& text);
void xml_add_child(xml_element& parent, const xml_element& child);
str xml_to_text(const xml_element& element, bool header);
