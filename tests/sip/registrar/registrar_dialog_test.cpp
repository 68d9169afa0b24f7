// The registrar's dialogs: the policy and its held requests, the Digest
// check and when it is forced again, RRU against RegisterRequest, the
// control half's answers and the end of bindings.
#include "sip/registrar/registrar_dialog.h"

#include "net/black_white.h"
#include "sip/sip_figures.h"
#include "sip/transaction/pending_packet.h"
#include "support/hex.h"
#include "support/pool_usage.h"
#include "tests/sip/registrar/registrar_fixture.h"

namespace {
namespace sip_registrar_registrar_dialog {

std::string call_id_of(const char* prefix, const char* name) {
    std::string id = std::string(prefix) + "-" + name;
    for (char& c : id)
        if (c == ' ') c = '-';
    return id;
}

TEST_F(registrar_test, policy_is_asked_once_and_held_requests_are_bounded) {
    device_request r;
    for (int i = 1; i <= 11; i++) {
        r.cseq = i;
        receive(r);
    }
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "GetRegisterPolicy");
    EXPECT_EQ(posted[0]["Call-ID"], "reg-1@phone");
    EXPECT_EQ(posted[0]["From"], "\"Alice & Co\" <sip:alice@pbx.test>;tag=dev1");
    EXPECT_EQ(posted[0]["Transport"], "udp:192.0.2.10:5060");
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_NE(log_text().find("Security has 11 pending packets"), std::string::npos);

    // Found=false for an unserved domain answers every held request 404,
    // oldest (CSeq 1) dropped.
    policy(r.call_id, false, "", 0);
    ASSERT_EQ(sent_packets.size(), 10u);
    EXPECT_EQ(sent_packets.front().cseq, 2u);
    for (sip_message& m : sent_packets) {
        EXPECT_EQ(m.status, 404);
        EXPECT_EQ(text_of(m.reason), "Not Found");
    }
    EXPECT_TRUE(take_posted().empty());
    EXPECT_EQ(reg_ins_size(), 1);
}

TEST_F(registrar_test, unknown_dialogs_in_the_handlers_are_logged) {
    policy("nobody");
    grant("nobody", 1, 60);
    EXPECT_NE(log_text().find("SetRegisterPolicy: Call-ID not found"), std::string::npos);
    EXPECT_NE(log_text().find("RegisterResponse: Can't find Call-ID nobody"), std::string::npos);
    device_request r;
    receive(r);
    policy(r.call_id);
    grant(r.call_id, 9, 60);
    EXPECT_NE(log_text().find("RegisterResponse 9 not found"), std::string::npos);
}

// A user the served domain has no account for is challenged as an account
// is, and refused once it answers; nothing reaches the control half.
TEST_F(registrar_test, unknown_user_challenged_like_an_account) {
    device_request r;
    receive(r);
    policy(r.call_id, false);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    EXPECT_EQ(text_of(sent_packets[0].reason), "Authentication Required");
    EXPECT_NE(text_of(sip_message_get_header(sent_packets[0], "WWW-Authenticate"))
                  .find("Digest realm=\"pbx.test\""),
              std::string::npos);
    r.cseq = 2;
    r.authorization = answer_last_challenge("guess");
    receive(r);
    ASSERT_EQ(sent_packets.size(), 2u);
    // Word for word what an account's wrong password draws.
    EXPECT_EQ(sent_packets[1].status, 401);
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[1], "Warning")),
              "399 pbx.test Password does not match");
    EXPECT_FALSE(str_is_empty(sip_message_get_header(sent_packets[1], "WWW-Authenticate")));
    EXPECT_NE(log_text().find("SIP: REGISTER for sip:alice@pbx.test from 192.0.2.10:5060 refused "
                              "with 401: no such account"),
              std::string::npos)
        << log_text();
    // An answer to no nonce of ours is challenged again.
    r.cseq = 3;
    receive(r);
    ASSERT_EQ(sent_packets.size(), 3u);
    EXPECT_EQ(sent_packets[2].status, 401);
    EXPECT_TRUE(posted_named(take_posted(), "RegisterRequest").empty());
}

