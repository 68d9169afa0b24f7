// Phone detection by DHCP. A request is read in the BOOTP layout: byte 0 op,
// 1 hardware type, 2 hardware-address length, 12-15 ciaddr, 28-43 chaddr,
// 236-239 the magic cookie 99.130.83.99, options from byte 240 (code,
// length, value; code 0 pads, 255 ends).
#include "process/dhcp_monitor.h"

#include "base/encoding.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/xml.h"
#include "net/ip_address.h"
#include "store/settings_registry.h"
#include "web/server/http_connection.h"

std::vector<scan_entry> scan_rules;
detected_device_list detected_devices;
UDP dhcp_socket;

namespace {

const int bootp_length = 240;
const int max_hardware_length = 16;
const time_ns device_lifetime = time_ns(60) * 1000000000;

bool is_cookie(const str& d) {
    return str_char_at(d, 236) == 99 && str_char_at(d, 237) == 130 && str_char_at(d, 238) == 83 &&
           str_char_at(d, 239) == 99;
}

void log_malformed(const str& datagram, const char* why) {
    log_format(LOG_PROV, 7, "DHCP: Dropped a datagram of %d bytes: %S", str_length(datagram), why);
}

// Options from byte 240 on; false when one runs past the end.
bool read_options(const str& d, dhcp_request& out) {
    int at = bootp_length, n = str_length(d);
    while (at < n) {
        unsigned char code = str_char_at(d, at);
        if (code == 255) return true;
        if (code == 0) {
            at++;
            continue;
        }
        if (n - at < 2) return false;
        int length = str_char_at(d, at + 1);
        if (length > n - at - 2) return false;
        str value = str_substr(d, at + 2, length);
        if (code == 53 && length >= 1) out.message_type = str_char_at(value, 0);
        if (code == 50) out.requested_address = value;
        if (code == 51) {
            uint32_t v = 0;
            for (int i = 0; i < length && i < 4; i++)
                v = (v << 8) | str_char_at(value, i);
            out.lease_time = int32_t(v);
            out.has_lease = true;
        }
        at += 2 + length;
    }
    return true;
}

str websocket_text_frame(const str& text) {
    // Server frames are not masked; the text is short enough for the
    // one-byte length.
    str frame = str_bytes(0x81, (unsigned char)str_length(text));
    str_append(frame, text);
    return frame;
}

}  // namespace

bool read_dhcp_request(const str& d, dhcp_request& out) {
    out = dhcp_request();
    if (str_length(d) < bootp_length || !is_cookie(d)) return false;
    int hardware_length = str_char_at(d, 2);
    if (hardware_length > max_hardware_length) return false;
    out.op = str_char_at(d, 0);
    out.hardware_type = str_char_at(d, 1);
    out.mac = str_substr(d, 28, hardware_length);
    out.client_address = str_substr(d, 12, 4);
    return read_options(d, out);
}

void open_dhcp_monitor() {
    open_dhcp_monitor_on(67);
}

void open_dhcp_monitor_on(int port) {
    if (str_to_int(ctrl_read_registry(find_setting(str("ip_dhcp_monitor")))) <= 0) return;
    read_scan_xml();
    // The listener only reads: a socket on the any-address receives the
    // broadcast requests without the broadcast option, on any port.
    open_udp(dhcp_socket, port, ip_any4, true);
}

void parse_scan_xml(const str& text, std::vector<scan_entry>& rules) {
    rules.clear();
    xml_node root(text, 1);
    if (!str_equals_cstr(xml_node_name(root), "scan-settings")) return;
    str rest = xml_content(root);
    while (!str_is_empty(rest)) {
        xml_node element(xml_take_element(rest), 0);
        if (!str_equals_cstr(str_lower(xml_node_name(element)), "scan")) continue;
        str prefix = hex_decode(xml_attribute(element, "mac"));
        if (!str_is_empty(prefix)) rules.push_back({prefix, xml_text(element)});
    }
}

void read_scan_xml() {
    parse_scan_xml(load_text_file(str("scan.xml")), scan_rules);
}

void handle_dhcp_packet(const str& datagram) {
    dhcp_request r;
    if (!read_dhcp_request(datagram, r)) {
        log_malformed(datagram, "not a well-formed BOOTP message");
        return;
    }
    if (r.op != 1 || r.hardware_type != 1) return;
    const scan_entry* rule = nullptr;
    for (const scan_entry& e : scan_rules)
        if (str_length(e.prefix) <= str_length(r.mac) &&
            str_equals(str_left(r.mac, str_length(e.prefix)), e.prefix)) {
            rule = &e;
            break;
        }
    if (!rule) return;
    if (r.message_type != 3 && r.message_type != 5 && r.message_type != 8) return;
    str address = str_is_empty(r.requested_address) ? r.client_address : r.requested_address;
    dhcp_device& known = detected_devices.last[r.mac];
    if (str_equals(address, known.address) || str_equals(address, str_repeat('\0', 4))) return;
    log_format(LOG_PROV, 7, "Device %s from %s is on address %s", format_mac(r.mac), rule->vendor,
               print_ip_adr(address, true));
    known.vendor = rule->vendor;
    known.mac = r.mac;
    known.address = address;
    dhcp_device fresh;
    fresh.mac = r.mac;
    fresh.address = address;
    fresh.vendor = rule->vendor;
    if (r.has_lease && r.lease_time > 0) {
        callback_argument forget(forget_dhcp_device, r.mac);
        callback(known.expiry, ctrl_scheduler, device_lifetime, forget);
        callback(fresh.expiry, ctrl_scheduler, device_lifetime, forget);
    }
    detected_devices.list.push_back(fresh);
    notify_scan_clients();
}

void forget_dhcp_device(const str& mac) {
    detected_devices.last.erase(mac);
    for (auto it = detected_devices.list.end(); it != detected_devices.list.begin();) {
        --it;
        if (str_equals(it->mac, mac)) {
            detected_devices.list.erase(it);
            return;
        }
    }
}

str format_mac(const str& bytes) {
    str out;
    for (int i = 0; i < str_length(bytes); i++) {
        if (i) str_append_char(out, ':');
        str_append(out, hex_encode(str_substr(bytes, i, 1), true));
    }
    return out;
}

str detected_devices_json() {
    str out;
    for (const dhcp_device& d : detected_devices.list) {
        if (!str_is_empty(out)) str_append_char(out, ',');
        str ip;
        if (str_length(d.address) == 4)
            ip = str_format("%d.%d.%d.%d", int(str_char_at(d.address, 0)),
                            int(str_char_at(d.address, 1)), int(str_char_at(d.address, 2)),
                            int(str_char_at(d.address, 3)));
        // The vendor comes from scan.xml, which an administrator can replace.
        str_append(out, str_format("{\"vendor\":%j,\"mac\":%j,\"ip\":%j}", d.vendor,
                                   format_mac(d.mac), ip));
    }
    return out;
}

void notify_scan_clients() {
    str frame = websocket_text_frame(str("{\"prov\":\"true\"}"));
    for (auto& [number, c] : connection_table)
        if (c.connection_mode == mode_websocket) send(c, frame);
}
