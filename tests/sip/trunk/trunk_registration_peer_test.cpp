// Trunks of korvane-sipd against real carriers' peers: kamailio as the
// registrar (Digest with "secret", bindings in memory), a sipp registrar
// that answers 423 and then the keep-alive OPTIONS, and a registrar found
// through an SRV record of dnsmasq in a private network. The trunks are set
// up as the control half posts them; tshark shows what reached the peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/host_facts.h"
#include "net/interfaces.h"
#include "sip/transaction/sip_routing.h"
#include "sip/trunk/srvtrunk.h"
#include "tests/net/dns_fixture.h"
#include "tests/sip/trunk/trunk_peers.h"
#include "tests/sip/trunk/trunk_support.h"

namespace {
namespace sip_trunk_trunk_registration_peer {

using namespace trunk_peers;

// The line IDs of trunks 7 and 5: the first 8 hex digits of md5("7") and
// md5("5").
const char* const line_7 = "8f14e45f";
const char* const line_5 = "e4da3b7f";

std::string trunk(const std::string& name, const std::string& account, const std::string& registrar,
                  const std::string& more = "") {
    return "<Name>" + name + "</Name><Account>" + account + "</Account><Registrar>" + registrar +
           "</Registrar>" + more;
}

std::vector<packet> registers(const packet_watch& watch) {
    std::vector<packet> out;
    for (const packet& p : watch.traffic())
        if (p.request("REGISTER")) out.push_back(p);
    return out;
}

// kamailio, tshark and korvane-sipd started for each test.
struct trunk_kamailio_peer : ::testing::Test, kamailio_carrier {
    void SetUp() override { ASSERT_TRUE(ready()); }
};

TEST_F(trunk_kamailio_peer, registers_with_its_line_and_reports_the_refresh) {
    sipd.setup(trunk("7", "trunkuser", kamailio.address(),
                     "<Type>register</Type><Password>secret</Password><Expires>120</Expires>"));
    EXPECT_EQ(sipd.status("7"),
              "CTRL <sns:TrunkStatus><Trunk>7</Trunk><Message>200 OK</Message>"
              "<Minor>60 s</Minor></sns:TrunkStatus>")
        << sipd.h.seen;
    std::string dump = kamailio.kamcmd("ul.dump");
    EXPECT_NE(dump.find("AoR: trunkuser"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("line=") + line_7), std::string::npos) << dump;
    EXPECT_EQ(sipd.h.counter("srvtrunks"), 1);
}

TEST_F(trunk_kamailio_peer, refresh_answers_the_last_challenge_without_another) {
    // 60 s granted, refreshed after 60 x 16 / 256 = 3 s.
    sipd.setup(trunk("6", "refresher", kamailio.address(),
                     "<Password>secret</Password><Expires>60</Expires><Fraction>16</Fraction>"
                     "<Minimum>1</Minimum>"));
    for (int i = 0; i < 2; i++)
        EXPECT_NE(sipd.status("6").find("<Message>200 OK</Message><Minor>3 s</Minor>"),
                  std::string::npos)
            << i << sipd.h.seen;
    // The challenged REGISTER, its answer and the refresh; the refresh went
    // through at once with the nonce of the first answer.
    ASSERT_FALSE(
        watch.wait([](const packet& p) { return p.status == "200"; }, 20000).status.empty());
    ASSERT_FALSE(
        watch.wait([](const packet& p) { return p.status == "200"; }, 20000).status.empty());
    std::vector<std::string> statuses;
    for (const packet& p : watch.traffic())
        if (!p.status.empty()) statuses.push_back(p.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{"401", "200", "200"}));
    std::vector<packet> sent = registers(watch);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].call_id, sent[2].call_id);
}

