// SetupTrunk, DeleteTrunk and ReregisterTrunk as the control half sends
// them: defaults of absent children, the inverted flags, and what each
// message starts or stops.
#include "sip/trunk/trunk_soap.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/log_memory.h"
#include "net/ip_address.h"
#include "sip/sip_figures.h"
#include "sip/sip_message.h"
#include "sip/transaction/cseq_store.h"
#include "sip/trunk/trunk_identify.h"
#include "sip/trunk/trunk_registration.h"
#include "tests/link/posted_bodies.h"
#include "tests/sip/sent_packets.h"
#include "tests/sip/transport/server_settings.h"
#include "tests/sip/trunk/trunk_support.h"
#include "tests/support/log_capture.h"

namespace {
namespace sip_trunk_trunk_soap {

// The tests send the control half's messages through dispatch_body, then look the trunk up by name
// and check its fields and what reached sent_packets.
struct setup_trunk_test : ::testing::Test {
    trunk_test_state state;
    sent_packet_recorder recorder;
};

// The trunk is set up twice under one name: first with the children left out, then with them
// present but empty. Both must end in the same defaults, and t stays valid because the second
// message rewrites the trunk in place.
TEST_F(setup_trunk_test, AbsentChildrenTakeTheirDefaults) {
    // The defaults of the RTP range and the request timeout come from the server settings, so
    // these are fixed before the message is dispatched.
    server_settings settings;
    settings.set("max_ring_duration", "40");
    settings.set("port_begin", "20000");
    settings.set("port_end", "20100");
    dispatch_body(
        "<SetupTrunk><Name>4</Name><Account>acme</Account>"
        "<Registrar>192.0.2.1</Registrar><Keepalive>often</Keepalive></SetupTrunk>");
    srvtrunk* t = find_srvtrunk(str("4"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text_of(t->username), "acme");  // the account when Username is absent
    EXPECT_EQ(text_of(t->expires), "3600");
    EXPECT_EQ(t->fraction, 128);
    EXPECT_EQ(t->minimum, 10);
    EXPECT_EQ(t->keepalive, 0);  // not a number
    // 32 more than the max_ring_duration of 40 set above.
    EXPECT_EQ(t->request_timeout, 72);
    EXPECT_EQ(t->rtp_begin, 20000);
    EXPECT_EQ(t->rtp_end, 20100);
    // SupportPrack and UseUUID are inverted flags, so their absence leaves prack and use_instance
    // on.
    EXPECT_TRUE(t->prack);
    EXPECT_TRUE(t->use_instance);
    EXPECT_FALSE(t->disabled);
    // Without a Type child the trunk registers as well.
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(text_of(sent_packets[0].expires), "3600");

    // Empty number children, as the control half writes empty cells, are
    // absent ones too; an empty Username again means the account.
    dispatch_body(
        "<SetupTrunk><Name>4</Name><Account>acme</Account><Username></Username>"
        "<Registrar>192.0.2.1</Registrar><Expires></Expires><Fraction></Fraction>"
        "<Minimum></Minimum><RtpBegin>0</RtpBegin></SetupTrunk>");
    EXPECT_EQ(text_of(t->username), "acme");
    EXPECT_EQ(text_of(t->expires), "3600");
    EXPECT_EQ(t->fraction, 128);
    EXPECT_EQ(t->minimum, 10);
    // An explicit 0 is a value and is kept; it does not fall back to the port_begin of 20000 as an
    // absent child does.
    EXPECT_EQ(t->rtp_begin, 0);
}

// SupportPrack and UseUUID switch their fields off when true; the other flags switch theirs on.
// The letter case of "true" does not matter. Keepalive must be a number as a whole: " 25" gives 25
// and -5 is kept, but "5s" gives 0 and not 5.
TEST_F(setup_trunk_test, FlagsAndTheirLetterCase) {
    struct {
        const char* children;
        bool prack, use_instance, rfc_rtp, analog, dtmf, disabled, behind_nat;
        int keepalive;
    } cases[] = {
        {"", true, true, false, false, false, false, false, 0},
        {"<SupportPrack>true</SupportPrack>", false, true, false, false, false, false, false, 0},
        {"<SupportPrack>TRUE</SupportPrack>", false, true, false, false, false, false, false, 0},
        {"<SupportPrack>false</SupportPrack>", true, true, false, false, false, false, false, 0},
        {"<UseUUID>true</UseUUID>", true, false, false, false, false, false, false, 0},
        {"<UseUUID>false</UseUUID>", true, true, false, false, false, false, false, 0},
        {"<RfcRtp>True</RfcRtp><AnalogTrunk>TRUE</AnalogTrunk><DTMF>true</DTMF>", true, true, true,
         true, true, false, false, 0},
        {"<Disabled>TRUE</Disabled><BehindNat>True</BehindNat>", true, true, false, false, false,
         false, true, 0},
        {"<Disabled>true</Disabled><Keepalive> 25</Keepalive>", true, true, false, false, false,
         true, false, 25},
        {"<Keepalive>-5</Keepalive>", true, true, false, false, false, false, false, -5},
        {"<Keepalive>5s</Keepalive>", true, true, false, false, false, false, false, 0},
    };
    for (auto& c : cases) {
        // Each case needs a new trunk. A rewritten one keeps its instance flag when UseUUID is
        // absent, so the case with UseUUID true would otherwise spoil the rows after it that leave
        // the child out.
        clear_srvtrunks();
        dispatch_body(std::string("<SetupTrunk><Name>9</Name>") + c.children + "</SetupTrunk>");
        srvtrunk* t = find_srvtrunk(str("9"));
        ASSERT_NE(t, nullptr) << c.children;
        EXPECT_EQ(t->prack, c.prack) << c.children;
        EXPECT_EQ(t->use_instance, c.use_instance) << c.children;
        EXPECT_EQ(t->rfc_rtp, c.rfc_rtp) << c.children;
        EXPECT_EQ(t->analog_trunk, c.analog) << c.children;
        EXPECT_EQ(t->dtmf, c.dtmf) << c.children;
        EXPECT_EQ(t->disabled, c.disabled) << c.children;
        EXPECT_EQ(t->behind_nat, c.behind_nat) << c.children;
        EXPECT_EQ(t->keepalive, c.keepalive) << c.children;
    }
    // The instance flag keeps its value when UseUUID is absent or empty.
    dispatch_body("<SetupTrunk><Name>9</Name><UseUUID>yes</UseUUID></SetupTrunk>");
    // The last case left the flag on, so it was "yes" that turned it off; the empty child must not
    // turn it back on.
    dispatch_body("<SetupTrunk><Name>9</Name><UseUUID></UseUUID></SetupTrunk>");
    EXPECT_FALSE(find_srvtrunk(str("9"))->use_instance);
}

TEST_F(setup_trunk_test, ValuesAreUnescapedAndSetsOrdered) {
    dispatch_body(
        "<SetupTrunk><Name>5</Name><TrunkName>A &amp; B</TrunkName>"
        "<Password>p&lt;w&gt;</Password><Domains>b.example a.example b.example</Domains>"
        "<DID>+492 +491</DID></SetupTrunk>");
    srvtrunk* t = find_srvtrunk(str("5"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text_of(t->trunk_name), "A & B");
    EXPECT_EQ(text_of(t->password), "p<w>");
    ASSERT_EQ(t->domains.size(), 2u);
    EXPECT_EQ(text_of(*t->domains.begin()), "a.example");
    EXPECT_EQ(text_of(*t->did.begin()), "+491");
}

// Account and registrar are both given, so it is the type alone that keeps the REGISTER from being
// sent.
TEST_F(setup_trunk_test, WebrtcTrunkGetsLineIdOfItsUuidAndSendsNothing) {
    dispatch_body(
        "<SetupTrunk><Name>6</Name><Type>wrtc</Type><Account>acct</Account>"
        "<Registrar>192.0.2.1</Registrar><UUID>urn:uuid:1</UUID></SetupTrunk>");
    EXPECT_TRUE(sent_packets.empty());
    srvtrunk* t = find_srvtrunk(str("6"));
    ASSERT_NE(t, nullptr);
    // The line ID is derived from the UUID here, whereas a registering trunk derives it from its
    // name. It must also be in the index, or a lookup by line would miss the trunk.
    EXPECT_EQ(text_of(t->line_id), text_of(trunk_line_id(str("urn:uuid:1"))));
    EXPECT_EQ(find_from_index(trunk_line_ids, t->line_id), t);
}

// Setting up an existing name again must continue the same REGISTER dialog. A new Call-ID would
// look to the registrar like another client and would leave the index entry of the old one behind.
TEST_F(setup_trunk_test, RewriteKeepsCallIdAndClearsRegisteredFlag) {
    std::string setup =
        "<SetupTrunk><Name>7</Name><Account>trunkuser</Account>"
        "<Registrar>127.0.0.1:5080</Registrar></SetupTrunk>";
    dispatch_body(setup);
    srvtrunk* t = find_srvtrunk(str("7"));
    ASSERT_NE(t, nullptr);
    // Copied before the rewrite, so that the comparison below is with the old value and not with
    // the field itself.
    str call_id = t->call_id;
    EXPECT_EQ(text_of(t->line_id), "8f14e45f");
    EXPECT_EQ(find_from_index(trunk_register_call_ids, call_id), t);
    // Set by hand in place of a successful answer, to show that the rewrite clears it.
    t->registered_once = true;
    dispatch_body(setup);
    EXPECT_TRUE(str_equals(t->call_id, call_id));
    EXPECT_FALSE(t->registered_once);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_TRUE(str_equals(sent_packets[1].call_id, call_id));
}

// The disabled flag holds back the REGISTER of the setup and also that of an explicit
// ReregisterTrunk.
TEST_F(setup_trunk_test, DisabledTrunkSendsNothing) {
    logging_active = true;
    set_log_level(LOG_TRUNK, str("5"));
    set_log_max_entries(-1);
    restart_log_capture();
    dispatch_body(
        "<SetupTrunk><Name>8</Name><TrunkName>Carrier &amp; Co</TrunkName>"
        "<Account>a</Account><Registrar>192.0.2.1</Registrar>"
        "<Disabled>true</Disabled></SetupTrunk>");
    // The level is put back before the first ASSERT, which could leave the test early and keep the
    // logging on for the tests after it.
    set_log_level(LOG_TRUNK, str("0"));
    EXPECT_TRUE(sent_packets.empty());
    ASSERT_FALSE(get_log_entries().entries.empty());
    // The log names the trunk by its unescaped TrunkName, not by its Name 8.
    EXPECT_EQ(text_of(get_log_entries().entries.back().message),
              "Trunk Carrier & Co is disabled. Not sending registration");
    dispatch_body("<ReregisterTrunk><Name>8</Name></ReregisterTrunk>");
    EXPECT_TRUE(sent_packets.empty());
    dispatch_body(
        "<SetupTrunk><Name>8</Name><Account>a</Account><Registrar>192.0.2.1</Registrar>"
        "</SetupTrunk>");
    // Disabled is absent from this message and so falls back to false, which is enough to send the
    // REGISTER.
    EXPECT_EQ(sent_packets.size(), 1u);
}

// Deleting must remove the trunk from each place that knows it: the table of trunks, both indexes
// and the CSeq store. An entry left in an index would point to a trunk that is gone.
TEST_F(setup_trunk_test, DeleteForgetsTheTrunkWithoutUnregistering) {
    dispatch_body(
        "<SetupTrunk><Name>7</Name><Account>a</Account><Registrar>192.0.2.1</Registrar>"
        "<Keepalive>30</Keepalive></SetupTrunk>");
    srvtrunk* t = find_srvtrunk(str("7"));
    ASSERT_NE(t, nullptr);
    // Copied because t must not be used once the trunk is deleted, while its old keys are still
    // needed for the checks.
    str call_id = t->call_id, line_id = t->line_id;
    // The REGISTER dialog's numbers live in the CSeq store under the
    // Call-ID alone.
    EXPECT_EQ(cseq_store.count(cseq_key(call_id, str())), 1u);
    size_t sent = sent_packets.size();
    int entries = dialog_cseqs_size();
    // A name that is not known changes nothing; the number of stored dialogs stays as it was.
    dispatch_body("<DeleteTrunk><Name>unknown</Name></DeleteTrunk>");
    EXPECT_EQ(dialog_cseqs_size(), entries);
    // Discards the bodies posted so far, so that the next one is what the deletion posts.
    drain();
    dispatch_body("<DeleteTrunk><Name>7</Name></DeleteTrunk>");
    EXPECT_EQ(find_srvtrunk(str("7")), nullptr);
    EXPECT_EQ(srvtrunks_size(), 0);
    EXPECT_EQ(find_from_index(trunk_register_call_ids, call_id), nullptr);
    EXPECT_EQ(trunk_line_ids.entries.count(line_id), 0u);
    EXPECT_EQ(cseq_store.count(cseq_key(call_id, str())), 0u);
    // The Tag is empty, in line with the key of the CSeq store, which holds this dialog under its
    // Call-ID and an empty tag.
    EXPECT_EQ(body_of_next(), "<sns:CSeqDelete><CallId>" + text_of(call_id) +
                                  "</CallId><Tag></Tag></sns:CSeqDelete>");
    EXPECT_EQ(sent_packets.size(), sent);  // no REGISTER with expiry 0
}

// There is no address of record to register without an account, so neither the setup nor
// ReregisterTrunk sends anything. The trunk is kept all the same.
TEST_F(setup_trunk_test, TrunkWithoutAccountOnlyDiscovers) {
    dispatch_body("<SetupTrunk><Name>3</Name><Registrar>192.0.2.1</Registrar></SetupTrunk>");
    EXPECT_TRUE(sent_packets.empty());
    dispatch_body("<ReregisterTrunk><Name>3</Name></ReregisterTrunk>");
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_NE(find_srvtrunk(str("3")), nullptr);
}

}  // namespace sip_trunk_trunk_soap
}  // namespace

namespace {
namespace sip_trunk_trunk_soap {

TEST_F(setup_trunk_test, DiscoveryTrustsTheTrunksAddresses) {
    dispatch_body(
        "<SetupTrunk><Name>2</Name><Registrar>192.0.2.1:5070</Registrar>"
        "<OutboundProxy>sip:192.0.2.2;lr</OutboundProxy><Address>192.0.2.3</Address>"
        "</SetupTrunk>");
    srvtrunk* t = find_srvtrunk(str("2"));
    ASSERT_NE(t, nullptr);
    for (const char* a : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
        EXPECT_EQ(t->trusted_addresses.count(parse_ip_adr(str(a))), 1u) << a;
    // Exactly these three, so nothing else has slipped into the set.
    EXPECT_EQ(t->trusted_addresses.size(), 3u);
    sip_message invite{
        str("INVITE sip:41@pbx SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK1\r\n"
            "From: <sip:a@b>;tag=1\r\nTo: <sip:41@pbx>\r\nCall-ID: d1\r\n"
            "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n")};
    // The parsed text does not set the source, so it is filled in as the transport would.
    adr_port_init(invite.source, parse_ip_adr(str("192.0.2.3")), 5060);
    EXPECT_EQ(text_of(identify_trunk(invite)), "2");
    // A new discovery forgets the addresses of the old settings.
    dispatch_body("<SetupTrunk><Name>2</Name><Registrar>192.0.2.1</Registrar></SetupTrunk>");
    // Just the registrar is left. If the old addresses stayed, a host removed from the settings
    // would still be taken for the trunk, as the same INVITE below shows.
    EXPECT_EQ(t->trusted_addresses.size(), 1u);
    EXPECT_TRUE(str_is_empty(identify_trunk(invite)));
}

}  // namespace sip_trunk_trunk_soap
}  // namespace