TEST_F(registrar_test, digest_challenge_grant_and_wrong_password) {
    device_request r;
    receive(r);
    policy(r.call_id);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    EXPECT_NE(text_of(sip_message_get_header(sent_packets[0], "WWW-Authenticate"))
                  .find("Digest realm=\"test.local\""),
              std::string::npos);

    // A wrong password: 401 saying so, with a fresh challenge.
    r.cseq = 2;
    r.authorization = answer_last_challenge("guess");
    receive(r);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[1], "Warning")),
              "399 test.local Password does not match");
    EXPECT_FALSE(str_is_empty(sip_message_get_header(sent_packets[1], "WWW-Authenticate")));

    r.cseq = 3;
    r.authorization = answer_last_challenge();
    receive(r);
    EXPECT_EQ(sent_packets.size(), 2u);
    std::vector<posted_message> posted = posted_named(take_posted(), "RegisterRequest");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["CSeq"], "3");
    EXPECT_EQ(posted[0]["Expires"], "3600");
    EXPECT_EQ(posted[0]["Contact"], "<sip:alice@192.0.2.10:5060>");
    EXPECT_EQ(posted[0]["Transport"], "udp:192.0.2.10:5060");
    EXPECT_EQ(posted[0]["Event"], "");

    grant(r.call_id, 3, 60);
    ASSERT_EQ(sent_packets.size(), 3u);
    sip_message& ok = sent_packets[2];
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(text_of(ok.expires), "60");
    ASSERT_EQ(ok.contact.size(), 1u);
    EXPECT_EQ(text_of(sip_address_get_param(ok.contact[0], "expires")), "60");
    EXPECT_FALSE(str_is_empty(sip_address_get_tag(ok.to)));
    EXPECT_EQ(ipadr2regs_size(), 1);
}

TEST_F(registrar_test, refusals_of_the_control_half) {
    const struct {
        int code;
        const char* explanation;
        bool retry_after;
    } cases[] = {{403, "Too Many Registrations", true}, {404, "Not Found", true},
                 {503, "Service Unavailable", false}};
    for (const auto& c : cases) {
        device_request r;
        r.call_id = "refused-" + std::to_string(c.code);
        register_device(r);
        int cseq = 10;
        r.cseq = cseq;
        r.extra = "User-Agent: Phone/3\r\n";
        receive(r);
        grant(r.call_id, cseq, 0, c.code, c.explanation);
        ASSERT_FALSE(sent_packets.empty()) << c.code;
        sip_message& m = sent_packets.back();
        EXPECT_EQ(m.status, c.code);
        EXPECT_EQ(text_of(m.reason), c.explanation);
        EXPECT_EQ(text_of(sip_message_get_header(m, "Retry-After")), c.retry_after ? "3600" : "")
            << c.code;
    }
}

// One row per value that a refresh must repeat: any change goes to the
// control half as RegisterRequest, an unchanged refresh is an RRU.
TEST_F(registrar_test, rru_against_register_request) {
    const struct {
        const char* name;
        std::string contact;
        std::string extra;
        int source_port;
        const char* transport;
        const char* expected;
    } cases[] = {
        {"unchanged", "<sip:alice@192.0.2.10:5060>", "", 5060, "udp", "RRU"},
        {"contact", "<sip:alice@192.0.2.10:5099>", "", 5060, "udp", "RegisterRequest"},
        {"instance", "<sip:alice@192.0.2.10:5060>;+sip.instance=\"<urn:uuid:1>\"", "", 5060, "udp",
         "RegisterRequest"},
        {"user agent", "<sip:alice@192.0.2.10:5060>", "User-Agent: Phone/2\r\n", 5060, "udp",
         "RegisterRequest"},
        {"supported", "<sip:alice@192.0.2.10:5060>", "Supported: path\r\n", 5060, "udp",
         "RegisterRequest"},
        {"proxy require", "<sip:alice@192.0.2.10:5060>", "Proxy-Require: x\r\n", 5060, "udp",
         "RegisterRequest"},
        {"www contact", "<sip:alice@192.0.2.10:5060>", "WWW-Contact: <http://x>\r\n", 5060, "udp",
         "RegisterRequest"},
        {"source port", "<sip:alice@192.0.2.10:5060>", "", 5061, "udp", "RegisterRequest"},
        {"transport", "<sip:alice@192.0.2.10:5060>", "", 5060, "tcp", "RegisterRequest"},
        {"expiry 0", "<sip:alice@192.0.2.10:5060>;expires=0", "", 5060, "udp", "RegisterRequest"},
    };
    for (const auto& c : cases) {
        device_request r;
        r.call_id = call_id_of("rru", c.name);
        register_device(r);
        r.cseq = 20;
        r.contact = c.contact;
        r.extra = c.extra;
        // A source other than the checked one is challenged first.
        receive(r, endpoint("192.0.2.10", c.source_port), c.transport, c.transport);
        if (!sent_packets.empty() && sent_packets.back().status == 401) {
            r.cseq = 21;
            r.authorization = answer_last_challenge();
            receive(r, endpoint("192.0.2.10", c.source_port), c.transport, c.transport);
        }
        std::vector<posted_message> posted;
        for (const posted_message& m : take_posted())
            if (m.element != "AdminEmail") posted.push_back(m);
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0].element, c.expected) << c.name;
        if (posted[0].element == "RRU") {
            EXPECT_EQ(posted[0]["Expires"], "3600");
            ASSERT_FALSE(sent_packets.empty());
            EXPECT_EQ(sent_packets.back().status, 200);
            EXPECT_EQ(text_of(sent_packets.back().expires), "60") << "the last granted expiry";
        }
        sent_packets.clear();
    }
}

