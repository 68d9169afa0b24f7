// Feeds arbitrary bytes to the STUN parser in both modes, runs the checks
// and re-encodes what was read. A message the parser takes as whole keeps
// its bounds, and its attributes encoded again read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "sip/stun.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

const int encoded_types[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0009,
                             0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011,
                             0x0012, 0x0013, 0x0014, 0x0015, 0x0020, 0x0025, 0x8022, 0x8029};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str bytes(data, int(size));
    for (bool rfc5389 : {true, false}) {
        stun_message m(bytes, rfc5389);
        stun_check_integrity(m, str("VOkJxbRl1RmTxUk/WvJxBt"));
        stun_check_fingerprint(m);
        str address;
        int port = 0;
        stun_extract_address(stun_get_attribute(m, 0x0001), address, port);
        stun_extract_xor_address(stun_get_attribute(m, 0x0020), m.transaction_id, address, port);
        check(str_length(m.unknown_types) <= 2 * stun_max_unknown_types, "unknown types bound");
        if (!m.well_formed) {
            for (int type : encoded_types)
                check(str_is_empty(stun_get_attribute(m, type)), "attribute of a broken message");
            continue;
        }
        check(str_length(stun_get_attribute(m, 0x0006)) <= 512, "USERNAME bound");
        stun_message copy(m.type, m.transaction_id, rfc5389);
        for (int type : encoded_types)
            stun_set_attribute(copy, type, stun_get_attribute(m, type));
        stun_message back(stun_message_encode(copy), rfc5389);
        check(back.well_formed, "re-encoded message whole");
        check(back.type == m.type && str_equals(back.transaction_id, m.transaction_id), "header");
        for (int type : encoded_types)
            check(str_equals(stun_get_attribute(back, type), stun_get_attribute(m, type)),
                  "attribute read back");

        stun_message answer(0x0101, m.transaction_id, rfc5389);
        for (int type : {0x0001, 0x0006, 0x0020, 0x0025, 0x8029})
            stun_set_attribute(answer, type, stun_get_attribute(m, type));
        stun_set_integrity_key(answer, str("key"));
        stun_request_fingerprint(answer);
        stun_message checked(stun_message_encode(answer), rfc5389);
        check(!rfc5389 ||
                  (stun_check_integrity(checked, str("key")) && stun_check_fingerprint(checked)),
              "answer checks");
    }
    stun_has_magic_cookie(bytes);
    stun_message_type(bytes);
    return 0;
}
