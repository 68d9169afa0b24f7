// Escapes for putting arbitrary text into XML and JSON. Each returns its
// input unchanged (no copy) when nothing needs escaping.
#pragma once

#include "base/str.h"

str xml_escape(const str& text);
str xml_quote(const str& value);  // the value in double quotes, escaped for an attribute
str json_escape(const str& text);