TEST_F(trunk_kamailio_peer, disabled_trunk_sends_nothing_and_delete_does_not_unregister) {
    sipd.setup(trunk("9", "idleuser", kamailio.address(),
                     "<TrunkName>idle</TrunkName><Password>secret</Password>"
                     "<Disabled>true</Disabled>"));
    EXPECT_FALSE(sipd.h.wait_for_text("Trunk idle is disabled. Not sending registration").empty());
    // A trunk set up after it registers; the disabled one would have sent
    // before.
    sipd.setup(trunk("7", "trunkuser", kamailio.address(), "<Password>secret</Password>"));
    ASSERT_NE(sipd.status("7").find("<Message>200 OK</Message>"), std::string::npos) << sipd.h.seen;
    ASSERT_FALSE(
        watch.wait([](const packet& p) { return p.status == "200"; }, 15000).status.empty());
    // Only trunk 7's challenged REGISTER, its answer and their responses.
    EXPECT_EQ(watch.traffic().size(), 4u);
    std::vector<packet> before = registers(watch);
    ASSERT_EQ(before.size(), 2u);
    for (const packet& p : before)
        EXPECT_EQ(p.from_user, "trunkuser");
    EXPECT_EQ(sipd.h.counter("srvtrunks"), 2);

    sipd.remove("7");
    EXPECT_EQ(sipd.h.wait_for("CTRL <sns:CSeqDelete>"),
              "CTRL <sns:CSeqDelete><CallId>" + before[0].call_id +
                  "</CallId><Tag></Tag></sns:CSeqDelete>");
    EXPECT_EQ(sipd.h.counter("srvtrunks"), 1);
    // Whatever the deletion sent went out before the next trunk's REGISTER.
    sipd.setup(trunk("8", "other", kamailio.address(), "<Password>secret</Password>"));
    ASSERT_NE(sipd.status("8").find("<Message>200 OK</Message>"), std::string::npos) << sipd.h.seen;
    ASSERT_FALSE(
        watch.wait([](const packet& p) { return p.status == "200"; }, 20000).status.empty());
    int of_deleted = 0;
    for (const packet& p : registers(watch)) {
        EXPECT_NE(p.expires, "0");
        if (p.call_id == before[0].call_id) of_deleted++;
    }
    EXPECT_EQ(of_deleted, 2) << "the deleted trunk sent nothing more";
    std::string dump = kamailio.kamcmd("ul.dump");
    EXPECT_NE(dump.find("AoR: trunkuser"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("AoR: idleuser"), std::string::npos) << dump;
}

TEST(trunk_sipp_peer, interval_too_brief_then_keepalive_every_five_seconds) {
    sipp_registrar sipp("trunk_423_uas.xml");
    ASSERT_TRUE(sipp.ready());
    packet_watch watch(sipp.port);
    ASSERT_TRUE(watch.ready());
    trunk_harness sipd;
    ASSERT_TRUE(sipd.ready());
    sipd.setup(
        trunk("7", "trunkuser", sipp.address(), "<Expires>60</Expires><Keepalive>5</Keepalive>"));
    EXPECT_NE(sipd.status("7").find("<Message>423 Interval Too Brief</Message>"),
              std::string::npos);
    EXPECT_NE(sipd.status("7").find("<Message>200 OK</Message><Minor>300 s</Minor>"),
              std::string::npos)
        << sipd.h.seen;

    std::vector<double> options;
    while (options.size() < 3) {
        packet p = watch.wait([](const packet& q) { return q.request("OPTIONS"); }, 10000);
        ASSERT_FALSE(p.method.empty()) << "OPTIONS " << options.size() + 1 << " did not come";
        options.push_back(p.time);
    }
    std::vector<packet> sent = registers(watch);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].expires, "60");
    EXPECT_EQ(sent[1].expires, "600");
    EXPECT_NEAR(options[0] - sent[0].time, 5.0, 1.0);
    EXPECT_NEAR(options[1] - options[0], 5.0, 1.0);
    EXPECT_NEAR(options[2] - options[1], 5.0, 1.0);
    EXPECT_EQ(sipp.finish(5000), 0) << sipp.log();
}

TEST(trunk_sipp_peer, deleted_trunk_leaves_a_late_challenge_unanswered) {
    sipp_registrar sipp("trunk_401_late_uas.xml");
    ASSERT_TRUE(sipp.ready());
    trunk_harness sipd;
    ASSERT_TRUE(sipd.ready());
    // The registrar holds its challenge for a second; the trunk is gone
    // before it comes.
    sipd.setup(trunk("4", "gone", sipp.address(), "<Password>secret</Password>"));
    sipd.remove("4");
    EXPECT_FALSE(sipd.h.wait_for("CTRL <sns:CSeqDelete>").empty());
    EXPECT_EQ(sipd.h.wait_for("RESPONSE"), "RESPONSE 401 Unauthorized REGISTER");
    EXPECT_EQ(sipp.finish(10000), 0) << sipp.log();
}