// After one check the dialog's next requests pass unchecked, but not when
// they come from elsewhere, move the Contact, or the password changed.
TEST_F(registrar_test, digest_forced_after_a_change) {
    const struct {
        const char* name;
        const char* ip;
        int port;
        const char* contact;
        bool new_password;
        bool challenged;
    } cases[] = {
        {"same", "192.0.2.10", 5060, "<sip:alice@192.0.2.10:5060>", false, false},
        {"other address", "192.0.2.77", 5060, "<sip:alice@192.0.2.10:5060>", false, true},
        {"other port", "192.0.2.10", 6000, "<sip:alice@192.0.2.10:5060>", false, true},
        {"other contact", "192.0.2.10", 5060, "<sip:alice@198.51.100.1:5060>", false, true},
        {"password set", "192.0.2.10", 5060, "<sip:alice@192.0.2.10:5060>", true, true},
    };
    for (const auto& c : cases) {
        device_request r;
        r.call_id = call_id_of("forced", c.name);
        register_device(r);
        if (c.new_password)
            post("<sns:SetPassword><ID>" + r.call_id + "</ID><Password>new</Password></sns:SetPassword>");
        r.cseq = 30;
        r.contact = c.contact;
        receive(r, endpoint(c.ip, c.port));
        bool challenged = !sent_packets.empty() && sent_packets.back().status == 401;
        EXPECT_EQ(challenged, c.challenged) << c.name;
        sent_packets.clear();
        take_posted();
    }
    // SetPassword for an unknown ID changes nothing.
    post("<sns:SetPassword><ID>unknown</ID><Password>x</Password></sns:SetPassword>");
    EXPECT_EQ(find_registrar_dialog(str("unknown")), nullptr);
}

// An IPv6 source never matches an IPv4 Trusted entry, not even the one its
// first four bytes spell (2001:db8:: starts with 32.1.13.184).
TEST_F(registrar_test, trusted_list_checks) {
    const struct {
        const char* trusted;
        const char* source;
        int status;
    } cases[] = {
        {"10.0.0.0/8", "192.0.2.10", 403},
        {"192.0.2.0/24", "192.0.2.10", 401},
        {"32.1.13.184", "2001:db8::1", 403},
        {"32.0.0.0/8", "2001:db8::1", 403},
        {"localhost", "127.0.0.1", 401},
    };
    for (const auto& c : cases) {
        device_request r;
        r.call_id = std::string("trusted-") + c.trusted + c.source;
        receive(r, endpoint(c.source, 5060));
        policy(r.call_id, true, c.trusted);
        ASSERT_FALSE(sent_packets.empty()) << c.trusted;
        EXPECT_EQ(sent_packets.back().status, c.status) << c.trusted << " " << c.source;
        sent_packets.clear();
    }
}

TEST_F(registrar_test, bindings_end_by_expiry_zero_timer_or_closed_connection) {
    device_request r;
    register_device(r);
    EXPECT_EQ(ipadr2regs_size(), 1);
    r.cseq = 40;
    r.extra = "Expires: 0\r\n";
    receive(r);
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]["Expires"], "0");
    grant(r.call_id, 40, 0);
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "RegisterExpires");
    EXPECT_EQ(posted[0]["Call-ID"], "reg-1@phone");
    EXPECT_EQ(reg_ins_size(), 0);
    EXPECT_EQ(ipadr2regs_size(), 0);

    // Over TCP: the connection's close ends the binding.
    device_request t;
    t.call_id = "tcp-1@phone";
    register_device(t, 60, endpoint("192.0.2.10", 40000), "tcp", "192.0.2.10:40000");
    registrar_connection_closed(str("192.0.2.10:40000"));
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "RegisterExpires");
    EXPECT_EQ(posted[0]["Call-ID"], "tcp-1@phone");
    EXPECT_NE(log_text().find("Registration tcp-1@phone closed connection, removing it"),
              std::string::npos);
    EXPECT_EQ(reg_ins_size(), 0);
}

