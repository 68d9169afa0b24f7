// Address texts from SIP, SDP, settings and URLs: parsing never fails or
// overruns, and every 4- or 16-byte address reads back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/ip_address.h"
#include "net/web_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, int(size));
    ip_adr a = parse_ip_adr(text);
    int n = str_length(a);
    if (n < 4) abort();
    for (bool brackets : {false, true}) {
        str printed = print_ip_adr(a, brackets);
        if ((n == 4 || n == 16) && !str_equals(parse_ip_adr(printed), a)) abort();
    }
    adr_port endpoint;
    adr_port_init(endpoint, a, 5060);
    print_transport_adr_port(data[0] % 4, endpoint);
    if (is_ipv4_text(text) && n != 4) abort();
    get_host_part(text);
    get_port_part(text);
    address_host_part(text);
    str scheme, address, path;
    split_url(text, scheme, address, path);
    return 0;
}
