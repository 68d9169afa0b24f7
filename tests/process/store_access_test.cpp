// What the network layer takes from the settings at each configuration load:
// the explicit routing list, the blocking thresholds of failed
// authentications and the limit of queued HTTP client requests.
#include "process/store_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../store/scratch_dir.h"
#include "base/log.h"
#include "base/mutex.h"
#include "calls/button_watches.h"
#include "link/server_dispatch.h"
#include "link/srv_registry.h"
#include "media/codec_registry.h"
#include "net/run_locks.h"
#include "net/black_white.h"
#include "net/interfaces.h"
#include "net/web_client.h"
#include "process/startup.h"
#include "store/settings_registry.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/link/posted_messages.h"

namespace {
namespace process_store_access {

std::vector<bool> reports;
void on_report(const str&, bool blocked, const str&, const str&) {
    reports.push_back(blocked);
}

// Failures of one full attempt each from one source, 10 ms apart; the
// number of the failure that blocked it, 0 when none did.
int failures_until_blocked(const char* address, int failures) {
    reports.clear();
    adr_port source;
    adr_port_init(source, parse_ip_adr(str(address)), 5060);
    time_ns now = time_ns_now();
    for (int i = 1; i <= failures; i++) {
        authentication_result(now + time_ns_from_ms(10 * i), source, 16, 1, str("test"));
        if (!reports.empty() && reports.back()) return i;
    }
    return 0;
}

// The block lists, failure records and routing list are process-wide: the
// test leaves none of its entries behind.
class store_access : public testing::Test {
  protected:
    void TearDown() override {
        // A success far in the future lets every failure record expire.
        adr_port other;
        adr_port_init(other, parse_ip_adr(str("192.0.2.1")), 5060);
        authentication_result(time_ns_now() + time_ns_from_seconds(1000000), other, 0, 1,
                              str_empty);
        for (const char* address : {"198.51.100.1", "198.51.100.2"}) {
            adr_port blocked;
            adr_port_init(blocked, parse_ip_adr(str(address)), 0);
            bw_sub_source(blocked, 0);
        }
        bw_set_thresholds(10, 1000);
        bw_report = nullptr;
        update_ip_routing_list(str_empty);
    }
};

TEST_F(store_access, network_settings_follow_the_settings_file) {
    scratch_dir dir;
    bw_report = on_report;
    write_whole("pbx.xml",
                "<?xml version=\"1.0\"?><pbx-config><blacklist_attempts>3</blacklist_attempts>"
                "<blacklist_period>60000</blacklist_period><max_web_requests>7</max_web_requests>"
                "<ip_routing_list>192.168.0.0/255.255.0.0/192.168.1.10</ip_routing_list>"
                "</pbx-config>");
    ctrl_load_registry();
    apply_network_settings();
    EXPECT_EQ(max_web_requests, 7);
    EXPECT_EQ(text_of(print_ip_adr(get_ip_adr(parse_ip_adr(str("192.168.7.7"))), false)),
              "192.168.1.10");
    EXPECT_EQ(failures_until_blocked("198.51.100.1", 10), 3);

    // A file without them: the defaults (10 attempts, 500 requests, no list).
    write_whole("pbx.xml", "<?xml version=\"1.0\"?><pbx-config/>");
    ctrl_load_registry();
    apply_network_settings();
    EXPECT_EQ(max_web_requests, 500);
    EXPECT_NE(text_of(print_ip_adr(get_ip_adr(parse_ip_adr(str("192.168.7.7"))), false)),
              "192.168.1.10");
    EXPECT_EQ(failures_until_blocked("198.51.100.2", 12), 10);
    bw_report = nullptr;
}

// Once start-up has connected the layers, a change of a setting reaches its
// owner below the registry, every write is forwarded to the server half, and
// a restore's emptying of the tables reaches call control.
TEST_F(store_access, connected_layers_follow_changes_and_restores) {
    scratch_dir dir;
    ctrl_load_registry();
    connect_layers();
    posted_messages posted;
    int ldap_before = get_log_level(LOG_LDAP), lync_before = get_log_level(LOG_LYNC);
    int requests_before = max_web_requests;
    ctrl_write_registry(find_setting(str("log_event_ldap")), str("7"), false);
    EXPECT_EQ(get_log_level(LOG_LDAP), 7);
    EXPECT_EQ(get_log_level(LOG_LYNC), lync_before);
    ctrl_write_registry(find_setting(str("max_web_requests")), str("7"), false);
    EXPECT_EQ(max_web_requests, 7);
    std::vector<std::pair<str, str>> settings = posted.settings();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(text_of(settings[0].first), "log_event_ldap");
    EXPECT_EQ(text_of(settings[0].second), "7");

    button_watches[str("blf")][1][2].insert(3);
    clear_all_tables();
    EXPECT_TRUE(button_watches.empty());

    // The server half's codec order follows its copy of codec_preference.
    init_codecs();
    mutex_lock(srv_run_mutex, "test", 1);
    srv_dispatch_soap(str("<Envelope><Body><Setting><Name>codec_preference</Name>"
                          "<Value>8 0</Value></Setting></Body></Envelope>"));
    ASSERT_NE(setting_reactions.read_codec_preference, nullptr);
    setting_reactions.read_codec_preference();
    ASSERT_GE(default_codec_list.ids.size(), 2u);
    EXPECT_EQ(default_codec_list.ids[0], codec_pcma);
    EXPECT_EQ(default_codec_list.ids[1], codec_pcmu);
    srv_dispatch_soap(str("<Envelope><Body><Setting><Name>codec_preference</Name>"
                          "<Value></Value></Setting></Body></Envelope>"));
    mutex_unlock(srv_run_mutex, "test", 1);

    setting_reactions.read_codec_preference = nullptr;
    setting_poster = nullptr;
    tables_cleared_hook = nullptr;
    set_log_level(LOG_LDAP, str_from_int(ldap_before));
    max_web_requests = requests_before;
    ctrl_load_registry();
}

}  // namespace process_store_access
}  // namespace