// A bound Contact registered again under a new Call-ID (a phone that
// restarted) is the same binding: the old dialog goes, and the 200 lists
// the Contact once, beside the other Contact of the address of record.
TEST_F(registrar_test, new_call_id_for_a_bound_contact_replaces_its_dialog) {
    device_request first, other, again;
    other.call_id = "reg-2@phone";
    other.contact = "<sip:alice@192.0.2.10:5070>";
    again.call_id = "reg-3@phone";
    register_device(first);
    register_device(other);
    EXPECT_EQ(reg_ins_size(), 2);
    receive(again);
    policy(again.call_id);
    again.cseq++;
    again.authorization = answer_last_challenge();
    receive(again);
    take_posted();
    grant(again.call_id, again.cseq, 60);
    std::vector<posted_message> expired = posted_named(take_posted(), "RegisterExpires");
    ASSERT_EQ(expired.size(), 1u);
    EXPECT_EQ(expired[0]["Call-ID"], "reg-1@phone");
    EXPECT_EQ(find_registrar_dialog(str("reg-1@phone")), nullptr);
    EXPECT_EQ(reg_ins_size(), 2);
    ASSERT_FALSE(sent_packets.empty());
    const sip_message& ok = sent_packets.back();
    EXPECT_EQ(ok.status, 200);
    ASSERT_EQ(ok.contact.size(), 2u);
}

TEST_F(registrar_test, subscribe_values_and_local_tag) {
    device_request s;
    s.method = "SUBSCRIBE";
    s.call_id = "sub-1@phone";
    s.extra = "Event: Dialog ; call-id=\"a<b\"\r\nExpires: 300\r\nRecord-Route: <sip:proxy.test;lr>\r\n";
    register_device(s);
    registrar_dialog* d = find_registrar_dialog(str("sub-1@phone"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d->event), "dialog");
    std::vector<sip_address> route = registrar_route_set(*d);
    ASSERT_EQ(route.size(), 2u);
    EXPECT_EQ(text_of(sip_address_print(route[0])), "<sip:proxy.test;lr>");

    s.cseq = 50;
    s.extra = "Event: dialog;call-id=\"a<b\"\r\nExpires: 0\r\nContent-Type: text/plain\r\n";
    s.body = "<filter & more/>";
    receive(s);
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "RegisterRequest");
    EXPECT_EQ(posted[0]["Event"], "dialog");
    EXPECT_EQ(posted[0]["Parameters"], "call-id=\"a<b\"");
    EXPECT_EQ(posted[0]["Expires"], "0");
    EXPECT_EQ(posted[0]["Body"], "<filter & more/>") << "the env:Body child, read by local name";
}

TEST_F(registrar_test, changed_source_address_is_mailed_after_the_check) {
    device_request r;
    register_device(r);
    r.cseq = 60;
    receive(r, endpoint("192.0.2.99", 5062));
    EXPECT_TRUE(posted_named(take_posted(), "AdminEmail").empty()) << "not before the check";
    r.cseq = 61;
    r.authorization = answer_last_challenge();
    receive(r, endpoint("192.0.2.99", 5062));
    std::vector<posted_message> mails = posted_named(take_posted(), "AdminEmail");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0]["Type"], "email_address_change");
    EXPECT_EQ(mails[0]["Domain"], "3");
    EXPECT_EQ(mails[0]["Body"],
              "Source address for sip:alice@pbx.test has changed from 192.0.2.10:5060 to "
              "192.0.2.99:5062");
    EXPECT_EQ(mails[0]["Subject"], "Address change for sip:alice@pbx.test");
    EXPECT_NE(mails[0]["Attachment"].find("REGISTER sip:pbx.test"), std::string::npos);
}

TEST_F(registrar_test, failed_answers_count_against_the_source) {
    bw_set_thresholds(2, 60000);
    device_request r;
    r.call_id = "guesser";
    adr_port guesser = endpoint("198.51.100.200", 5060);
    receive(r, guesser);
    policy(r.call_id);
    for (int i = 0; i < 2; i++) {
        r.cseq = 2 + i;
        r.authorization = answer_last_challenge("wrong");
        receive(r, guesser);
    }
    EXPECT_FALSE(bw_valid_source(guesser, 1));
    bw_sub_source(endpoint("198.51.100.200", 0), 32);
    authentication_result(time_ns_now() + time_ns_from_seconds(100000), guesser, 0, 1, str_empty);
    bw_set_thresholds(10, 1000);
}

