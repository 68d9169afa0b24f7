// The server half's copy of the settings: stored by name in any letter case,
// and the reactions after "finished" only to a changed value.
#include "link/srv_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/format.h"

#include "link/server_dispatch.h"

namespace {
namespace link_srv_registry {

// Setting elements go through srv_dispatch_soap into the registry, and the tests read the values
// back by looking up the name's index and then reading that index. Stored values outlast a single
// dispatch, so a later setting of the same name, in whatever letter case, replaces the earlier
// one. The two counters are raised by reaction hooks that only the last test installs, and show
// which settings set off a reaction and when.
int port_reactions = 0;
int replacement_reactions = 0;

void count_ports() {
    port_reactions++;
}
void count_replacement() {
    replacement_reactions++;
}

// The value is put into the XML as it stands, so a caller has to escape it.
void setting(const char* name, const char* value) {
    srv_dispatch_soap(str_format(
        "<Envelope><Body><sns:Setting><Name>%S</Name><Value>%S</Value></sns:Setting></Body>"
        "</Envelope>",
        name, value));
}

// An unknown name has index -1, which reads as empty, so a misspelled name looks like an empty
// setting.
std::string value_of(const char* name) {
    str v = srv_read_registry(srv_setting_index(name));
    return std::string(str_data(v), size_t(str_length(v)));
}

TEST(srv_registry, reads_outside_the_registry_are_empty) {
    for (int index : {-1, 275, 100000})
        EXPECT_TRUE(str_is_empty(srv_read_registry(index))) << index;
    EXPECT_EQ(srv_setting_index("no_such_setting"), -1);
    EXPECT_EQ(srv_setting_index("IP_SIP_UDP_PORT"), srv_setting_index("ip_sip_udp_port"));
}

TEST(srv_registry, values_are_unescaped_and_stored_by_any_case) {
    setting("LOG_SIP_WATCHLIST", "a&amp;b &lt;c&gt;");
    EXPECT_EQ(value_of("log_sip_watchlist"), "a&b <c>");
    setting("unknown_setting_name", "x");
    // An empty value must overwrite the earlier text, not be skipped as if no value had come.
    setting("log_sip_watchlist", "");
    EXPECT_EQ(value_of("log_sip_watchlist"), "");
}

// "finished" is never cleared, so the order is checked in a child process.
TEST(srv_registry, reactions_follow_finished_and_changes) {
    // The child reports through its exit code, 0 only if all four checks held. The port counter
    // stays 0 before "finished", becomes 1 with it, stays 1 when 5070 is sent again and becomes 2
    // with the TLS port, which shares the UDP port's reaction.
    EXPECT_EXIT(
        {
            setting_reactions.open_sip_ports = count_ports;
            setting_reactions.ip_replacement_changed = count_replacement;
            setting("ip_sip_udp_port", "5070");
            bool before = port_reactions == 0 && value_of("ip_sip_udp_port") == "5070" &&
                          !srv_registry_is_complete();
            setting("finished", "true");
            bool at_finish = port_reactions == 1 && srv_registry_is_complete();
            setting("ip_sip_udp_port", "5070");
            bool same = port_reactions == 1;
            setting("ip_sip_tls_port", "5071");
            setting("ip_replacement_list", "1.2.3.4/x");
            bool changed = port_reactions == 2 && replacement_reactions == 1;
            std::exit(before && at_finish && same && changed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace link_srv_registry
}  // namespace
