// The SIP message printer: fixed header order, long or compact names by the
// short_header setting, placeholders filled for the sending socket.
#include "sip/sip_message_print.h"

#include <strings.h>

#include <cstring>

#include "sip/address_placeholders.h"
#include "names/char_classes.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"

namespace {

// A start line or header value never holds a control byte but HTAB,
// whatever reached it (a CR in a display name, an unescaped user part copied
// into a new URI text): CR and LF would start a header of their own, NUL,
// ESC and BS confuse the peer's reader. Such bytes are dropped.
str single_line(const str& value) {
    const char* d = str_data(value);
    int n = str_length(value);
    int i = first_control_byte(d, n, true);
    if (i < 0) return value;
    str out = str_left(value, i);
    for (; i < n; i++) {
        unsigned char c = d[i];
        if ((c >= 0x20 && c != 0x7f) || c == '\t') str_append_char(out, c);
    }
    return out;
}

struct printer {
    sip_message& m;
    placeholder_context context;
    str out;

    str expand(const str& text) { return expand_address_placeholders(text, context); }
    void line(const char* name, const str& value) {
        str_append_cstr(out, name);
        str_append(out, single_line(value));
        str_append_cstr(out, "\r\n");
    }
};

// The boundary of a multipart Content-Type; empty for any other type.
str multipart_boundary(const str& content_type) {
    const char* d = str_data(content_type);
    int n = str_length(content_type);
    int i = 0;
    while (i < n && is_sip_blank(d[i]))
        i++;
    if (n - i < 9 || strncasecmp(d + i, "multipart", 9) != 0) return str();
    str media_type = trim_blanks(str_field(content_type, 0, ';'));
    if (!str_equals_nocase_cstr(trim_blanks(str_field(media_type, 0, '/')), "multipart"))
        return str();
    return trim_blanks(
        find_param_value(trim_blanks(str_rest(content_type, 1, ';')), "boundary", ';'));
}

// One body part: delimiter line, its Content-Type, the empty line, the
// part; the line end after it belongs to the next delimiter.
void append_part(str& body, const str& boundary, const str& type, const str& part) {
    str_append_cstr(body, "--");
    str_append(body, boundary);
    str_append_cstr(body, "\r\n");
    if (!str_is_empty(type)) {
        str_append_cstr(body, "Content-Type: ");
        str_append(body, single_line(type));
        str_append_cstr(body, "\r\n");
    }
    str_append_cstr(body, "\r\n");
    str_append(body, part);
    str_append_cstr(body, "\r\n");
}

}  // namespace

str sip_message_print(sip_message& m, const adr_port& destination, transport_code transport,
                      int local_media_port) {
    bool compact = str_equals_nocase_cstr(sip_read_setting(setting_short_header), "true");
    printer p{m, placeholder_context(destination.ip, transport, m.connection, local_media_port),
              str()};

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
    for (sip_address& a : m.contact) {
        // "Contact: *" stays a star, not an address in brackets.
        bool star = !a.needs_print && str_equals_cstr(a.text, "*");
        p.line(compact ? "m: " : "Contact: ", star ? a.text : p.expand(sip_address_print(a)));
    }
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
    str boundary = multipart_boundary(m.content_type);
    if (!str_is_empty(boundary) && m.sdps.size() + m.bodies.size() > 0) {
        for (const sdp& s : m.sdps)
            append_part(body, boundary, str("application/sdp"), p.expand(sdp_print(s, secure)));
        for (size_t i = 0; i < m.bodies.size(); i++)
            append_part(body, boundary, i < m.body_types.size() ? m.body_types[i] : str(),
                        m.bodies[i]);
        str_append_cstr(body, "--");
        str_append(body, boundary);
        str_append_cstr(body, "--\r\n");
    } else {
        for (const sdp& s : m.sdps)
            str_append(body, p.expand(sdp_print(s, secure)));
        for (const str& b : m.bodies)
            str_append(body, b);
    }
    if (!str_is_empty(m.content_type)) p.line(compact ? "c: " : "Content-Type: ", m.content_type);
    str_append_cstr(p.out, compact ? "l: " : "Content-Length: ");
    str_append(p.out, str_from_int(str_length(body)));
    str_append_cstr(p.out, "\r\n\r\n");
    str_append(p.out, body);
    return p.out;
}
