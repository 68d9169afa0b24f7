// Feeds arbitrary bytes to the STUN parser in both modes, runs the checks
// and re-encodes what was read.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "sip/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str bytes(data, int(size));
    for (bool rfc5389 : {true, false}) {
        stun_message m(bytes, rfc5389);
        stun_check_integrity(m, str("VOkJxbRl1RmTxUk/WvJxBt"));
        stun_check_fingerprint(m);
        str address;
        int port = 0;
        stun_extract_address(stun_get_attribute(m, 0x0001), address, port);
        stun_message answer(0x0101, m.transaction_id, rfc5389);
        for (int type : {0x0001, 0x0006, 0x0020, 0x0025, 0x8029})
            stun_set_attribute(answer, type, stun_get_attribute(m, type));
        stun_set_integrity_key(answer, str("key"));
        stun_request_fingerprint(answer);
        stun_message_encode(answer);
    }
    stun_has_magic_cookie(bytes);
    stun_message_type(bytes);
    return 0;
}
