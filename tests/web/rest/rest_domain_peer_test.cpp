// The resources of one domain on a running daemon against python3-requests
// and jq: the access of each caller, and what each change leaves in the row
// files. Each test has its own daemon and working directory.
#include <gtest/gtest.h>

#include "rest_daemon.h"

namespace {
namespace web_rest_rest_domain_peer {

using rest_test::rest_daemon;

// Beside the daemon's usual rows: secrets and an odd text in d1's row, the
// display name of 40 in its alias row, an account 40 of d2 too, a service flag of d1
// and the personal button list of d1's 40; trunks and dial plans of both
// domains, one of d2's trunks and plans offered to all.
const std::vector<std::pair<std::string, std::string>> domain_rows = {
    {"domains/1.xml",
     "<row><name>d1.test</name><default_location>1</default_location>"
     "<email_pass>Secret-mail-1</email_pass>"
     "<prov_pass>Secret-prov-1</prov_pass><display_format>\"q\" \\ &#1;"
     "</display_format></row>"},
    {"user_alias/1.xml",
     "<row><user>1</user><domain>1</domain><name>40</name><comment>Desk \"one\"</comment></row>"},
    {"users/4.xml",
     "<row><alias>4</alias><domain>2</domain><type>extensions</type><id>4</id></row>"},
    {"user_alias/4.xml",
     "<row><user>4</user><domain>2</domain><name>40</name><comment>d2 desk</comment></row>"},
    {"extensions/4.xml", "<row><profile>21</profile></row>"},
    {"users/5.xml", "<row><alias>5</alias><domain>1</domain><type>srvflags</type><id>1</id></row>"},
    {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>night \"x\"</name></row>"},
    {"srvflags/1.xml", "<row></row>"},
    {"button_lists/9.xml", "<row><domain>1</domain><user>1</user></row>"},
    // Button lists: d1's "Sales", which 41 uses, d2's of the same name, which
    // d2's 40 uses, d2's "Only d2" and 41's personal one; a key in each of
    // d1's, d2's and 40's lists.
    {"button_lists/20.xml", "<row><domain>1</domain><name>Sales \"desk\"</name></row>"},
    {"button_lists/21.xml", "<row><domain>2</domain><name>Sales \"desk\"</name></row>"},
    {"button_lists/22.xml", "<row><domain>2</domain><name>Only d2</name></row>"},
    {"button_lists/23.xml", "<row><domain>1</domain><user>6</user></row>"},
    // 50 of d2, whose profile names d1's list.
    {"users/30.xml", "<row><alias>30</alias><domain>2</domain><type>extensions</type><id>30</id></row>"},
    {"user_alias/30.xml", "<row><user>30</user><domain>2</domain><name>50</name></row>"},
    {"extensions/30.xml", "<row><profile>20</profile></row>"},
    {"buttons/1.xml", "<row><profile>20</profile><number>1</number><type>blf</type>"
     "<parameter>41</parameter><label>Desk &lt;1&gt;</label></row>"},
    {"buttons/2.xml", "<row><profile>21</profile><number>2</number><type>blf</type></row>"},
    {"buttons/3.xml", "<row><profile>9</profile><number>3</number><type>speed</type></row>"},
    {"trunks/1.xml",
     "<row><domain>1</domain><name>t1 \"a\"</name><dis>true</dis>"
     "<reg_pass>Trunk-secret-1</reg_pass></row>"},
    {"trunks/2.xml", "<row><domain>2</domain><name>t2</name><global>false</global></row>"},
    {"trunks/3.xml", "<row><domain>2</domain><name>t3</name><global>true</global></row>"},
    {"trunks/4.xml", "<row><domain>2</domain><name>t4</name></row>"},
    {"dial_plan/1.xml", "<row><domain>1</domain><name>dp1 \"x\"</name></row>"},
    {"dial_plan/2.xml", "<row><domain>2</domain><name>dp2</name></row>"},
    {"dial_plan/3.xml", "<row><domain>2</domain><name>dp3</name><global>true</global></row>"},
    {"dial_plan_entry/7.xml", "<row><id>1</id><trunk>1</trunk><pattern>x</pattern></row>"},
    {"dial_plan_entry/8.xml", "<row><id>2</id><trunk>2</trunk><pattern>y</pattern></row>"},
    // 41 of d1, who logged in with a temporary password, and the disabled 42.
    {"users/6.xml", "<row><alias>6</alias><domain>1</domain><type>extensions</type><id>6</id></row>"},
    {"user_alias/6.xml", "<row><user>6</user><domain>1</domain><name>41</name></row>"},
    {"extensions/6.xml", "<row><web_pass>User-pass-6</web_pass><web_recover>true</web_recover>"
     "<profile>20</profile></row>"},
    {"users/7.xml",
     "<row><alias>7</alias><domain>1</domain><type>extensions</type><id>7</id>"
     "<disabled>true</disabled></row>"},
    {"user_alias/7.xml", "<row><user>7</user><domain>1</domain><name>42</name></row>"},
    {"extensions/7.xml", "<row></row>"},
    // d1's shared location, d2's, and personal ones of 41 and of 40.
    {"locations/1.xml", "<row><domain>1</domain><name>HQ \"1\"</name><city>Berlin</city></row>"},
    {"locations/2.xml", "<row><domain>2</domain><name>d2 site</name></row>"},
    {"locations/3.xml", "<row><domain>1</domain><user>6</user><name>r7</name><street>Room 7</street></row>"},
    {"locations/4.xml", "<row><domain>1</domain><user>1</user><name>home</name></row>"},
    // An attendant 60 and an IVR node 61 of d1, 40's messages, a music-on-hold
    // source and two audio files, one naming a path outside the exchange.
    {"users/8.xml", "<row><alias>8</alias><domain>1</domain><type>attendants</type><id>1</id></row>"},
    {"user_alias/8.xml", "<row><user>8</user><domain>1</domain><name>60</name></row>"},
    {"attendants/1.xml", "<row><timeout>5</timeout><wavfile>x</wavfile></row>"},
    {"users/9.xml", "<row><alias>9</alias><domain>1</domain><type>ivrnodes</type><id>1</id></row>"},
    {"user_alias/9.xml", "<row><user>9</user><domain>1</domain><name>61</name></row>"},
    {"ivrnodes/1.xml", "<row><acturl_password>Ivr-secret-1</acturl_password></row>"},
    {"messages/3.xml",
     "<row><user>1</user><start>1700000000</start><from>\"Bob\" &lt;sip:7@x&gt;</from>"
     "<duration>12</duration><new>true</new><urgent>false</urgent><type>voice</type></row>"},
    {"messages/4.xml", "<row><user>4</user><from>d2</from></row>"},
    {"mohs/1.xml", "<row><name>m1</name><type>file</type></row>"},
    {"audiofiles/1.xml", "<row><name>../outside.wav</name></row>"},
    {"audiofiles/2.xml", "<row></row>"},
    // Music on hold of the system, of d1 and of d2; a service flag's display;
    // 40's web language; scheduled conferences of 40 (one long past) and of 41;
    // contacts synced for 40 and for 41.
    // Address-book entries: d1's shared one, d2's, and 40's personal one.
    {"adrbook/1.xml", "<row><domain>1</domain><first>Ann \"A\"</first><name>Lee</name>"
     "<number>5551</number></row>"},
    {"adrbook/2.xml", "<row><domain>2</domain><first>d2 entry</first><number>5552</number></row>"},
    {"adrbook/3.xml", "<row><domain>1</domain><user>1</user><first>Mine</first></row>"},
    {"mohs/2.xml", "<row><name>d1 \"moh\"</name><domain>1</domain></row>"},
    {"mohs/3.xml", "<row><name>d2 moh</name><domain>2</domain></row>"},
    {"srvflags/1.xml", "<row><display>Night \\ mode</display></row>"},
    {"extensions/1.xml",
     "<row><web_pass>User-pass-1</web_pass><lang_web>de</lang_web><flag_cfa>5</flag_cfa></row>"},
    {"schedules/1.xml",
     "<row><id>3</id><moderator>1</moderator><name>Board &lt;b&gt;</name><start>1700000000</start>"
     "<end>1700003600</end><record>true</record><mpin>1234</mpin></row>"},
    {"schedules/2.xml",
     "<row><id>3</id><moderator>1</moderator><name>old</name><start>1000</start><end>2000</end></row>"},
    {"schedules/3.xml", "<row><id>3</id><moderator>6</moderator><name>41's</name><start>1700000000</start>"
     "<end>4000000000</end></row>"},
};

// Agent groups of d1 beside 70, whose agents 40 and 41 are: one for each
// manager list, named after whether 40 may watch it ("y") or not ("n"), and
// one of d2 that everybody there may watch.
std::vector<std::pair<std::string, std::string>> wallboard_rows() {
    auto rows = domain_rows;
    rows.push_back({"acds/1.xml", "<row><display>Sales \"1\"</display><agents>41  40</agents></row>"});
    const char* lists[][2] = {{"*", "y1"},          {"100 40 300", "y2"}, {"4*", "y3"},
                              {"30-50", "y4"},      {"0030-050", "y5"},   {"30-39 40", "n6"},
                              {"40 30-39", "y7"},   {"40-", "n8"},        {"  40", "y9"},
                              {"abc 41", "n10"},    {"", "n11"},          {"*", "d2"}};
    for (int i = 0; i < 12; i++) {
        std::string account = std::to_string(10 + i), row = std::to_string(2 + i);
        std::string domain = i == 11 ? "2" : "1";
        rows.push_back({"users/" + account + ".xml", "<row><alias>" + account + "</alias><domain>" +
                                                         domain + "</domain><type>acds</type><id>" +
                                                         row + "</id></row>"});
        rows.push_back({"user_alias/" + account + ".xml",
                        "<row><user>" + account + "</user><domain>" + domain + "</domain><name>" +
                            lists[i][1] + "</name></row>"});
        rows.push_back({"acds/" + row + ".xml", "<row><display>" + std::string(lists[i][1]) +
                                                    " \\</display><manager>" + lists[i][0] +
                                                    "</manager></row>"});
    }
    return rows;
}

const char* const domain_settings =
    "<max_regs>4</max_regs><ani_dom_admin>false</ani_dom_admin>"
    "<languages_web>en  de</languages_web>"
    "<carddav_token_url>https://127.0.0.1:9/o/oauth2/token</carddav_token_url>";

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

TEST(rest_domain_peer, action_url_settings) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("actionurl_settings", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, account_settings_of_one_domain) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("user_settings", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, trunks_and_dial_plans_of_one_domain) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("trunks_and_dial_plans", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, trunks_and_dial_plans_kept_from_domain_administrators) {
    rest_daemon d(std::string(domain_settings) +
                      "<trunk_dom_admin>false</trunk_dom_admin><dp_dom_admin>false</dp_dom_admin>",
                  domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("rights", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, access_of_each_caller_to_accounts) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("matrix_accounts", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, users_counts_creation_and_ticked_rows) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("users_and_actions", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, accounts_kept_from_domain_administrators) {
    rest_daemon d(std::string(domain_settings) + "<ac_dom_admin>false</ac_dom_admin>", domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("no_account_rights", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, personal_settings_and_change_log) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("account_user_settings", "", "rest_domain_peer.py"), "ok");
    EXPECT_EQ(d.check("recovered_password", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, locations_of_extensions) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("locations_of_extensions", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, attendant_prompts_audio_and_messages) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("prompts_and_messages", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, selection_and_data_lists) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("lists", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, shared_address_book) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("address_book", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, button_lists_of_one_domain) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("button_lists", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, wallboards_of_agent_groups) {
    rest_daemon d(domain_settings, wallboard_rows());
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("wallboards", "", "rest_domain_peer.py"), "ok");
}

TEST(rest_domain_peer, aliases_of_one_account) {
    rest_daemon d(domain_settings, domain_rows);
    ASSERT_TRUE(d.ready);
    EXPECT_EQ(d.check("alias_names", "", "rest_domain_peer.py"), "ok");
}

}  // namespace web_rest_rest_domain_peer
}  // namespace
