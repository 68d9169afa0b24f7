// Feeds arbitrary bytes to the SIP message parser as a datagram from a
// peer, reads every part the transport, the call code and the
// authentication read, and checks what the printer makes of it: a message
// the parser accepts prints to a text that parses back, also accepted, to
// the same method or status, Request-URI, Call-ID, CSeq, tags, Via branches
// and bodies; and whatever was parsed, the printed header lines hold no
// control byte but HTAB. The same bytes also go in as an NTLM challenge.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/encoding.h"
#include "net/ip_address.h"
#include "names/char_classes.h"
#include "sip/digest_auth.h"
#include "sip/ntlmssp.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"

namespace {

void check(bool ok, const char* what, const str& text) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n%.*s\n", what, str_length(text), str_data(text));
    abort();
}

str branch_of(const str& via) {
    return find_param_value(str_rest(via, 1, ';'), "branch", ';');
}

// No header line of the printed text holds a control byte but HTAB.
void check_header_lines(const str& printed) {
    const char* d = str_data(printed);
    int n = str_length(printed);
    for (int at = 0; at < n;) {
        const void* crlf = memmem(d + at, n - at, "\r\n", 2);
        int end = crlf ? int((const char*)crlf - d) : n;
        if (end == at) break;  // the empty line: the body follows
        check(first_control_byte(d + at, end - at, true) < 0, "control byte in a header", printed);
        at = end + 2;
    }
}

void check_same(sip_message& a, sip_message& b, const str& printed) {
    check(b.fault == sip_fault::none, "printed message refused", printed);
    check(a.request == b.request && str_equals(a.method, b.method) && a.status == b.status,
          "start line", printed);
    check(str_equals(uri_print(a.request_uri), uri_print(b.request_uri)), "Request-URI", printed);
    check(str_equals(a.call_id, b.call_id), "Call-ID", printed);
    check(a.cseq == b.cseq && str_equals(a.cseq_method, b.cseq_method), "CSeq", printed);
    check(str_equals(sip_address_get_tag(a.from), sip_address_get_tag(b.from)), "From tag",
          printed);
    check(str_equals(sip_address_get_tag(a.to), sip_address_get_tag(b.to)), "To tag", printed);
    check(a.via.size() == b.via.size(), "Via count", printed);
    for (size_t i = 0; i < a.via.size(); i++)
        check(str_equals(branch_of(a.via[i]), branch_of(b.via[i])), "Via branch", printed);
    check(a.bodies.size() == b.bodies.size() && a.sdps.size() == b.sdps.size(), "body count",
          printed);
    for (size_t i = 0; i < a.bodies.size(); i++)
        check(str_equals(a.bodies[i], b.bodies[i]), "body", printed);
    for (size_t i = 0; i < a.sdps.size(); i++)
        check(sdp_equals(a.sdps[i], b.sdps[i]), "SDP body", printed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str bytes(data, int(size));
    transport_code udp;
    udp.code = 1;
    sip_message m;
    sip_message_parse_received(m, bytes, udp);
    sip_fault_reason(m);
    uri_user(m.request_uri);
    uri_host_port(m.request_uri);
    sip_address_get_tag(m.from);
    sip_address_display(m.to);
    uri_print(sip_address_uri(m.from));
    uri_equals(sip_address_uri(m.from), sip_address_uri(m.to));
    for (sip_address& a : m.contact) {
        sip_address_get_param(a, "expires");
        sip_address_params_text(a);
    }
    for (sip_address& a : m.route)
        uri_has_param(sip_address_uri(a), "lr");
    sip_message_header_values(m, "Supported");
    sip_message_header_values(m, "Contact");
    sip_message copy = m;
    sip_message_same_transaction(m, copy);

    // Every Authorization value is checked against a nonce the set knows.
    std::vector<str> authorization = sip_message_header_values(m, "Authorization");
    for (const str& value : authorization) {
        nonce_set nonces;
        nonces.nonces.insert(find_param_value(str_rest(value, 1, ' '), "nonce", ','));
        bool known = false;
        check_digest_credentials(value, m.method, uri_print(m.request_uri), str("realm"),
                                 str("user"), str("secret"), nonces, known);
        get_list_item(value, 1, ',');
    }
    for (const sdp& s : m.sdps)
        sdp_get_audio_direction(s);

    adr_port destination;
    destination.ip = str("\x7f\x00\x00\x01", 4);
    destination.port = 5060;
    str printed = sip_message_print(m, destination, udp, 0);
    check_header_lines(printed);
    if (m.fault == sip_fault::none) {
        sip_message again;
        sip_message_parse_received(again, printed, udp);
        check_same(m, again, printed);
    }
    // A display name changed by the call code never breaks its header.
    for (sip_address& a : m.contact)
        sip_address_set_display(a, sip_address_display(a));
    check_header_lines(sip_message_print(m, destination, udp, 0));

    ntlm_challenge challenge(base64_encode(bytes, 0), 0);
    if (challenge.valid) ntlm_authenticate_message(challenge, str("CORP\\alice"), str("secret"));
    return 0;
}
