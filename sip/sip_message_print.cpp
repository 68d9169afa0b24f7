// The SIP message printer: fixed header order, long or compact names by the
// short_header setting, placeholders filled for the sending socket.
#include "sip/sip_message_print.h"

#include <cstring>

#include "sip/address_placeholders.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

namespace {

// A header value never breaks its line: CR and LF bytes that reached a
// value (an unescaped user part copied into a new URI text, say) are
// dropped, so no header can be injected.
str single_line(const str& value) {
    const char* d = str_data(value);
    int n = str_length(value);
    const char* cr = (const char*)memchr(d, '\r', n);
    const char* lf = (const char*)memchr(d, '\n', cr ? cr - d : n);
    if (!cr && !lf) return value;
    int i = int((lf ? lf : cr) - d);
    str out = str_left(value, i);
    for (; i < n; i++)
        if (d[i] != '\r' && d[i] != '\n') str_append_char(out, d[i]);
    return out;
}

struct printer {
    sip_message& m;
    const str& destination;
    transport_code transport;
    int local_media_port;
    str out;

    str expand(const str& text) {
        return expand_address_placeholders(text, destination, transport, m.connection,
                                           local_media_port);
    }
    void line(const char* name, const str& value) {
        str_append_cstr(out, name);
        str_append(out, single_line(value));
        str_append_cstr(out, "\r\n");
    }
};

}  // namespace

str sip_message_print(sip_message& m, const adr_port& destination, transport_code transport,
                      int local_media_port) {
    bool compact = str_equals_nocase_cstr(sip_read_setting(setting_short_header), "true");
    printer p{m, destination.ip, transport, local_media_port, str()};

    if (m.request) {
        str_append(p.out, single_line(m.method));
        str_append_char(p.out, ' ');
        str_append(p.out, single_line(p.expand(uri_print(m.request_uri))));
        str_append_cstr(p.out, " SIP/2.0\r\n");
    } else {
        str_append_cstr(p.out, "SIP/2.0 ");
        str_append(p.out, str_from_int(m.status));
        str_append_char(p.out, ' ');
        str_append(p.out, single_line(m.reason));
        str_append_cstr(p.out, "\r\n");
    }
    for (const str& v : m.via)
        p.line(compact ? "v: " : "Via: ", p.expand(v));
    for (sip_address& a : m.route)
        p.line("Route: ", p.expand(sip_address_print(a)));
    for (sip_address& a : m.record_route)
        p.line("Record-Route: ", p.expand(sip_address_print(a)));
    for (sip_address& a : m.path)
        p.line("Path: ", p.expand(sip_address_print(a)));
    p.line(compact ? "f: " : "From: ", sip_address_print(m.from));
    p.line(compact ? "t: " : "To: ", sip_address_print(m.to));
    p.line(compact ? "i: " : "Call-ID: ", m.call_id);
    str cseq = str_from_unsigned(m.cseq);
    str_append_char(cseq, ' ');
    str_append(cseq, m.cseq_method);
    p.line("CSeq: ", cseq);
    if (m.request) p.line("Max-Forwards: ", str_from_int(m.max_forwards));
    for (sip_address& a : m.contact)
        p.line(compact ? "m: " : "Contact: ", p.expand(sip_address_print(a)));
    for (const header_pair& h : m.headers) {
        str_append(p.out, single_line(h.name));
        str_append_cstr(p.out, ": ");
        str_append(p.out, single_line(p.expand(h.value)));
        str_append_cstr(p.out, "\r\n");
    }
    if (!str_is_empty(m.expires)) p.line("Expires: ", m.expires);

    // SRTP keys travel only inside TLS.
    bool secure = transport.code == 3;
    str body;
    for (const sdp& s : m.sdps)
        str_append(body, p.expand(sdp_print(s, secure)));
    for (const str& b : m.bodies)
        str_append(body, b);
    if (!str_is_empty(m.content_type)) p.line(compact ? "c: " : "Content-Type: ", m.content_type);
    str_append_cstr(p.out, compact ? "l: " : "Content-Length: ");
    str_append(p.out, str_from_int(str_length(body)));
    str_append_cstr(p.out, "\r\n\r\n");
    str_append(p.out, body);
    return p.out;
}