// A refresh inside a known subscription dialog is the registrar's; one
// inside a dialog nobody knows gets 481 and makes no dialog.
TEST_F(registrar_test, subscribe_with_a_to_tag) {
    device_request s;
    s.method = "SUBSCRIBE";
    s.call_id = "sub-known";
    s.extra = "Event: dialog\r\nExpires: 300\r\n";
    register_device(s, 300);
    std::string our_tag = text_of(find_registrar_dialog(str("sub-known"))->tag);
    std::string wire = s.wire();
    wire.replace(wire.find("To: <sip:alice@pbx.test>"), 24,
                 "To: <sip:alice@pbx.test>;tag=" + our_tag);
    wire.replace(wire.find("CSeq: 1 "), 8, "CSeq: 9 ");
    // Each new request carries a branch of its own.
    wire.replace(wire.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-refresh-");
    handle_sip_packet(str("udp:0.0.0.0:5060"), str(wire.data(), int(wire.size())),
                      endpoint("192.0.2.10", 5060), str("udp"), false);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 200);
    EXPECT_EQ(text_of(sip_address_get_tag(sent_packets[0].to)), our_tag);
    std::vector<posted_message> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "RRU");

    std::string stranger = wire;
    stranger.replace(stranger.find("Call-ID: sub-known"), 18, "Call-ID: sub-other");
    stranger.replace(stranger.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-stranger-");
    handle_sip_packet(str("udp:0.0.0.0:5060"), str(stranger.data(), int(stranger.size())),
                      endpoint("192.0.2.10", 5060), str("udp"), false);
    ASSERT_FALSE(sent_packets.empty());
    EXPECT_EQ(sent_packets.back().status, 481);
    EXPECT_EQ(find_registrar_dialog(str("sub-other")), nullptr);
}

// A REGISTER over UDP that repeats the dialog's last one (same CSeq, same
// branch) is absorbed by the dialog: dropped while the control half
// decides, granted again once granted; a refused one is checked anew.
TEST_F(registrar_test, retransmissions_of_the_last_register) {
    device_request r;
    register_device(r, 60);

    // Handed to the control half: its retransmission waits with it.
    r.cseq = 5;
    r.extra = "User-Agent: Phone/2\r\n";
    receive(r);
    ASSERT_EQ(posted_named(take_posted(), "RegisterRequest").size(), 1u);
    receive(r);
    EXPECT_TRUE(take_posted().empty());
    EXPECT_TRUE(sent_packets.empty());
    grant(r.call_id, 5, 90);
    ASSERT_EQ(sent_packets.size(), 1u);
    // Granted: each retransmission gets the same answer, the control half
    // hears nothing.
    for (int i = 0; i < 2; i++) {
        receive(r);
        EXPECT_TRUE(take_posted().empty());
        ASSERT_EQ(sent_packets.size(), size_t(2 + i));
        sip_message& again = sent_packets.back();
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.cseq, 5u);
        EXPECT_EQ(text_of(again.expires), "90");
        EXPECT_EQ(text_of(sip_address_get_tag(again.to)), text_of(sip_address_get_tag(sent_packets[0].to)));
    }

    // An unchanged refresh answered at once (RRU), then repeated.
    sent_packets.clear();
    r.cseq = 6;
    receive(r);
    receive(r);
    ASSERT_EQ(posted_named(take_posted(), "RRU").size(), 1u);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(sent_packets[1].status, 200);

    // The same CSeq on another branch is a request of its own.
    r.branch_suffix = "-other";
    receive(r);
    EXPECT_EQ(posted_named(take_posted(), "RRU").size(), 1u);

    // A refused request is checked again: the repeated challenge carries a
    // nonce of its own.
    sent_packets.clear();
    r.branch_suffix = "";
    r.cseq = 7;
    receive(r, endpoint("192.0.2.44", 5060));
    receive(r, endpoint("192.0.2.44", 5060));
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(sent_packets[0].status, 401);
    EXPECT_EQ(sent_packets[1].status, 401);
    EXPECT_NE(text_of(sip_message_get_header(sent_packets[0], "WWW-Authenticate")),
              text_of(sip_message_get_header(sent_packets[1], "WWW-Authenticate")));
    EXPECT_EQ(reg_ins_size(), 1);
}

