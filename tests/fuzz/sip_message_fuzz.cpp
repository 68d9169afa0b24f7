// Feeds arbitrary bytes to the SIP message parser and reads every part the
// transport and the call code read, then prints the message again.
#include <cstddef>
#include <cstdint>

#include "net/ip_address.h"
#include "sip/sip_message.h"
#include "sip/sip_message_print.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sip_message m{str(data, int(size))};
    uri_user(m.request_uri);
    uri_host_port(m.request_uri);
    sip_address_get_tag(m.from);
    sip_address_display(m.to);
    uri_print(sip_address_uri(m.from));
    for (sip_address& a : m.contact)
        sip_address_get_param(a, "expires");
    for (sip_address& a : m.route)
        uri_has_param(sip_address_uri(a), "lr");
    sip_message_header_values(m, "Supported");
    sip_message_header_values(m, "Authorization");
    for (const sdp& s : m.sdps)
        sdp_get_audio_direction(s);
    adr_port destination;
    destination.ip = str("\x7f\x00\x00\x01", 4);
    destination.port = 5060;
    transport_code udp;
    udp.code = 1;
    sip_message_print(m, destination, udp, 0);
    return 0;
}
