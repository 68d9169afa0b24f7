// The daemon's websockets against python3-websocket and python3-websockets:
// the framing table over HTTP and HTTPS, its server frames as tshark reads
// them off the wire, the strict handshake, chat and get-calls, keep-alive
// with a short web_timeout.
#include <gtest/gtest.h>

#include <string>

#include "tests/web/rest/rest_daemon.h"

namespace {
namespace web_actions_websocket_peer {

std::string run(const rest_test::rest_daemon& d, const char* check) {
    return d.check(check, "", "../actions/websocket_peer.py");
}

TEST(websocket_peer, frames_commands_and_handshake) {
    rest_test::rest_daemon d;
    ASSERT_TRUE(d.ready);
    for (const char* check : {"framing", "framing-tls", "strict", "chat"})
        EXPECT_EQ(run(d, check), "ok") << check;
}

TEST(websocket_peer, server_frames_on_the_wire) {
    rest_test::rest_daemon d;
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(run(d, "capture"), "ok");
}

TEST(websocket_peer, keep_alive_follows_web_timeout) {
    rest_test::rest_daemon d("<web_timeout>4</web_timeout>");
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(run(d, "keep-alive"), "ok");
}

}  // namespace web_actions_websocket_peer
}  // namespace
