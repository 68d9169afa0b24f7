// Black and white lists by prefix and by exact endpoint, and the blocking
// of sources after failed authentications.
#include "net/black_white.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace net_black_white {

adr_port ep(const char* address, int port) {
    adr_port a;
    adr_port_init(a, parse_ip_adr(str(address)), port);
    return a;
}

struct report {
    std::string address;
    bool blocked;
    std::string kind;
};
std::vector<report> reports;

void record_report(const str& address, bool blocked, const str& kind, const str&) {
    reports.push_back({std::string(str_data(address), size_t(str_length(address))), blocked,
                       std::string(str_data(kind), size_t(str_length(kind)))});
}

// The lists, failure records and thresholds are process-wide: each test
// leaves them as it found them.
class BlackWhite : public testing::Test {
  protected:
    void TearDown() override {
        // A success far in the future lets every failure record expire.
        authentication_result(time_ns_from_seconds(1000000), ep("192.0.2.1", 1), 0, 1, str_empty);
        EXPECT_EQ(bw_failure_count(), 0);
        EXPECT_EQ(bw_history_count(), 0);
        // The entries the tests leave: blocked sources and what the checks
        // of removal keep.
        for (const char* exact : {"198.51.100.1", "198.51.100.2"})
            bw_sub_source(ep(exact, 0), 0);
        bw_sub_source(ep("10.1.2.3", 5060), 0);
        bw_sub_source(ep("198.51.100.5", 5060), 0);
        bw_sub_source(ep("172.16.5.0", 0), 24);
        bw_sub_source(ep("172.16.0.0", 0), 16);
        bw_set_thresholds(10, 1000);
        bw_report = nullptr;
        reports.clear();
    }
};

TEST_F(BlackWhite, PrefixAndExactEntries) {
    bw_add_source(ep("10.0.0.0", 0), 8, false, 0);
    bw_add_source(ep("10.1.2.3", 5060), 0, true, 1);
    for (int kind = 1; kind <= 3; kind++)
        EXPECT_EQ(bw_lookup(ep("10.1.2.3", 5060), kind), -1) << kind;
    EXPECT_EQ(bw_lookup(ep("11.1.2.3", 5060), 1), 0);

    // A white /32 shields the address from an exact black entry.
    bw_add_source(ep("192.168.1.10", 5060), 0, false, 1);
    EXPECT_EQ(bw_lookup(ep("192.168.1.10", 5060), 1), -1);
    EXPECT_EQ(bw_lookup(ep("192.168.1.10", 5061), 1), 0);  // another port
    EXPECT_EQ(bw_lookup(ep("192.168.1.10", 5060), 2), 0);  // another kind
    bw_add_source(ep("192.168.1.10", 0), 32, true, 0);
    EXPECT_EQ(bw_lookup(ep("192.168.1.10", 5060), 1), 1);
    EXPECT_TRUE(bw_valid_source(ep("192.168.1.10", 5060), 1));

    // The longest prefix wins.
    bw_add_source(ep("172.16.5.0", 0), 24, true, 0);
    bw_add_source(ep("172.16.0.0", 0), 16, false, 0);
    EXPECT_EQ(bw_lookup(ep("172.16.5.9", 1), 3), 1);
    EXPECT_EQ(bw_lookup(ep("172.16.6.9", 1), 3), -1);

    // Unsupported lengths store nothing.
    bw_add_source(ep("8.8.8.8", 0), 31, false, 0);
    bw_add_source(ep("2001:db8::", 0), 48, false, 0);
    EXPECT_EQ(bw_lookup(ep("8.8.8.8", 53), 3), 0);
    EXPECT_EQ(bw_lookup(ep("2001:db8::1", 53), 3), 0);

    // IPv6 prefixes and removal.
    bw_add_source(ep("2001:db8:1:2::", 0), 64, false, 0);
    EXPECT_EQ(bw_lookup(ep("2001:db8:1:2::99", 5060), 2), -1);
    EXPECT_EQ(bw_lookup(ep("2001:db8:1:3::99", 5060), 2), 0);
    bw_sub_source(ep("2001:db8:1:2::", 0), 64);
    EXPECT_EQ(bw_lookup(ep("2001:db8:1:2::99", 5060), 2), 0);
    bw_sub_source(ep("192.168.1.10", 5060), 0);
    bw_sub_source(ep("192.168.1.10", 0), 32);
    EXPECT_EQ(bw_lookup(ep("192.168.1.10", 5060), 1), 0);
    bw_sub_source(ep("10.0.0.0", 0), 8);
    EXPECT_EQ(bw_lookup(ep("10.1.2.3", 5060), 1), 1);  // the exact white entry shows again
}

