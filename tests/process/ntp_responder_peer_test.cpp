// ntpdig, a standard SNTP client, takes its time from the responder: it
// drops replies whose originate timestamp is not its own transmit time.
#include <gtest/gtest.h>

#include "net/interfaces.h"
#include "process/ntp_responder.h"
#include "store/settings_registry.h"
#include "tests/process/udp_serving.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_ntp_responder_peer {

TEST(NtpResponderPeer, NtpdigAcceptsTheReply) {
    scratch_dir dir;
    ctrl_load_registry();
    use_ipv4 = true;
    use_ipv6 = false;
    ctrl_write_registry(find_setting(str("ip_ntp_port")), str("0"), false);
    open_ntp_sockets();
    ASSERT_TRUE(udp_is_open(ntp_socket_v4));
    int port = get_udp_port(ntp_socket_v4);
    // ntpdig always asks port 123; its address lookup is pointed at ours.
    std::string command =
        "/usr/bin/python3 -c \"import runpy, socket, sys; lookup = socket.getaddrinfo; "
        "socket.getaddrinfo = lambda h, p, *a: lookup(h, " + std::to_string(port) +
        ", *a); sys.argv = ['ntpdig', '-t', '5', '127.0.0.1']; "
        "runpy.run_path('/usr/bin/ntpdig', run_name='__main__')\"";
    peer_program ntpdig(command);
    str datagram;
    adr_port source;
    ASSERT_TRUE(wait_datagram(ntp_socket_v4, datagram, source));
    handle_ntp_request(datagram, source);
    int status;
    std::string out = ntpdig.finish(status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("127.0.0.1 s2"), std::string::npos) << out;
    close_udp(ntp_socket_v4);
}

}  // namespace process_ntp_responder_peer
}  // namespace
