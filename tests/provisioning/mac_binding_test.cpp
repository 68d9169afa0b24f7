// Binding MACs to accounts: the provisioning window of a known MAC and who
// may push it, and the marks that hand extensions to unknown devices only
// once they proved themselves.
#include "provisioning/mac_binding.h"

#include <gtest/gtest.h>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "net/ip_address.h"
#include "provisioning/prov_hooks.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace provisioning_mac_binding {

std::string s(const str& t) {
    return std::string(str_data(t), static_cast<size_t>(str_length(t)));
}

adr_port address(const char* text) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(text)), 5060);
    return a;
}

str seen_mac, seen_address;
bool dhcp_saw(const str& mac, const str& ip) {
    return str_equals(mac, seen_mac) && str_equals(ip, seen_address);
}

struct MacBinding : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    int other_domain = make_domain("other.com");
    int ext40 = make_account(domain, "40", "extensions");
    int ext41 = make_account(domain, "41", "extensions");
    int ext50 = make_account(other_domain, "50", "extensions");
    time_ns now = time_ns_from_seconds(100000);

    MacBinding() {
        prov_hooks.dhcp_saw_device = dhcp_saw;
        seen_mac = str();
        seen_address = str();
    }
    ~MacBinding() override { prov_hooks = {}; }

    void known(int account, const char* mac) { set_account_setting(account, str("mac"), str(mac)); }
    void open_window(int account, int seconds) {
        set_account_setting(account, str("pnp_open"), time_ns_to_hex(now + time_ns_from_seconds(seconds)));
    }
    std::vector<int> bind(const char* mac, const char* from, time_ns at, bool authenticated = false) {
        return bind_mac_at(domain, str(mac), address(from), false, authenticated, 0, at);
    }
};

TEST_F(MacBinding, WindowsOfKnownMacs) {
    known(ext41, "0004F2AABBCC");
    known(ext40, "0004F2AABBCC");
    EXPECT_TRUE(bind("0004F2AABBCC", "192.0.2.7", now).empty());  // never opened
    // The session stands in for the window.
    EXPECT_EQ(bind_mac_at(domain, str("0004F2AABBCC"), address("192.0.2.7"), true, false, 0, now),
              (std::vector<int>{ext40, ext41}));

    open_window(ext40, 60);
    EXPECT_EQ(bind("0004F2AABBCC", "192.0.2.7", now), std::vector<int>{ext40});
    // Each fetch pushes the window 300 s on from then...
    time_ns later = now + time_ns_from_seconds(250);
    EXPECT_EQ(bind("0004F2AABBCC", "192.0.2.7", later), std::vector<int>{ext40});
    // ...but only for the address of its first fetch.
    EXPECT_TRUE(bind("0004F2AABBCC", "192.0.2.99", later).empty());
    EXPECT_EQ(bind("0004F2AABBCC", "192.0.2.7", later + time_ns_from_seconds(299)),
              std::vector<int>{ext40});
    // Past its end the window is closed.
    EXPECT_TRUE(bind("0004F2AABBCC", "192.0.2.7", later + time_ns_from_seconds(900)).empty());

    // Another domain's accounts are left alone when the caller asks so.
    known(ext50, "0004F2000050");
    open_window(ext50, 60);
    EXPECT_TRUE(bind_mac_at(domain, str("0004F2000050"), address("192.0.2.7"), false, true, domain, now)
                    .empty());
    EXPECT_EQ(bind("0004F2000050", "192.0.2.8", now), std::vector<int>{ext50});
}

TEST_F(MacBinding, MarksNeedAProvenDevice) {
    set_account_setting(ext41, str("mac"), str("*"));
    set_account_setting(ext40, str("mac"), str("*"));
    // Neither a DHCP sighting nor a login: nothing is bound.
    EXPECT_TRUE(bind("0004F2000001", "192.0.2.7", now).empty());
    // Seen by the DHCP listener at another address: still nothing.
    seen_mac = str("0004F2000001");
    seen_address = parse_ip_adr(str("192.0.2.8"));
    EXPECT_TRUE(bind("0004F2000001", "192.0.2.7", now).empty());
    // Seen here: the first marked extension by user name, for good.
    seen_address = parse_ip_adr(str("192.0.2.7"));
    EXPECT_EQ(bind("0004F2000001", "192.0.2.7", now), std::vector<int>{ext40});
    EXPECT_EQ(s(get_account_setting(ext40, str("mac"))), "0004F2000001");
    EXPECT_NE(find_row(macs, str("adr"), str("0004F2000001")), 0);
    // A login proves the device too; a name that is no MAC never binds.
    EXPECT_TRUE(bind("not-a-mac-00", "192.0.2.7", now, true).empty());
    EXPECT_EQ(bind("0004F2000002", "192.0.2.9", now, true), std::vector<int>{ext41});
    EXPECT_TRUE(bind("0004F2000003", "192.0.2.9", now, true).empty());

    // "?" lends only an extension that is registered, and stores nothing.
    set_account_setting(ext41, str("mac"), str("?"));
    EXPECT_TRUE(bind("0004F2000004", "192.0.2.9", now, true).empty());
    EXPECT_EQ(find_row(macs, str("adr"), str("0004F2000004")), 0);
}

}  // namespace provisioning_mac_binding
}  // namespace
