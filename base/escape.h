// Escapes for putting arbitrary text into XML and JSON. Each returns its
// input unchanged (no copy) when nothing needs escaping.
#pragma once

#include "base/str.h"

str xml_escape(const str& text);
str xml_quote(const str& value);  // the value in double quotes, escaped for an attribute
str json_escape(const str& text);

// Text for an HTML page: CR, LF or CR LF become "<br>\n", blanks at the start
// of a line "&nbsp;", and "<", ">" and "&" decimal character references.
str text_to_html(const str& text);
// Form text: "+" a blank, "&" a line feed, "=" a colon, "%XX" that byte.
str url_decode_form(const str& text);
// Every byte other than letters, digits and "-._~" as "%XX", for a query.
str url_encode(const str& text);