TEST_F(BlackWhite, FailedAuthentications) {
    bw_report = record_report;
    bw_set_thresholds(10, 1000);
    time_ns t = time_ns_from_seconds(1000);
    struct {
        const char* address;
        int weight;
        int failures;
    } cases[] = {{"198.51.100.1", 16, 10}, {"198.51.100.2", 4, 40}};
    for (auto& c : cases) {
        reports.clear();
        for (int i = 1; i <= c.failures; i++) {
            // Every attempt comes from a new source port.
            adr_port source = ep(c.address, 40000 + i);
            EXPECT_TRUE(bw_valid_source(source, 1)) << c.address << " attempt " << i;
            authentication_result(t + time_ns_from_ms(i), source, c.weight, 1,
                                  str("wrong password"));
            EXPECT_EQ(reports.size(), i == c.failures ? 1u : 0u) << c.address << " attempt " << i;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].address, std::string(c.address) + ":0");
        EXPECT_TRUE(reports[0].blocked);
        EXPECT_EQ(reports[0].kind, "1");
        // Blocked on every port for this kind only.
        EXPECT_FALSE(bw_valid_source(ep(c.address, 5060), 1));
        EXPECT_TRUE(bw_valid_source(ep(c.address, 5060), 2));
    }

    // Failures further apart than the period never add up.
    reports.clear();
    for (int i = 0; i < 30; i++)
        authentication_result(t + time_ns_from_seconds(10 + 2 * i), ep("198.51.100.3", 5060), 16, 2,
                              str_empty);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(bw_valid_source(ep("198.51.100.3", 5060), 2));

    // A success clears a record and is reported; without a record nothing.
    time_ns later = t + time_ns_from_seconds(100);
    authentication_result(later, ep("198.51.100.4", 1), 16, 3, str_empty);
    authentication_result(later, ep("198.51.100.4", 2), 0, 3, str_empty);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].blocked);
    authentication_result(later, ep("198.51.100.4", 3), 0, 3, str_empty);
    EXPECT_EQ(reports.size(), 1u);

    // White-listed sources are never counted.
    bw_add_source(ep("198.51.100.5", 5060), 0, true, 1);
    for (int i = 0; i < 20; i++)
        authentication_result(later, ep("198.51.100.5", 5060), 16, 1, str_empty);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(bw_valid_source(ep("198.51.100.5", 5060), 1));

    // Records expire after the period.
    authentication_result(later + time_ns_from_seconds(5), ep("198.51.100.6", 1), 16, 1, str_empty);
    EXPECT_EQ(bw_failure_count(), 1);
    EXPECT_EQ(bw_history_count(), 1);
    bw_report = nullptr;
}

// The trusted addresses of pw_trusted are never counted, so never blocked;
// a blocked source is reported once, not again at each later failure.
TEST_F(BlackWhite, TrustedNeverBlockedAndBlocksReportedOnce) {
    bw_report = record_report;
    bw_set_thresholds(2, 60000);
    bw_set_trusted(str("127.0.0.1 [::1] 203.0.113.0/24"));
    time_ns t = time_ns_from_seconds(3000);
    for (const char* a : {"127.0.0.1", "::1", "203.0.113.40"}) {
        for (int i = 0; i < 10; i++)
            authentication_result(t, ep(a, 40000 + i), 16, 3, str_empty);
        EXPECT_TRUE(bw_valid_source(ep(a, 80), 3)) << a;
        EXPECT_TRUE(bw_is_trusted(parse_ip_adr(str(a)))) << a;
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(bw_failure_count(), 0);
    EXPECT_FALSE(bw_is_trusted(parse_ip_adr(str("203.0.114.1"))));

    for (int i = 0; i < 6; i++)
        authentication_result(t + i, ep("198.51.100.60", 40000 + i), 16, 3, str_empty);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].blocked);
    EXPECT_FALSE(bw_valid_source(ep("198.51.100.60", 80), 3));
    bw_sub_source(ep("198.51.100.60", 0), 0);
    bw_set_trusted(str("127.0.0.1 [::1]"));
    bw_report = nullptr;
}

