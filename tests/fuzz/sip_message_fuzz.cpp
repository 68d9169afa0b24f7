// Feeds arbitrary bytes to the SIP message parser and reads every part the
// transport, the call code and the authentication read, then prints the
// message again. The same bytes also go in as an NTLM challenge token.
#include <cstddef>
#include <cstdint>

#include "base/encoding.h"
#include "net/ip_address.h"
#include "sip/char_classes.h"
#include "sip/digest_auth.h"
#include "sip/ntlmssp.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str bytes(data, int(size));
    sip_message m{bytes};
    uri_user(m.request_uri);
    uri_host_port(m.request_uri);
    sip_address_get_tag(m.from);
    sip_address_display(m.to);
    uri_print(sip_address_uri(m.from));
    uri_equals(sip_address_uri(m.from), sip_address_uri(m.to));
    for (sip_address& a : m.contact) {
        sip_address_get_param(a, "expires");
        sip_address_params_text(a);
        sip_address_set_display(a, sip_address_display(a));
        sip_address_get_text(a);
    }
    for (sip_address& a : m.route)
        uri_has_param(sip_address_uri(a), "lr");
    sip_message_header_values(m, "Supported");
    sip_message_header_values(m, "Contact");
    for (const str& v : m.via)
        find_param_value(str_rest(v, 1, ';'), "branch", ';');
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
    transport_code udp;
    udp.code = 1;
    sip_message_print(m, destination, udp, 0);

    ntlm_challenge challenge(base64_encode(bytes, 0), 0);
    if (challenge.valid) ntlm_authenticate_message(challenge, str("CORP\\alice"), str("secret"));
    return 0;
}
