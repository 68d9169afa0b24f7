// The NTP responder: the reply's fields, the requests it drops, and the
// sockets it opens from ip_ntp_port.
#include "process/ntp_responder.h"

#include <gtest/gtest.h>

#include "net/interfaces.h"
#include "store/settings_registry.h"
#include "support/hex.h"
#include "tests/process/udp_serving.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_ntp_responder {

uint32_t u32(const str& s, int at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = (v << 8) | str_char_at(s, at + i);
    return v;
}

str client_request(unsigned char first_byte) {
    str request = str_repeat('\0', 48);
    str_set_char_at(request, 0, first_byte);
    for (int i = 40; i < 48; i++)
        str_set_char_at(request, i, (unsigned char)(0xA0 + i));
    return request;
}

TEST(NtpResponder, ReplyFields) {
    str request = client_request(0x23);
    time_ms now = time_ms(1700000000) * 1000 + 500;
    str reply = build_ntp_reply(request, now, str("IPv6"));
    ASSERT_EQ(str_length(reply), 48);
    EXPECT_EQ(str_char_at(reply, 0), 0x1C);
    EXPECT_EQ(str_char_at(reply, 1), 2);
    EXPECT_EQ(str_char_at(reply, 3), 0xEE);
    EXPECT_EQ(text_of(str_substr(reply, 12, 4)), "IPv6");
    EXPECT_EQ(u32(reply, 16), 0u);
    // The originate timestamp is the request's transmit timestamp.
    EXPECT_EQ(str_substr(reply, 24, 8), str_substr(request, 40, 8));
    EXPECT_EQ(u32(reply, 32), 1700000000u + 2208988800u);
    EXPECT_EQ(u32(reply, 36), 2147483500u);
    EXPECT_EQ(str_substr(reply, 32, 8), str_substr(reply, 40, 8));
}

TEST(NtpResponder, AnswersClientsOnlyAndDropsWithALogLine) {
    scratch_dir dir;
    ctrl_load_registry();
    start_log_capture();
    use_ipv4 = true;
    use_ipv6 = false;
    ctrl_write_registry(find_setting(str("ip_ntp_port")), str("0"), false);
    open_ntp_sockets();
    ASSERT_TRUE(udp_is_open(ntp_socket_v4));
    UDP client;
    ASSERT_TRUE(open_udp(client, 0, str_bytes(127, 0, 0, 1), true));
    adr_port server;
    adr_port_init(server, str_bytes(127, 0, 0, 1), get_udp_port(ntp_socket_v4));
    set_destination(client, server);

    struct {
        str request;
        bool answered;
    } cases[] = {
        {str_left(client_request(0x1B), 47), false},
        {client_request(0x19), false},  // mode 1, symmetric active
        {client_request(0x1B), true},
        {client_request(0x23), true},
    };
    for (auto& c : cases) {
        send_udp(client, c.request);
        str datagram;
        adr_port source;
        ASSERT_TRUE(wait_datagram(ntp_socket_v4, datagram, source));
        handle_ntp_request(datagram, source);
        str reply;
        adr_port from;
        EXPECT_EQ(wait_datagram(client, reply, from, c.answered ? 5000 : 50), c.answered);
        if (c.answered) {
            EXPECT_EQ(text_of(str_substr(reply, 12, 4)), std::string("\x7f\0\0\1", 4));
            EXPECT_EQ(str_substr(reply, 24, 8), str_substr(c.request, 40, 8));
        }
    }
    EXPECT_NE(captured_log().find("NTP: Dropped a datagram of 47 bytes"), std::string::npos);
    close_udp(ntp_socket_v4);
}

TEST(NtpResponder, EmptyPortOpensNothing) {
    scratch_dir dir;
    ctrl_load_registry();
    for (const char* value : {"", "x", "12a"}) {
        ctrl_write_registry(find_setting(str("ip_ntp_port")), str(value), false);
        open_ntp_sockets();
        EXPECT_FALSE(udp_is_open(ntp_socket_v4)) << value;
        EXPECT_FALSE(udp_is_open(ntp_socket_v6)) << value;
    }
}

}  // namespace process_ntp_responder
}  // namespace
