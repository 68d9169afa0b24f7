// Phone detection by DHCP: the BOOTP reader, the rule file, and what a
// sequence of requests records, forgets and announces.
#include "process/dhcp_monitor.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_dhcp_monitor {

struct request_options {
    int op = 1;
    int hardware_type = 1;
    // The length is passed because the MAC begins with a zero byte, at which a plain C string
    // would end.
    std::string mac = std::string("\x00\x04\xf2\x11\x22\x33", 6);
    std::string client = std::string(4, '\0');
    int message_type = 3;
    std::string requested = "\xc0\xa8\x01\x17";
    int lease = -2;  // -2: no lease option
};

str datagram(const request_options& o) {
    // 236 bytes of fixed BOOTP header and the four-byte cookie; the options start at offset 240.
    std::string d(240, '\0');
    d[0] = char(o.op);
    d[1] = char(o.hardware_type);
    d[2] = char(o.mac.size());
    // Offset 12 is the address the client already uses, offset 28 the start of its 16-byte
    // hardware address field.
    d.replace(12, 4, o.client);
    d.replace(28, o.mac.size(), o.mac);
    d.replace(236, 4, "\x63\x82\x53\x63");
    if (o.message_type) d += std::string("\x35\x01") + char(o.message_type);
    d += std::string("\x00", 1);  // a pad byte
    if (!o.requested.empty()) d += std::string("\x32\x04") + o.requested;
    // The lease is sent high byte first: 3600 is 0x0E10 and goes out as 00 00 0E 10, while -1
    // becomes four 0xFF bytes, which DHCP reads as an infinite lease.
    if (o.lease != -2) {
        uint32_t l = uint32_t(o.lease);
        d += std::string("\x33\x04") + char(l >> 24) + char(l >> 16) + char(l >> 8) + char(l);
    }
    d += "\xff";
    return str(d.data(), int(d.size()));
}

struct DhcpMonitor : ::testing::Test {
    void SetUp() override {
        start_log_capture();
        detected_devices.list.clear();
        detected_devices.last.clear();
        // Of the four elements just the first yields a rule. The others have a prefix that is not
        // hex, another element name, and an empty prefix, which would otherwise fit any MAC.
        parse_scan_xml(str("<?xml version=\"1.0\"?><scan-settings><scan mac=\"0004f2\">Polycom</scan>"
                           "<SCAN mac=\"00xx\">Broken</SCAN><other mac=\"00\">x</other>"
                           "<scan mac=\"\">Empty</scan></scan-settings>"),
                       scan_rules);
    }
    void TearDown() override {
        detected_devices.list.clear();
        detected_devices.last.clear();
        scan_rules.clear();
    }
};

TEST_F(DhcpMonitor, RulesSkipBadPrefixes) {
    ASSERT_EQ(scan_rules.size(), 1u);
    EXPECT_EQ(text_of(hex_encode(scan_rules[0].prefix, false)), "0004f2");
    EXPECT_EQ(text_of(scan_rules[0].vendor), "Polycom");
    // format_mac goes by the length it is given, so four bytes make four pairs.
    EXPECT_EQ(text_of(format_mac(str("\x00\x04\xf2\xab", 4))), "00:04:F2:AB");
}

TEST_F(DhcpMonitor, ReaderRefusesMalformedDatagrams) {
    request_options o;
    str good = datagram(o);
    dhcp_request r;
    ASSERT_TRUE(read_dhcp_request(good, r));
    EXPECT_EQ(r.message_type, 3);
    EXPECT_EQ(str_length(r.mac), 6);
    // Four ways to be malformed: one byte short of header and cookie, a hardware address length of
    // 17 for a 16-byte field, a wrong first cookie byte, and an option that claims four bytes when
    // one is left. The cut falls at 243 because the message type option takes the three bytes
    // after 240.
    str long_mac = good;
    str_set_char_at(long_mac, 2, 17);
    str bad_cookie = good;
    str_set_char_at(bad_cookie, 236, 0);
    str cut_option = str_left(good, 243) + str("\x32\x04\xc0", 3);
    for (const str& d : {str_left(good, 239), long_mac, bad_cookie, cut_option})
        EXPECT_FALSE(read_dhcp_request(d, r));
    handle_dhcp_packet(str_left(good, 100));
    EXPECT_NE(captured_log().find("DHCP: Dropped a datagram of 100 bytes"), std::string::npos);
}