// Once the binding is stored the dialog holds no request; what it keeps
// still serves a refresh, a NOTIFY, a new password and a moved binding.
TEST_F(registrar_test, a_bound_dialog_keeps_what_refreshes_and_notify_need) {
    device_request r;
    r.extra = "Path: <sip:edge.test;lr>\r\nUser-Agent: Phone/1\r\n";
    register_device(r, 60);
    registrar_dialog* d = find_registrar_dialog(str("reg-1@phone"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->waiting, nullptr);
    EXPECT_EQ(text_of(d->contact), "<sip:alice@192.0.2.10:5060>");
    EXPECT_EQ(text_of(d->user_agent), "Phone/1");
    EXPECT_EQ(text_of(d->password), "secret");

    r.cseq = 10;
    receive(r);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 200);
    EXPECT_EQ(posted_named(take_posted(), "RRU").size(), 1u);

    sent_packets.clear();
    post("<sns:SendNotify><CallID>reg-1@phone</CallID><Event>message-summary</Event>"
         "<Type>text/plain</Type><Body>x</Body></sns:SendNotify>");
    ASSERT_EQ(sent_packets.size(), 1u);
    sip_message& notify = sent_packets[0];
    EXPECT_EQ(text_of(uri_print(notify.request_uri)), "sip:alice@192.0.2.10:5060");
    ASSERT_EQ(notify.route.size(), 1u);
    EXPECT_EQ(text_of(sip_address_print(notify.route[0])), "<sip:edge.test;lr>");
    EXPECT_EQ(text_of(sip_address_get_tag(notify.from)), text_of(d->tag));
    EXPECT_EQ(text_of(uri_user(sip_address_uri(notify.to))), "alice");

    // A new password is asked for at the next request, and then it passes.
    sent_packets.clear();
    post("<sns:SetPassword><ID>reg-1@phone</ID><Password>changed</Password></sns:SetPassword>");
    r.cseq = 11;
    receive(r);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    r.cseq = 12;
    r.authorization = answer_last_challenge("changed");
    receive(r);
    ASSERT_EQ(sent_packets.size(), 2u);
    EXPECT_EQ(sent_packets[1].status, 200);
    EXPECT_EQ(posted_named(take_posted(), "RRU").size(), 1u);

    // A moved Contact proves the password again and is a new binding,
    // which the dialog keeps in its turn.
    r.cseq = 13;
    r.contact = "<sip:alice@192.0.2.10:5070>";
    r.authorization = "";
    receive(r);
    ASSERT_EQ(sent_packets.back().status, 401);
    r.cseq = 14;
    r.authorization = answer_last_challenge("changed");
    receive(r);
    ASSERT_EQ(posted_named(take_posted(), "RegisterRequest").size(), 1u);
    grant(r.call_id, 14, 60);
    EXPECT_EQ(d->waiting, nullptr);
    EXPECT_EQ(text_of(d->contact), "<sip:alice@192.0.2.10:5070>");
    EXPECT_EQ(text_of(d->password), "changed");
    EXPECT_EQ(ipadr2regs_size(), 1);
}

// What one phone's dialog holds does not grow with its refreshes and their
// retransmissions: the pool's blocks in use, class by class, stay as they
// were after the first rounds.
TEST_F(registrar_test, refreshes_and_retransmissions_keep_memory_flat) {
    for (int c = 0; c < LOG_CATEGORIES; c++)
        set_log_level(c, str("0"));
    device_request r;
    register_device(r, 60);
    // Each round a refresh and its retransmission; the checks forced now and
    // then are answered, as a phone does.
    int cseq = 10;
    auto rounds = [&](int count) {
        for (int i = 0; i < count; i++) {
            r.cseq = cseq++;
            r.authorization = "";
            receive(r);
            if (!sent_packets.empty() && sent_packets.back().status == 401) {
                r.cseq = cseq++;
                r.authorization = answer_last_challenge();
                receive(r);
            }
            receive(r);
            take_posted();
            sent_packets.clear();
        }
    };
    // Past the first forced check, which leaves the source its record.
    rounds(200);
    pool_usage before = measure_pool_usage();
    rounds(400);
    pool_usage after = measure_pool_usage();
    EXPECT_EQ(after.in_use, before.in_use);
    EXPECT_EQ(reg_ins_size(), 1);
    EXPECT_EQ(ipadr2regs_size(), 1);
    EXPECT_EQ(pending_packets_size(), 0);
}

