// The DHCP reader on any bytes: what it reads, written again in the BOOTP
// layout, reads back to the same fields; the detector takes any datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "process/dhcp_monitor.h"

namespace {

str write_request(const dhcp_request& r) {
    std::string d(240, '\0');
    d[0] = char(r.op);
    d[1] = char(r.hardware_type);
    d[2] = char(str_length(r.mac));
    d.replace(12, 4, str_data(r.client_address), 4);
    d.replace(28, size_t(str_length(r.mac)), str_data(r.mac), size_t(str_length(r.mac)));
    d.replace(236, 4, "\x63\x82\x53\x63");
    if (r.message_type) d += std::string("\x35\x01") + char(r.message_type);
    if (!str_is_empty(r.requested_address))
        d += std::string("\x32") + char(str_length(r.requested_address)) +
             std::string(str_data(r.requested_address), size_t(str_length(r.requested_address)));
    if (r.has_lease) {
        uint32_t l = uint32_t(r.lease_time);
        d += std::string("\x33\x04") + char(l >> 24) + char(l >> 16) + char(l >> 8) + char(l);
    }
    return str(d.data(), int(d.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    dhcp_request first;
    if (read_dhcp_request(input, first)) {
        // Options read later replace earlier ones, and a message type of 0
        // is no message type: the written form keeps what was read.
        dhcp_request second;
        if (!read_dhcp_request(write_request(first), second)) abort();
        if (first.op != second.op || first.hardware_type != second.hardware_type ||
            !str_equals(first.mac, second.mac) ||
            !str_equals(first.client_address, second.client_address) ||
            first.message_type != second.message_type ||
            !str_equals(first.requested_address, second.requested_address) ||
            first.has_lease != second.has_lease ||
            (first.has_lease && first.lease_time != second.lease_time))
            abort();
    }
    if (scan_rules.empty()) scan_rules.push_back({str("\x00", 1), str("Fuzz")});
    handle_dhcp_packet(input);
    forget_dhcp_device(first.mac);
    detected_devices.list.clear();
    detected_devices.last.clear();
    return 0;
}
