// The envelope around every internal message, the same bytes in both
// directions and for the SOAP administration interface.
#pragma once

#include "base/str.h"

// The namespace URIs the envelope declares for the prefixes "env" and "sns".
extern const char soap_envelope_namespace[];
extern const char link_namespace[];

// The start tag of every envelope: "<env:Envelope", then the two namespace
// declarations, then ">".
const str& soap_envelope_start();

// "<env:Envelope ...><env:Body>" + body + "</env:Body></env:Envelope>" CR LF;
// an empty body gives "<env:Body/>". No declaration, no header element.
str soap_envelope(const str& body);
