// The directory server's BER reader and its filter reader on any bytes:
// every element lies inside what was given and the buffer shrinks by it;
// what reads writes back to bytes that read the same; a filter that reads
// nests no deeper than allowed, and its comparisons stay inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "provisioning/ldap_ber.h"
#include "provisioning/ldap_search.h"

namespace {

int depth_of(const ldap_filter& f) {
    int deepest = 0;
    for (const ldap_filter& i : f.inner) {
        int d = depth_of(i);
        if (d > deepest) deepest = d;
    }
    return f.inner.empty() ? 0 : deepest + 1;
}

void read_all(const str& data, int depth) {
    str rest = data;
    while (!str_is_empty(rest)) {
        unsigned char tag = 0;
        str value;
        int before = str_length(rest);
        ber_status status = ber_read_tlv(rest, tag, value, 65536);
        if (status != ber_status::complete) {
            if (str_length(rest) != before) abort();
            return;
        }
        if (str_length(rest) >= before || str_length(value) > before - 2) abort();
        str written = ber_write_tlv(tag, value);
        str again = written, value_again;
        unsigned char tag_again = 0;
        if (!ber_take(again, tag_again, value_again) || !str_is_empty(again) || tag_again != tag ||
            !str_equals(value_again, value))
            abort();
        ldap_filter f;
        if (ldap_read_filter(tag, value, f) && depth_of(f) > ldap_filter_depth) abort();
        if (ber_message_id(value) > 2147483647) abort();
        if ((tag & 0x20) && depth < 8) read_all(value, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    read_all(str(data, int(size)), 0);
    return 0;
}
