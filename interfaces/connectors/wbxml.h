// The WBXML reader of the ActiveSync client: a FolderSync or Sync response
// body turned into plain XML text (elements and text only, no namespaces)
// for the XML reader, with the tag names of the six ActiveSync code pages
// the client reads. There is no encoder: the client writes its few request
// bodies byte by byte.
#pragma once

#include "base/str.h"

// The element name of a tag token (its six bits, without the content and
// attribute flags) on a code page; empty when the page or the token is not
// one the client knows.
str wbxml_tag_name(int page, int token);

// The XML text of a WBXML body, or empty when it does not decode: a header
// or string table cut short, a page switch or inline string without its end,
// an unknown page or tag, an attribute, entity or extension token. A
// literal tag (some encoders write one for a name their tables lack) takes
// its name from the string table when that is a plain name.
// Inline and table strings are XML-escaped, opaque data is left out, an
// empty element is written as a start and end tag of its own, and elements
// still open at the end of the body are closed, so that the text is always
// well formed.
str decode_wbxml(const str& body);
