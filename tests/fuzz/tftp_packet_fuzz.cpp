// TFTP datagrams from outside, as a listening or transfer socket receives
// them. A packet that reads writes back to bytes that read the same, and
// those bytes are the datagram itself up to what the reader leaves aside
// (the options after a request's mode, the bytes after an ACK's block or
// after an ERROR message's zero byte).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/str.h"
#include "provisioning/tftp_server.h"

namespace {

bool same(const tftp_packet& a, const tftp_packet& b) {
    return a.opcode == b.opcode && a.number == b.number && str_equals(a.name, b.name) &&
           str_equals(a.mode, b.mode) && str_equals(a.data, b.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str datagram(data, int(size));
    tftp_packet packet;
    if (!tftp_read_packet(datagram, packet)) return 0;
    if (packet.opcode < 1 || packet.opcode > 5) abort();
    if (packet.number < 0 || packet.number > 0xffff) abort();
    if (str_find(packet.name, str_nul) >= 0 || str_find(packet.mode, str_nul) >= 0) abort();
    if (packet.opcode == 5 && str_find(packet.data, str_nul) >= 0) abort();
    str written = tftp_write_packet(packet);
    tftp_packet again;
    if (!tftp_read_packet(written, again) || !same(packet, again)) abort();
    if (str_length(written) > str_length(datagram) + 1) abort();
    // Only an ERROR without its zero byte gains one.
    int compared = str_length(written) - (packet.opcode == 5 ? 1 : 0);
    if (!str_equals(str_left(written, compared), str_left(datagram, compared))) abort();
    if (packet.opcode == 3 && !str_equals(written, datagram)) abort();
    return 0;
}
