// The internal message envelope: one fixed start tag declaring both
// prefixes, the body, and CR LF after the closing tag.
#include "link/common/envelope.h"

const char soap_envelope_namespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char link_namespace[] = "urn:korvane:internal";

str soap_envelope(const str& body) {
    str text("<env:Envelope xmlns:env=\"");
    str_append_cstr(text, soap_envelope_namespace);
    str_append_cstr(text, "\" xmlns:sns=\"");
    str_append_cstr(text, link_namespace);
    str_append_cstr(text, "\">");
    if (str_is_empty(body)) {
        str_append_cstr(text, "<env:Body/>");
    } else {
        str_append_cstr(text, "<env:Body>");
        str_append(text, body);
        str_append_cstr(text, "</env:Body>");
    }
    str_append_cstr(text, "</env:Envelope>\r\n");
    return text;
}