TEST_F(DhcpMonitor, RequestsRecordDevicesOnce) {
    // A discover (type 1) names no address the phone has settled on, so it leaves no entry even
    // though its MAC matches the rule.
    request_options discover;
    discover.message_type = 1;
    handle_dhcp_packet(datagram(discover));
    EXPECT_TRUE(detected_devices.list.empty());

    // The prefix 000B82 has no rule, so a well-formed request from it is passed over.
    request_options other_vendor;
    other_vendor.mac = std::string("\x00\x0b\x82\x01\x02\x03", 6);
    handle_dhcp_packet(datagram(other_vendor));
    EXPECT_TRUE(detected_devices.list.empty());

    request_options request;
    // A phone repeats its request when it renews; the same MAC with the same address must not be
    // listed twice.
    handle_dhcp_packet(datagram(request));
    handle_dhcp_packet(datagram(request));
    ASSERT_EQ(detected_devices.list.size(), 1u);
    EXPECT_EQ(text_of(detected_devices.list.front().address), "\xc0\xa8\x01\x17");
    EXPECT_NE(captured_log().find("Device 00:04:F2:11:22:33 from Polycom is on address 192.168.1.23"),
              std::string::npos);

    request_options moved;
    moved.requested = "";
    moved.client = std::string("\x0a\x00\x00\x05", 4);
    handle_dhcp_packet(datagram(moved));
    ASSERT_EQ(detected_devices.list.size(), 2u);
    EXPECT_EQ(text_of(detected_devices.last.begin()->second.address), std::string("\x0a\x00\x00\x05", 4));

    request_options unknown_address;
    unknown_address.mac = std::string("\x00\x04\xf2\x99\x99\x99", 6);
    unknown_address.requested = "";
    handle_dhcp_packet(datagram(unknown_address));
    EXPECT_EQ(detected_devices.list.size(), 2u);
}

TEST_F(DhcpMonitor, LeasedDevicesAreForgottenAfterAMinute) {
    request_options leased;
    leased.lease = 3600;
    handle_dhcp_packet(datagram(leased));
    ASSERT_EQ(detected_devices.list.size(), 1u);
    EXPECT_TRUE(timeout_is_armed(detected_devices.list.front().expiry));
    // The timer runs for 60 seconds although the lease is 3600: the entry's life does not follow
    // the length of the lease.
    EXPECT_NEAR(double(timeout_remaining_seconds(detected_devices.list.front().expiry)), 60.0, 1.0);
    // Called directly to spare the test the minute's wait. It must clear the map as well as the
    // list.
    forget_dhcp_device(str(leased.mac.data(), 6));
    EXPECT_TRUE(detected_devices.list.empty());
    EXPECT_TRUE(detected_devices.last.empty());

    request_options infinite;
    infinite.lease = -1;
    handle_dhcp_packet(datagram(infinite));
    ASSERT_EQ(detected_devices.list.size(), 1u);
    // An infinite lease arms no timer, so the entry stays until something else removes it.
    EXPECT_FALSE(timeout_is_armed(detected_devices.list.front().expiry));
}

}  // namespace process_dhcp_monitor
}  // namespace

namespace {
namespace process_dhcp_monitor {

// The push page's list: the vendor comes from a scan.xml an administrator
// may have replaced, so it is JSON-escaped like the MAC and the address.
TEST_F(DhcpMonitor, DetectedDevicesListAsEscapedJson) {
    // An empty list gives an empty string, not brackets: the caller supplies the array around the
    // entries.
    EXPECT_EQ(text_of(detected_devices_json()), "");
    // The fixture's Polycom rule has the same prefix and must go, or it could answer first.
    scan_rules.clear();
    parse_scan_xml(str("<scan-settings><scan mac=\"0004f2\">Poly&quot;com\\</scan></scan-settings>"),
                   scan_rules);
    handle_dhcp_packet(datagram(request_options()));
    request_options second;
    second.mac = std::string("\x00\x04\xf2\x44\x55\x66", 6);
    second.requested = "\x0a\x01\x02\x03";
    handle_dhcp_packet(datagram(second));
    // The XML reader turns &quot; into a quote, and the JSON writer then puts a backslash before
    // that quote and doubles the backslash after "com". Entries stand in order of arrival.
    EXPECT_EQ(text_of(detected_devices_json()),
              "{\"vendor\":\"Poly\\\"com\\\\\",\"mac\":\"00:04:F2:11:22:33\",\"ip\":\"192.168.1.23\"},"
              "{\"vendor\":\"Poly\\\"com\\\\\",\"mac\":\"00:04:F2:44:55:66\",\"ip\":\"10.1.2.3\"}");
}

}  // namespace process_dhcp_monitor
}  // namespace
