// Framing of SIP streams: messages split across reads, several in one read,
// leading line ends, CRLF pings, and framing that closes the connection;
// the aliases a peer offers for its connection.
#include "sip/transport/sip_connection.h"
#include "support/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace sip_transport_sip_connection {

const std::string options =
    "OPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=b\r\nContent-Length: 0\r\n\r\n";
const std::string with_body =
    "MESSAGE sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=b\r\nl: 5\r\n\r\nhello";

// Feeds the pieces one after the other; what came out, in order: the
// messages as "M:" + text, pings as "PING", failures as "ERROR".
std::string frame(const std::vector<std::string>& pieces, int max_length = 65536) {
    str buffer;
    std::string out;
    for (const std::string& piece : pieces) {
        str_append(buffer, str(piece.data(), int(piece.size())));
        for (;;) {
            str message;
            int result = take_stream_message(buffer, message, max_length);
            if (result == 0) break;
            if (result < 0) return out + "ERROR";
            out += result == 2 ? "PING|" : "M:" + text_of(message) + "|";
        }
    }
    return out + "rest=" + std::to_string(str_length(buffer));
}

TEST(sip_connection, framing) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"one", {options}, "M:" + options + "|rest=0"},
        {"split", {options.substr(0, 10), options.substr(10, 30), options.substr(40)},
         "M:" + options + "|rest=0"},
        {"two in one read", {options + with_body}, "M:" + options + "|M:" + with_body + "|rest=0"},
        {"body split", {with_body.substr(0, with_body.size() - 2), with_body.substr(with_body.size() - 2)},
         "M:" + with_body + "|rest=0"},
        {"leading line ends", {"\r\n" + options}, "M:" + options + "|rest=0"},
        {"ping", {"\r\n\r\n"}, "PING|rest=0"},
        {"ping in halves", {"\r\n", "\r\n", options}, "PING|M:" + options + "|rest=0"},
        {"ping before message", {"\r\n\r\n" + options}, "PING|M:" + options + "|rest=0"},
        {"pong only", {"\r\n"}, "rest=2"},
        {"no content length on a stream",
         {"OPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP h\r\n\r\n"},
         "M:OPTIONS sip:pbx SIP/2.0\r\nVia: SIP/2.0/TCP h\r\n\r\n|rest=0"},
        {"signed length", {"OPTIONS sip:pbx SIP/2.0\r\nContent-Length: -5\r\n\r\n"}, "ERROR"},
        {"length over the limit", {"OPTIONS sip:pbx SIP/2.0\r\nContent-Length: 70000\r\n\r\n"},
         "ERROR"},
        {"endless head", {std::string(70000, 'a')}, "ERROR"},
        {"incomplete head", {"OPTIONS sip:pbx SIP/2.0\r\nVia: x"}, "rest=31"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame(c.pieces), c.expected) << c.name;
}

}  // namespace sip_transport_sip_connection
}  // namespace

namespace {
namespace sip_transport_sip_connection {

adr_port at(const char* ip, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(ip)), port);
    return a;
}

// An alias names only the peer's own address, one a connection: a later
// offer replaces the earlier, and another address is never taken on.
TEST(sip_connection, aliases_offered_by_the_peer) {
    auto c = std::make_shared<sip_connection>();
    c->peer = at("192.0.2.1", 40000);
    c->key = print_adr_port(c->peer);
    c->transport = 2;
    sip_connections[c->key] = c;
    const struct {
        const char* ip;
        int port;
        const char* found_ip;  // after the offer: the alias found there, "" none
        int found_port;
    } offers[] = {
        {"192.0.2.1", 5060, "192.0.2.1", 5060},
        {"198.51.100.9", 5060, "198.51.100.9", 0},  // another host: not taken
        {"192.0.2.1", 0, "192.0.2.1", 0},           // no port: not taken
        {"192.0.2.1", 5070, "192.0.2.1", 5070},
    };
    for (const auto& o : offers) {
        set_sip_connection_alias(*c, at(o.ip, o.port));
        EXPECT_EQ(find_sip_connection_alias(at(o.found_ip, o.found_port), 2),
                  o.found_port ? c.get() : nullptr)
            << o.ip << ":" << o.port;
    }
    EXPECT_EQ(find_sip_connection_alias(at("192.0.2.1", 5060), 2), nullptr);  // replaced
    EXPECT_EQ(find_sip_connection_alias(at("192.0.2.1", 5070), 3), nullptr);  // other transport
    sip_connections.erase(c->key);
}

}  // namespace sip_transport_sip_connection
}  // namespace
