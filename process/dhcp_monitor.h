// Phone detection by DHCP: the listener reads the DHCP requests that phones
// broadcast, recognises their makers by the leading bytes of the hardware
// address (rules of "scan.xml") and keeps the list of detected devices. It
// never answers.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "base/str.h"
#include "base/timer.h"
#include "net/udp.h"

struct scan_entry {
    str prefix;  // raw bytes of the hardware address
    str vendor;
};

struct dhcp_device {
    str mac;      // raw bytes, as many as the request's hardware-address length
    str address;  // raw bytes: option 50, else the client address
    str vendor;
    timeout expiry;
};

struct detected_device_list {
    std::list<dhcp_device> list;                   // in order of detection
    std::map<str, dhcp_device, str_less_fn> last;  // by hardware address
};

extern std::vector<scan_entry> scan_rules;
extern detected_device_list detected_devices;
extern UDP dhcp_socket;

// The fields of a BOOTP/DHCP request that the detector uses.
struct dhcp_request {
    int op = 0;
    int hardware_type = 0;
    str mac;
    str client_address;  // bytes 12 to 15
    int message_type = 0;
    str requested_address;  // option 50, empty when absent
    bool has_lease = false;
    int32_t lease_time = 0;  // option 51
};

// Reads a datagram in the BOOTP layout: 240 bytes at least, the magic
// cookie, a hardware-address length of at most 16 and options that end
// inside the datagram (RFC 2132). False for a malformed datagram.
bool read_dhcp_request(const str& datagram, dhcp_request& out);

// Opens the listener on port 67 when ip_dhcp_monitor is above 0; called once
// by run_server. open_dhcp_monitor_on takes the port (67 in service).
void open_dhcp_monitor();
void open_dhcp_monitor_on(int port);
void read_scan_xml();
// Rules from the text of a "scan.xml" file.
void parse_scan_xml(const str& text, std::vector<scan_entry>& rules);
// One datagram read from dhcp_socket. Caller holds ctrl_run_mutex.
void handle_dhcp_packet(const str& datagram);
// Timer callback: the device leaves the map and its newest list entry.
void forget_dhcp_device(const str& mac);
// Hardware address as upper-case hex pairs joined by ":".
str format_mac(const str& bytes);
// The detected devices in order, each {"vendor":%j,"mac":%j,"ip":%j}, joined
// by ",".
str detected_devices_json();
// {"prov":"true"} to every websocket connection.
void notify_scan_clients();
