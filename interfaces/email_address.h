// E-mail addresses as administrators and users type them: display name and
// address split apart, printed in the one form the mail code passes around,
// address lists split into their entries, and the subject of a template mail
// taken from its HTML title.
#pragma once

#include <vector>

#include "base/str.h"

// Splits a name-address (bare, in angle or square brackets, with a quoted or
// plain display name) into display name and address. Fails, with both
// outputs empty, for an empty text and for an address that holds a control
// byte or a blank outside quotes.
bool parse_email_address(const str& text, str& display, str& address);
// display<address>, or <address> without a display name; a display name
// with a list separator, bracket or quote in double quotes.
str format_name_address(const str& display, const str& address);
// The normalised form of a parsed text; empty when it does not parse.
str normalize_email_address(const str& text);
// The entries of an address header value split at commas and semicolons
// outside double quotes and brackets, trimmed; empty entries left out.
std::vector<str> split_address_list(const str& text);
// The text between the last <title> before the first </title> and that end
// tag; empty (and logged) when there is none or it is empty.
str get_html_title(const str& html);
// An at sign after the first character.
bool has_at_sign(const str& text);
