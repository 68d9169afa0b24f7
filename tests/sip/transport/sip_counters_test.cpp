// The trace watch list: hosts compared without ports, IPv6 in brackets; the
// trace settings by method, the same for sent and received messages.
#include "sip/transport/sip_counters.h"

#include <gtest/gtest.h>

#include "tests/sip/transport/server_settings.h"

namespace {
namespace sip_transport_sip_counters {

TEST(sip_counters, watch_list) {
    server_settings settings;
    EXPECT_FALSE(log_sip_watchlist(str("udp:192.0.2.1:5060"))) << "empty list";
    settings.set("log_sip_watchlist", "192.0.2.1 198.51.100.2:5080 [2001:db8::5]:5061");
    const struct {
        const char* peer;
        bool watched;
    } cases[] = {{"udp:192.0.2.1:5060", true},     {"tcp:198.51.100.2:40000", true},
                 {"tls:[2001:db8::5]:5061", true}, {"udp:192.0.2.10:5060", false},
                 {"udp:[2001:db8::6]:5060", false}};
    for (const auto& c : cases)
        EXPECT_EQ(log_sip_watchlist(str(c.peer)), c.watched) << c.peer;
}

TEST(sip_counters, trace_wanted_by_method_or_watch_list) {
    server_settings settings;
    settings.set("log_sip_subnot", "true");
    settings.set("log_sip_watchlist", "192.0.2.7");
    const struct {
        const char* method;
        const char* peer;
        bool wanted;
    } cases[] = {
        {"NOTIFY", "udp:192.0.2.1:5060", true},    {"SUBSCRIBE", "udp:192.0.2.1:5060", true},
        {"REGISTER", "udp:192.0.2.1:5060", false}, {"INVITE", "udp:192.0.2.1:5060", false},
        {"", "udp:192.0.2.1:5060", false},         {"INVITE", "tcp:192.0.2.7:5070", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sip_trace_wanted(str(c.method), str(c.peer)), c.wanted)
            << c.method << " " << c.peer;
    settings.set("log_sip_other", "TRUE");
    EXPECT_TRUE(sip_trace_wanted(str("INVITE"), str("udp:192.0.2.1:5060")));

    // Whether any peer may be traced: only then is a packet's peer written.
    EXPECT_TRUE(sip_trace_possible(str("REGISTER"))) << "the watch list names a peer";
    settings.set("log_sip_watchlist", "");
    EXPECT_FALSE(sip_trace_possible(str("REGISTER")));
    EXPECT_TRUE(sip_trace_possible(str("NOTIFY")));
    EXPECT_TRUE(sip_trace_possible(str("INVITE")));
    settings.set("log_sip_other", "false");
    EXPECT_FALSE(sip_trace_possible(str("INVITE")));
    EXPECT_FALSE(sip_trace_wanted(str("INVITE"), str("tcp:192.0.2.7:5070")));
}

}  // namespace sip_transport_sip_counters
}  // namespace
