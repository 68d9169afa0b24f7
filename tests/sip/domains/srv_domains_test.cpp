// ReplicateDomains: the alias map and the address sets, replaced in full by
// each message.
#include "sip/domains/srv_domains.h"

#include <gtest/gtest.h>

#include "link/server_dispatch.h"
#include "net/ip_address.h"
#include "tests/sip/trunk/trunk_support.h"

namespace {
namespace sip_domains_srv_domains {

TEST(srv_domains, ReplicateReplacesBothMapsInFull) {
    set_srv_soap_handler("ReplicateDomains", soap_replicate_domains);
    dispatch_body(
        "<ReplicateDomains>"
        "<Domain><ID>3</ID><Alias>pbx.example.com</Alias><Alias>192.0.2.10</Alias>"
        "<Alias>0.0.0.0</Alias><Alias>[2001:db8::5]</Alias><Alias>::</Alias></Domain>"
        "<Domain><ID>0</ID><Alias>ignored.example</Alias></Domain>"
        "<Domain><ID>4</ID><Alias>a&amp;b.example</Alias><Alias>pbx.example.com</Alias></Domain>"
        "</ReplicateDomains>");
    EXPECT_EQ(srv_domain_of_alias(str("192.0.2.10")), 3);
    EXPECT_EQ(srv_domain_of_alias(str("0.0.0.0")), 3);
    EXPECT_EQ(srv_domain_of_alias(str("ignored.example")), 0);
    EXPECT_EQ(srv_domain_of_alias(str("a&b.example")), 4);
    EXPECT_EQ(srv_domain_of_alias(str("pbx.example.com")), 4);  // the later domain wins
    ASSERT_EQ(srv_domain_addresses.count(3), 1u);
    const auto& addresses = srv_domain_addresses[3];
    EXPECT_EQ(addresses.size(), 2u);  // the all-zero ones are left out
    EXPECT_EQ(addresses.count(parse_ip_adr(str("192.0.2.10"))), 1u);
    EXPECT_EQ(addresses.count(parse_ip_adr(str("2001:db8::5"))), 1u);
    EXPECT_TRUE(srv_domain_addresses[4].empty());

    std::set<str, str_less_fn> local{parse_ip_adr(str("192.0.2.10")),
                                     parse_ip_adr(str("192.0.2.11"))};
    EXPECT_TRUE(
        str_equals(srv_domain_sending_address(3, 4, local), parse_ip_adr(str("192.0.2.10"))));
    EXPECT_TRUE(str_is_empty(srv_domain_sending_address(3, 16, local)));
    EXPECT_TRUE(str_is_empty(srv_domain_sending_address(9, 4, local)));

    dispatch_body("<ReplicateDomains></ReplicateDomains>");
    EXPECT_TRUE(srv_domain_by_alias.empty());
    EXPECT_TRUE(srv_domain_addresses.empty());
}

}  // namespace sip_domains_srv_domains
}  // namespace