// Under load (a source with eight dialogs still without a binding) a new
// Call-ID's REGISTER is challenged with a nonce that carries its own check:
// no dialog, no question to the control half. The answer to that challenge
// gets the dialog, whose Digest check takes the nonce as one it issued; a
// made-up nonce, or one for another Call-ID or address, is challenged
// again. Dialogs waiting for their policy are bounded per source (past the
// bound a new Call-ID from there is dropped unanswered) and in total (503
// with Retry-After); an answered policy frees its place.
TEST_F(registrar_test, new_dialogs_under_load_are_challenged_without_state_and_bounded) {
    for (int c = 0; c < LOG_CATEGORIES; c++)
        set_log_level(c, str("4"));
    auto policy_for_pbx_test = [&](const std::string& call_id) {
        post("<sns:SetRegisterPolicy><CallID>" + call_id +
             "</CallID><Found>true</Found><Trusted></Trusted><Realm>pbx.test</Realm>"
             "<Username>alice</Username><Password>secret</Password><Domain>3</Domain>"
             "</sns:SetRegisterPolicy>");
    };
    // A new Call-ID from a source under load: its stateless challenge,
    // answered; true when that made the dialog.
    auto challenged_then_answered = [&](const std::string& call_id, const adr_port& from) {
        sent_packets.clear();
        device_request first;
        first.call_id = call_id;
        receive(first, from);
        if (sent_packets.size() != 1 || sent_packets[0].status != 401) return false;
        if (find_registrar_dialog(str(call_id.c_str()))) return false;
        first.cseq = 2;
        first.authorization = answer_last_challenge();
        sent_packets.clear();
        receive(first, from);
        return find_registrar_dialog(str(call_id.c_str())) != nullptr;
    };
    // A new Call-ID's dialog, made at once or, under load, once the
    // stateless challenge is answered.
    auto new_dialog = [&](const std::string& call_id, const adr_port& from) {
        device_request first;
        first.call_id = call_id;
        sent_packets.clear();
        receive(first, from);
        if (!find_registrar_dialog(str(call_id.c_str())) && !sent_packets.empty()) {
            first.cseq = 2;
            first.authorization = answer_last_challenge();
            receive(first, from);
        }
        return find_registrar_dialog(str(call_id.c_str())) != nullptr;
    };
    adr_port crowded = endpoint("198.51.100.7", 5060);
    device_request r;
    for (int i = 0; i < 8; i++) {
        r.call_id = "crowd-" + std::to_string(i);
        receive(r, crowded);
    }
    EXPECT_EQ(posted_named(take_posted(), "GetRegisterPolicy").size(), 8u);
    EXPECT_TRUE(sent_packets.empty());

    r.call_id = "crowd-8";
    receive(r, crowded);
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    str challenge = sip_message_get_header(sent_packets[0], "WWW-Authenticate");
    EXPECT_NE(text_of(challenge).find("Digest realm=\"pbx.test\""), std::string::npos);
    EXPECT_EQ(find_registrar_dialog(str("crowd-8")), nullptr);
    EXPECT_TRUE(take_posted().empty());
    EXPECT_NE(log_text().find("Registrar: Under load, new registrations are challenged without "
                              "state"),
              std::string::npos);

    // A made-up nonce, and the real answer for another Call-ID or from
    // another address: no dialog, a new challenge.
    std::string answer = answer_last_challenge();
    struct {
        const char* call_id;
        adr_port from;
        std::string authorization;
    } refused[] = {
        {"crowd-8", crowded,
         "Digest username=\"alice\",realm=\"pbx.test\",nonce=\"0000000a0123456789abcdef01234567\","
         "uri=\"sip:pbx.test\",response=\"00\""},
        {"crowd-other", crowded, answer},
    };
    for (auto& c : refused) {
        sent_packets.clear();
        device_request forged;
        forged.call_id = c.call_id;
        forged.cseq = 2;
        forged.authorization = c.authorization;
        receive(forged, c.from);
        EXPECT_EQ(find_registrar_dialog(str(c.call_id)), nullptr) << c.call_id;
        ASSERT_EQ(sent_packets.size(), 1u) << c.call_id;
        EXPECT_EQ(sent_packets[0].status, 401) << c.call_id;
    }
    // From an address not under load, the answer makes a dialog of its own,
    // whose check does not know the nonce.
    sent_packets.clear();
    device_request moved;
    moved.call_id = "crowd-8-moved";
    moved.cseq = 2;
    moved.authorization = answer;
    receive(moved, endpoint("198.51.100.9", 5060));
    policy_for_pbx_test("crowd-8-moved");
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 401);
    EXPECT_TRUE(posted_named(take_posted(), "RegisterRequest").empty());

    // The real answer: the dialog, its policy, and the check passes on the
    // nonce the dialog never issued itself, for the realm it was issued
    // for (the policy names another).
    sent_packets.clear();
    r.cseq = 2;
    r.authorization = answer;
    receive(r, crowded);
    ASSERT_NE(find_registrar_dialog(str("crowd-8")), nullptr);
    EXPECT_EQ(posted_named(take_posted(), "GetRegisterPolicy").size(), 1u);
    policy("crowd-8");
    EXPECT_TRUE(sent_packets.empty());
    std::vector<posted_message> handed = posted_named(take_posted(), "RegisterRequest");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["Call-ID"], "crowd-8");

    // The source's share of policies under way is a quarter of 2048: 8 so
    // far (crowd-8 has its policy).
    for (int i = 9; i < 513; i++)
        ASSERT_TRUE(challenged_then_answered("crowd-" + std::to_string(i), crowded)) << i;
    take_posted();
    EXPECT_FALSE(challenged_then_answered("crowd-more", crowded));
    EXPECT_TRUE(sent_packets.empty()) << "dropped without an answer";
    EXPECT_TRUE(take_posted().empty());
    EXPECT_NE(log_text().find("Registrar: Too many registrations under way from one address"),
              std::string::npos);

    // Another source goes on; an answered policy frees the crowd's place.
    EXPECT_TRUE(new_dialog("elsewhere", endpoint("198.51.100.8", 5060)));
    policy_for_pbx_test("crowd-9");
    EXPECT_TRUE(challenged_then_answered("crowd-more", crowded));

    // In total 2048 policies may be under way (the crowd's 512, elsewhere's
    // one so far): past them, 503 with Retry-After.
    int total = 512 + 1;
    for (int source = 0; total < 2048; source++) {
        adr_port from = endpoint(("203.0.113." + std::to_string(source + 1)).c_str(), 5060);
        for (int i = 0; i < 512 && total < 2048; i++, total++) {
            std::string call_id = "far-" + std::to_string(source) + "-" + std::to_string(i);
            ASSERT_TRUE(new_dialog(call_id, from)) << call_id;
        }
    }
    take_posted();
    sent_packets.clear();
    device_request late;
    late.call_id = "late";
    receive(late, endpoint("192.0.2.99", 5060));
    ASSERT_EQ(sent_packets.size(), 1u);
    ASSERT_EQ(sent_packets[0].status, 401);
    late.cseq = 2;
    late.authorization = answer_last_challenge();
    sent_packets.clear();
    receive(late, endpoint("192.0.2.99", 5060));
    ASSERT_EQ(sent_packets.size(), 1u);
    EXPECT_EQ(sent_packets[0].status, 503);
    EXPECT_EQ(text_of(sip_message_get_header(sent_packets[0], "Retry-After")), "10");
    EXPECT_EQ(find_registrar_dialog(str("late")), nullptr);
    EXPECT_TRUE(take_posted().empty());
    EXPECT_NE(log_text().find("Registrar: Too many registrations under way ("), std::string::npos);
}

// The answer to a stateless challenge makes its dialog even when the load
// has passed by the time it comes.
TEST_F(registrar_test, stateless_challenge_answered_after_the_load) {
    adr_port crowded = endpoint("198.51.100.7", 5060);
    device_request r;
    for (int i = 0; i < 8; i++) {
        r.call_id = "busy-" + std::to_string(i);
        receive(r, crowded);
    }
    r.call_id = "late-answer";
    receive(r, crowded);
    ASSERT_EQ(sent_packets.size(), 1u);
    ASSERT_EQ(sent_packets[0].status, 401);
    EXPECT_EQ(find_registrar_dialog(str("late-answer")), nullptr);
    for (int i = 0; i < 8; i++)
        remove_registrar_dialog(str(("busy-" + std::to_string(i)).c_str()));
    take_posted();
    r.cseq = 2;
    r.authorization = answer_last_challenge();
    sent_packets.clear();
    receive(r, crowded);
    ASSERT_NE(find_registrar_dialog(str("late-answer")), nullptr);
    policy("late-answer");
    EXPECT_TRUE(sent_packets.empty());
    EXPECT_EQ(posted_named(take_posted(), "RegisterRequest").size(), 1u);
}

}  // namespace sip_registrar_registrar_dialog
}  // namespace
