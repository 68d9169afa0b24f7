// Header lists and MIME bodies: the builders every composer of mail uses and
// with which the SMTP client writes the header section. Every line end
// written here is CR LF.
#pragma once

#include <list>
#include <utility>
#include <vector>

#include "base/str.h"

// An ordered list of (name, value); names keep the letter case given.
typedef std::list<std::pair<str, str>> email_header_list;

// Sets the first header of that name (any case) when replace is set, or
// leaves it; appends (name, value) when there is none.
void email_set_header(const str& name, const str& value, email_header_list& headers, bool replace);
// A byte at or below 0x1F or above 0x7E, or "=?".
bool header_needs_encoding(const str& value);
// One header line without its final CR LF. Values that need it become
// RFC 2047 encoded words folded only between whole UTF-8 characters; with the
// address mode each mailbox of the list keeps its address plain and gets its
// display name quoted or encoded, so no value byte below 0x20 is ever written
// raw.
str encode_header(const str& name, const str& value, bool address_mode);
// "Content-Type: " type, the empty line and the body; with normalize the
// body's line ends (CR, LF, CR LF, LF CR) become CR LF. Then CR LF. Line
// dots are left to the SMTP client.
void mime_add_part(str& out, const str& content_type, const str& body, bool normalize);
// name ": " value CR LF; false, and nothing appended, when either holds a CR
// or LF.
bool mime_add_header(str& out, const str& name, const str& value);
void mime_add_boundary(str& out, const str& boundary);
void mime_end_boundary(str& out, const str& boundary);
// "b-" and 26 random digits and lower-case letters.
str make_mime_boundary();
// A text content type ("text/plain") without a charset gets ";charset=utf-8"
// when the text holds bytes outside ASCII; any other type stays as it is.
str text_content_type(const str& content_type, const str& text);
// Whether the text holds a byte above 0x7E.
bool has_non_ascii(const str& text);
// The parts of a multipart body between its delimiter lines.
std::vector<str> split_multipart(const str& body, const str& boundary);