TEST(trunk_dns_peer, registrar_found_through_srv_in_a_private_network) {
    private_network network;
    ASSERT_TRUE(network.ready());
    kamailio_registrar kamailio(&network);
    ASSERT_TRUE(kamailio.ready()) << kamailio.log();
    name_server dns(network.launcher(), 0, carrier_records(kamailio.port));
    ASSERT_TRUE(dns.ready()) << dns.log();
    trunk_harness sipd("5", &network);
    ASSERT_TRUE(sipd.ready()) << sipd.h.seen;
    sipd.setup(
        trunk("5", "srvuser", "example.test", "<Password>secret</Password><Expires>300</Expires>"));
    EXPECT_EQ(sipd.status("5"),
              "CTRL <sns:TrunkStatus><Trunk>5</Trunk><Message>200 OK</Message>"
              "<Minor>150 s</Minor></sns:TrunkStatus>")
        << sipd.h.seen;
    std::string dump = kamailio.kamcmd("ul.dump");
    EXPECT_NE(dump.find("AoR: srvuser"), std::string::npos) << dump;
    EXPECT_NE(dump.find(std::string("line=") + line_5), std::string::npos) << dump;

    // A registrar whose name does not resolve: the transactions answer
    // the REGISTER themselves.
    sipd.setup(trunk("6", "lost", "missing.example.test", "<Password>secret</Password>"));
    EXPECT_EQ(sipd.status("6"),
              "CTRL <sns:TrunkStatus><Trunk>6</Trunk><Message>503 Service Unavailable</Message>"
              "<Minor>Registration failed, retry after 60 seconds</Minor></sns:TrunkStatus>")
        << sipd.h.seen;
}

// dnsmasq on a free loopback port as the test process's own name server,
// with the carrier's SRV record, for discovery in the process itself.
struct discovery_peer : ::testing::Test {
    trunk_test_state state;
    numbered_packet_recorder recorder;
    dns_test_settings saved;
    scratch files;
    int registrar_port = free_loopback_port();
    int dns_port = free_loopback_port();
    name_server dns{{}, dns_port, carrier_records(registrar_port)};

    void SetUp() override {
        dns_server_port = dns_port;
        std::string resolv = files.dir + "/resolv.conf";
        run_command("echo nameserver 127.0.0.1 > " + resolv);
        set_host_fact_path(HOST_RESOLV_CONF, resolv.c_str());
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        use_ipv4 = true;
        use_ipv6 = false;
        ASSERT_TRUE(dns.ready()) << dns.log();
    }
    // Serves the name server's answers until no resolution waits.
    void resolve_all() {
        auto end = after_ms(10000);
        while (sip_routing_pending() > 0 && std::chrono::steady_clock::now() < end)
            poll_dns_client();
        EXPECT_EQ(sip_routing_pending(), 0);
    }
};

// Discovery keeps the SRV target as the registrar's address (where NAT
// discovery asks) and trusts its address, while the REGISTER keeps the
// domain as its Request-URI.
TEST_F(discovery_peer, keeps_the_srv_target) {
    dispatch_body(
        "<SetupTrunk><Name>5</Name><Account>srvuser</Account>"
        "<Registrar>example.test</Registrar><Password>secret</Password></SetupTrunk>");
    resolve_all();
    ASSERT_EQ(sent_packets.size(), 1u) << dns.log();
    srvtrunk* t = find_srvtrunk(str("5"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trusted_addresses.count(parse_ip_adr(str("127.0.0.1"))), 1u);
    EXPECT_EQ(t->registrar_address.port, registrar_port);
    EXPECT_EQ(text_of(uri_print(sent_packets[0].request_uri)), "sip:example.test");
}

// A trunk deleted while its discovery waits for the name server, and set up
// again under the same name with another registrar: the late answer is the
// old trunk's and changes nothing of the new one.
TEST_F(discovery_peer, late_answer_of_a_deleted_trunk_is_ignored) {
    dispatch_body(
        "<SetupTrunk><Name>5</Name><Account>srvuser</Account>"
        "<Registrar>example.test</Registrar></SetupTrunk>");
    dispatch_body("<DeleteTrunk><Name>5</Name></DeleteTrunk>");
    dispatch_body(
        "<SetupTrunk><Name>5</Name><Account>srvuser</Account>"
        "<Registrar>127.0.0.2:5070</Registrar></SetupTrunk>");
    ASSERT_EQ(sent_packets.size(), 1u);
    resolve_all();
    EXPECT_EQ(sent_packets.size(), 1u);
    srvtrunk* t = find_srvtrunk(str("5"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->trusted_addresses.size(), 1u);
    EXPECT_EQ(t->trusted_addresses.count(parse_ip_adr(str("127.0.0.2"))), 1u);
    EXPECT_EQ(t->registrar_address.port, 5070);
}

}  // namespace sip_trunk_trunk_registration_peer
}  // namespace
