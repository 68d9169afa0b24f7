// The internal message envelope: one fixed start tag declaring both
// prefixes, the body, and CR LF after the closing tag.
#include "link/common/envelope.h"

#include <cstring>

const char soap_envelope_namespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char link_namespace[] = "urn:korvane:internal";

const str& soap_envelope_start() {
    static const str head = [] {
        str h("<env:Envelope xmlns:env=\"");
        str_append_cstr(h, soap_envelope_namespace);
        str_append_cstr(h, "\" xmlns:sns=\"");
        str_append_cstr(h, link_namespace);
        str_append_cstr(h, "\">");
        return h;
    }();
    return head;
}

str soap_envelope(const str& body) {
    const str& head = soap_envelope_start();
    static const char open[] = "<env:Body>";
    static const char close[] = "</env:Body></env:Envelope>\r\n";
    static const char empty[] = "<env:Body/></env:Envelope>\r\n";
    bool has_body = !str_is_empty(body);
    int length = str_length(head) + (has_body ? int(sizeof open - 1) + str_length(body) +
                                                    int(sizeof close - 1)
                                              : int(sizeof empty - 1));
    // One block of the final size, filled in place.
    str text(static_cast<const char*>(nullptr), length);
    char* out = str_data_writable(text);
    auto put = [&out](const void* bytes, int n) {
        memcpy(out, bytes, size_t(n));
        out += n;
    };
    put(str_data(head), str_length(head));
    if (has_body) {
        put(open, int(sizeof open - 1));
        put(str_data(body), str_length(body));
        put(close, int(sizeof close - 1));
    } else {
        put(empty, int(sizeof empty - 1));
    }
    return text;
}
