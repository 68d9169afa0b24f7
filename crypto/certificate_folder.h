// The "certs" folder read at start-up: the issuer names of the certificates
// in its ".cer" files, by the issuers' common names.
#pragma once

#include <map>

#include "base/str.h"

// Issuer common name to the issuer's Name as a whole DER element.
extern std::map<str, str, str_less_fn> certificate_issuers;

void load_certificate_folder();
// Removes one DER element from the front of buffer; empties the buffer and
// logs when it is malformed.
str der_read(str& buffer, int& tag);
str der_element(int tag, const str& content);
