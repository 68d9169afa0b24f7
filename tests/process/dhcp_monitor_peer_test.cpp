// A DHCP request built by python3 reaches the detector, listening on a
// port of its own in place of 67.
#include <gtest/gtest.h>

#include "base/files.h"
#include "process/dhcp_monitor.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/process/udp_serving.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_dhcp_monitor_peer {

const char* sender =
    "import socket, struct, sys\n"
    "mac = bytes.fromhex('0004f2a1b2c3')\n"
    "packet = struct.pack('!BBBBIHH4s4s4s4s16s64s128s4s', 1, 1, 6, 0, 0x1234, 0, 0x8000,\n"
    "    bytes(4), bytes(4), bytes(4), bytes(4), mac + bytes(10), bytes(64), bytes(128),\n"
    "    bytes([99, 130, 83, 99]))\n"
    "packet += bytes([53, 1, 3, 50, 4, 10, 1, 2, 3, 51, 4, 0, 0, 14, 16, 255])\n"
    "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
    "s.sendto(packet, ('127.0.0.1', int(sys.argv[1])))\n";

TEST(DhcpMonitorPeer, RequestFromPythonIsDetected) {
    scratch_dir dir;
    ctrl_load_registry();
    write_whole("scan.xml", "<scan-settings><scan mac=\"0004F2\">Polycom</scan></scan-settings>");
    // The lookup reads from the current directory, so the scan.xml written above supplies the rule
    // that turns the prefix 0004F2 into Polycom.
    web_file_lookup = [](const str& name, str&, int, int) { return read_file(name, true); };
    // Port 0 lets the system choose a free port; the probe must be closed before the monitor can
    // bind the same number.
    UDP probe;
    ASSERT_TRUE(open_udp(probe, 0, str_empty, false));
    int port = get_udp_port(probe);
    close_udp(probe);
    open_dhcp_monitor_on(port);
    ASSERT_TRUE(udp_is_open(dhcp_socket));
    write_whole("send.py", sender);
    peer_program python("python3 send.py " + std::to_string(port));
    str datagram;
    adr_port source;
    // A loaded machine may take seconds to start python3.
    ASSERT_TRUE(wait_datagram(dhcp_socket, datagram, source, 30000));
    handle_dhcp_packet(datagram);
    int status;
    EXPECT_EQ(python.finish(status), "");
    ASSERT_EQ(detected_devices.list.size(), 1u);
    EXPECT_EQ(text_of(format_mac(detected_devices.list.front().mac)), "00:04:F2:A1:B2:C3");
    // The entry holds the address as four raw bytes in network order; the dotted form appears in
    // the JSON below.
    EXPECT_EQ(text_of(detected_devices.list.front().address), "\x0a\x01\x02\x03");
    EXPECT_EQ(text_of(detected_devices.list.front().vendor), "Polycom");
    // As the push page's list shows it.
    EXPECT_EQ(text_of(detected_devices_json()),
              "{\"vendor\":\"Polycom\",\"mac\":\"00:04:F2:A1:B2:C3\",\"ip\":\"10.1.2.3\"}");
    // The list, the socket and the lookup are globals that outlive this test, so they are put back
    // for the tests that follow.
    detected_devices.list.clear();
    detected_devices.last.clear();
    close_udp(dhcp_socket);
    web_file_lookup = nullptr;
}

}  // namespace process_dhcp_monitor_peer
}  // namespace
