// Escapes for putting arbitrary text into XML, JSON, page attributes and
// script strings. The XML, JSON and attribute escapes return their input
// unchanged (no copy) when nothing needs escaping.
#pragma once

#include "base/str.h"

str xml_escape(const str& text);
// Appends the escaped text, the output grown once.
void xml_escape_append(str& out, const str& text);
str xml_quote(const str& value);  // the value in double quotes, escaped for an attribute
str json_escape(const str& text);
// JSON text that stands inside a page: "<", ">" and "&" as \u escapes, so
// that no value closes the script element around it. JSON has these bytes
// only inside strings, where the escape means the same character.
str json_for_page(const str& json);

// '"', '<', '>', '&' and '\'' as numeric references: safe in text and in a
// quoted attribute.
str escape_attribute(const str& text);
// A backslash and three octal digits.
str octal_escape(unsigned char byte);
// '"', '<', '>', '&', '\'', '\\' and bytes below 32 as octal escapes, for a quoted
// script string.
str escape_script_string(const str& text);

// Line ends become "<br>\n" (a CR LF, LF CR or LF LF pair gives one), blanks
// at a line start "&nbsp;", and "<", ">", "&" numeric references.
str text_to_html(const str& text);
// Letters, digits, '_', '.', '-' kept; blank as '+'; others "%xx".
str url_encode(const str& text);
// The value of a hexadecimal digit of a "%xx" escape; 32 for any other byte,
// as the form decoders have always counted it.
int form_hex_value(unsigned char c);
// A form text as "name:value" lines: '+' blank, '&' line feed, '=' colon,
// "%xx" decoded once.
str url_decode_form(const str& text);
