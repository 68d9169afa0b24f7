// The resources of one domain on a running daemon against python3-requests
// and jq: the access of each caller, and what each change leaves in the row
// files. Each test has its own daemon and working directory.
#include <gtest/gtest.h>

#include "rest_daemon.h"

namespace {

using rest_test::rest_daemon;

// Beside the daemon's usual rows: secrets and an odd text in d1's row, the
// display name of 40 in its alias row, an account 40 of d2 too, a service flag of d1
// and the personal button list of d1's 40.
const std::vector<std::pair<std::string, std::string>> domain_rows = {
    {"domains/1.xml",
     "<row><name>d1.test</name><email_pass>Secret-mail-1</email_pass>"
     "<prov_pass>Secret-prov-1</prov_pass><display_format>\"q\" \\ &#1;"
     "</display_format></row>"},
    {"user_alias/1.xml",
     "<row><user>1</user><domain>1</domain><name>40</name><comment>Desk \"one\"</comment></row>"},
    {"users/4.xml",
     "<row><alias>4</alias><domain>2</domain><type>extensions</type><id>4</id></row>"},
    {"user_alias/4.xml",
     "<row><user>4</user><domain>2</domain><name>40</name><comment>d2 desk</comment></row>"},
    {"extensions/4.xml", "<row></row>"},
    {"users/5.xml", "<row><alias>5</alias><domain>1</domain><type>srvflags</type><id>1</id></row>"},
    {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>night \"x\"</name></row>"},
    {"srvflags/1.xml", "<row></row>"},
    {"button_lists/9.xml", "<row><domain>1</domain><user>1</user></row>"},
};

const char* const domain_settings = "<max_regs>4</max_regs><ani_dom_admin>false</ani_dom_admin>";

TEST(rest_domain_peer, access_of_each_caller) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("matrix", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, domain_settings_by_domain_and_system_administrators) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("domain_settings", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, account_settings_of_one_domain) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("user_settings", "", "rest_domain_peer.py"), "ok");
}

}  // namespace
