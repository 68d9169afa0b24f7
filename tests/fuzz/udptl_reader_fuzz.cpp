// Feeds arbitrary bytes to the fax receiver's UDPTL reader, first as one
// datagram, then cut into datagrams at the bytes' own length marks, on a
// receiver that has taken a DCS (line buffers allocated) and is receiving a
// page. The expected sequence number stays below 65536 and HDLC data never
// passes its bound.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "media/fax_reception.h"
#include "media/udptl.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

void check_receiver(const fax_receiver& r) {
    check(r.expected_seq >= 0 && r.expected_seq <= 0xffff, "expected_seq in range");
    check(str_length(r.hdlc_buffer) <= fax_max_hdlc_octets, "HDLC bound");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax_receiver r;
    const uint8_t dcs[] = {0xff, 0xc8, 0x41, 0x00, 0x00, 0x00};
    take_hdlc_data(r, dcs, 6, true);
    read_udptl_packet(r, data, int(size));
    check_receiver(r);

    fax_receiver s;
    take_hdlc_data(s, dcs, 6, true);
    set_fax_state(s, 5);
    if (size > 0) s.expected_seq = data[0] << 8;
    size_t at = 1;
    while (at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        read_udptl_packet(s, data + at, int(n));
        check_receiver(s);
        udptl_packet p;
        if (parse_udptl_packet(data + at, int(n), p)) {
            check(p.primary.length >= 0 && p.primary.data + p.primary.length <= data + at + n,
                  "primary inside the datagram");
            check(p.secondary_count <= udptl_max_secondaries, "secondaries bound");
            for (int k = 0; k < p.secondary_count; k++)
                check(p.secondaries[k].data + p.secondaries[k].length <= data + at + n,
                      "secondary inside the datagram");
        }
        at += n;
    }
    return 0;
}