// Sprayed sources: an IPv6 host owns its whole /64, so its addresses count
// as one; the records stay bounded whatever the number of sources.
TEST_F(BlackWhite, FailureRecordsAreBounded) {
    bw_report = record_report;
    bw_set_thresholds(2, 60000);
    time_ns t = time_ns_from_seconds(2000);
    authentication_result(t, ep("2001:db8:5:6::1", 5060), 16, 1, str_empty);
    authentication_result(t, ep("2001:db8:5:6::2", 5060), 16, 1, str_empty);
    EXPECT_EQ(bw_failure_count(), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(bw_valid_source(ep("2001:db8:5:6::2", 7), 1));
    // The next address of that /64 is blocked at its first failure.
    EXPECT_TRUE(bw_valid_source(ep("2001:db8:5:6::3", 7), 1));
    authentication_result(t, ep("2001:db8:5:6::3", 5060), 4, 1, str_empty);
    EXPECT_FALSE(bw_valid_source(ep("2001:db8:5:6::3", 7), 1));
    EXPECT_TRUE(bw_valid_source(ep("2001:db8:5:7::1", 7), 1));
    for (const char* a : {"2001:db8:5:6::2", "2001:db8:5:6::3"})
        bw_sub_source(ep(a, 0), 0);

    for (int i = 0; i < 5000; i++) {
        adr_port source;
        adr_port_init(source, str_bytes(100, 64, (unsigned char)(i >> 8), (unsigned char)i), 5060);
        authentication_result(t + time_ns_from_ms(i), source, 1, 2, str_empty);
    }
    EXPECT_EQ(bw_failure_count(), 4096);
    EXPECT_EQ(bw_history_count(), 4096);
    // The oldest went first: the IPv6 record and the first IPv4 sources.
    reports.clear();
    authentication_result(t + time_ns_from_ms(6000), ep("2001:db8:5:6::9", 1), 0, 1, str_empty);
    EXPECT_TRUE(reports.empty());
    authentication_result(t + time_ns_from_ms(6000), ep("100.64.19.135", 1), 0, 2, str_empty);
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace net_black_white
}  // namespace

namespace {
namespace net_black_white {

// A provisioning entry trusts the address for provisioning alone: kind 3's
// verdicts and failure counts, which web logins use, stay as they were;
// a black entry of kind 3 still shows where the provisioning list is
// silent; the list is bounded.
TEST_F(BlackWhite, ProvisioningEntries) {
    adr_port device = ep("198.51.100.1", 0);
    EXPECT_TRUE(bw_add_source(device, 32, true, bw_kind_provisioning));
    EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4000), bw_kind_provisioning), 1);
    for (int kind = 0; kind <= 3; kind++)
        EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4000), kind), 0) << kind;
    // Web logins from it are counted and blocked as anyone's.
    bw_set_thresholds(2, 60000);
    time_ns t = time_ns_from_seconds(5000);
    authentication_result(t, ep("198.51.100.1", 4000), 16, 3, str("login"));
    authentication_result(t, ep("198.51.100.1", 4001), 16, 3, str("login"));
    EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4002), 3), -1);
    EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4002), bw_kind_provisioning), 1);
    // Ending the trust leaves the block; a block shows for provisioning too.
    bw_sub_kind(device, bw_kind_provisioning);
    EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4002), 3), -1);
    EXPECT_EQ(bw_lookup(ep("198.51.100.1", 4002), bw_kind_provisioning), -1);
    // A prefix entry for every service wins over the provisioning list.
    bw_add_source(ep("198.51.100.2", 0), 32, true, bw_kind_provisioning);
    bw_add_source(ep("198.51.100.0", 0), 24, false, 0);
    EXPECT_EQ(bw_lookup(ep("198.51.100.2", 69), bw_kind_provisioning), -1);
    bw_sub_source(ep("198.51.100.0", 0), 24);
    bw_sub_source(ep("198.51.100.2", 0), 32);
    EXPECT_EQ(bw_lookup(ep("198.51.100.2", 69), bw_kind_provisioning), 0);

    // Bounded: a full list takes no new address, and keeps taking renewals.
    for (int i = 0; i < bw_max_provisioning_entries; i++) {
        adr_port a;
        adr_port_init(a, str_bytes(10, 9, static_cast<unsigned char>(i >> 8),
                                   static_cast<unsigned char>(i & 255)),
                      0);
        EXPECT_TRUE(bw_add_source(a, 32, true, bw_kind_provisioning)) << i;
    }
    EXPECT_FALSE(bw_add_source(ep("10.10.0.1", 0), 32, true, bw_kind_provisioning));
    EXPECT_TRUE(bw_add_source(ep("10.9.0.1", 0), 32, true, bw_kind_provisioning));
    for (int i = 0; i < bw_max_provisioning_entries; i++) {
        adr_port a;
        adr_port_init(a, str_bytes(10, 9, static_cast<unsigned char>(i >> 8),
                                   static_cast<unsigned char>(i & 255)),
                      0);
        bw_sub_kind(a, bw_kind_provisioning);
    }
    EXPECT_TRUE(bw_add_source(ep("10.10.0.1", 0), 32, true, bw_kind_provisioning));
    bw_sub_kind(ep("10.10.0.1", 0), bw_kind_provisioning);
}

}  // namespace net_black_white
}  // namespace
