// The requests of a call port's dialog: routing by the route set of the far
// end's tag, Contact, proxy, credentials and identity headers, the records
// of open requests, the trunk binding and the SRTP keys.
#include <gtest/gtest.h>

#include "base/format.h"
#include "sip/trunk/srvtrunk.h"
#include "tests/sip/callport/port_dialog_fixture.h"

namespace {
namespace sip_callport_port_requests {

// Joins the Route headers with commas, so that their order and number can be checked as one
// string. No headers give an empty string.
std::string route_text(sip_message& m) {
    std::string out;
    for (sip_address& a : m.route) {
        if (!out.empty()) out += ",";
        out += text_of(sip_address_print(a));
    }
    return out;
}

using PortRequests = port_dialog_test;

TEST_F(PortRequests, RouteSetGivesRequestUriAndRoutes) {
    // Route sets as learned from Record-Route: hops in sending order, the
    // remote target last.
    struct {
        // A first hop without ";lr" is a strict router: it takes the request URI, and the remote
        // target moves into the Route header. With ";lr" the target stays in the request URI and
        // the proxies before it are listed as routes.
        std::vector<const char*> hops;
        const char* request_uri;
        const char* routes;
        bool strict;
    } cases[] = {
        {{"<sip:proxy.example;lr>", "<sip:bob@192.0.2.20>"},
         "sip:bob@192.0.2.20",
         "<sip:proxy.example;lr>",
         false},
        {{"<sip:proxy.example>", "<sip:bob@192.0.2.20>"},
         "sip:proxy.example",
         "<sip:bob@192.0.2.20>",
         true},
        {{"<sip:p1.example;lr>", "<sip:p2.example;lr>", "<sip:bob@192.0.2.20:5070>"},
         "sip:bob@192.0.2.20:5070",
         "<sip:p1.example;lr>,<sip:p2.example;lr>",
         false},
        // The target alone: nothing to route by, the mark as for a strict hop.
        {{"<sip:bob@192.0.2.20>"}, "sip:bob@192.0.2.20", "", true},
    };
    for (auto& c : cases) {
        call_port& port = outgoing_port(c.hops);
        sip_message invite = dialog_request(port, "INVITE");
        send_dialog_request(port, invite);
        std::vector<sip_message> sent = take_requests();
        ASSERT_EQ(sent.size(), 1u) << c.request_uri;
        EXPECT_EQ(text_of(uri_print(sent[0].request_uri)), c.request_uri);
        EXPECT_EQ(route_text(sent[0]), c.routes) << c.request_uri;
        EXPECT_EQ(sent[0].strict_route, c.strict) << c.request_uri;
        // Each case frees its port, so the next one starts without this case's route set or open
        // INVITE.
        free_port(port.number);
    }
}

TEST_F(PortRequests, RequestsOfAnUnknownTagAreNotSentButAckFallsBack) {
    call_port& port = outgoing_port({"<sip:edge.example;lr>", "<sip:bob@192.0.2.20>"});
    port.outbound_proxy = str("sip:192.0.2.99;transport=udp");
    // Once a tag has its own route set, that set is used and not the one learned without a tag.
    // The host ending in .21 instead of .20 shows which was taken.
    route_set_entry& early = port.route_sets[str("far-1")];
    early.hops.push_back(sip_address(str("<sip:bob@192.0.2.21>")));
    // The index operator alone creates the entry, which gives a tag that is known but has no hops.
    port.route_sets[str("far-empty")];

    // A BYE needs hops under its own tag, otherwise nothing is sent. An ACK with an unknown tag
    // falls back to the set without a tag, and then the outbound proxy goes with it too.
    struct {
        const char* method;
        const char* tag;
        const char* request_uri;  // "" not sent
        const char* proxy;
    } cases[] = {
        {"BYE", "never-seen", "", ""},
        {"BYE", "far-empty", "", ""},
        {"BYE", "far-1", "sip:bob@192.0.2.21", ""},
        {"ACK", "never-seen", "sip:bob@192.0.2.20", "sip:192.0.2.99;transport=udp"},
        {"ACK", "far-1", "sip:bob@192.0.2.21", ""},
    };
    for (auto& c : cases) {
        sip_message m = dialog_request(port, c.method, c.tag);
        send_dialog_request(port, m);
        std::vector<sip_message> sent = take_requests();
        if (!*c.request_uri) {
            EXPECT_TRUE(sent.empty()) << c.method << " " << c.tag;
            // Nothing was sent in these cases, so there is no first request to look at.
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.method << " " << c.tag;
        EXPECT_EQ(text_of(uri_print(sent[0].request_uri)), c.request_uri);
        EXPECT_EQ(text_of(sent[0].outbound_proxy), c.proxy) << c.method << " " << c.tag;
    }
}

TEST_F(PortRequests, ContactUserFollowsTheCredentials) {
    // A plain user name replaces the default user 200 in the Contact. One with a domain after the
    // "@" does not, while "user@" has nothing after it and is taken as it stands.
    struct {
        const char* username;
        const char* contact_user;
    } cases[] = {
        {"", "200"},
        {"trunk-7", "trunk-7"},
        {"user@carrier.example", "200"},
        {"user@", "user@"},
    };
    for (auto& c : cases) {
        call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
        port.username = str(c.username);
        sip_message invite = dialog_request(port, "INVITE");
        send_dialog_request(port, invite);
        std::vector<sip_message> sent = take_requests();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].contact.size(), 1u);
        EXPECT_EQ(text_of(uri_user(sip_address_uri(sent[0].contact[0]))), c.contact_user)
            << c.username;
        free_port(port.number);
    }
}

TEST_F(PortRequests, TrunkContactSocketAndCredentialsGoWithTheRequest) {
    srvtrunk& trunk = take_srvtrunk(str("31"));
    // The trunk's mapped address is filled in before the port is bound, and it is what the Contact
    // shows instead of the placeholders.
    adr_port_init(trunk.mapped_address, parse_ip_adr(str("203.0.113.7")), 5062);
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    set_trunk(port, str("31"));
    port.username = str("acct");
    port.password = str("secret");
    port.socket_key = str("udp-key-1");
    port.log_domain = 4;

    sip_message invite = dialog_request(port, "INVITE");
    send_dialog_request(port, invite);
    std::vector<sip_message> sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    sip_message& m = sent[0];
    ASSERT_EQ(m.contact.size(), 1u);
    // The Contact joins two sources: the user comes from the port's credentials, the host and port
    // from the trunk.
    EXPECT_EQ(text_of(sip_address_print(m.contact[0])), "<sip:acct@203.0.113.7:5062>");
    EXPECT_EQ(text_of(m.trunk_name), "31");
    EXPECT_EQ(text_of(m.connection), "udp-key-1");
    EXPECT_EQ(text_of(m.auth_user), "acct");
    EXPECT_EQ(text_of(m.auth_password), "secret");
    // The request carries the number of its port, which links the message back to the call it
    // belongs to.
    EXPECT_EQ(m.call_port_index, port.number);
    EXPECT_EQ(m.domain_id, 4u);
    // The transport numbers it from the CSeq store.
    EXPECT_EQ(m.cseq, 0u);
    erase_srvtrunk(str("31"));
}

TEST_F(PortRequests, CancelHasNoContactButTheIdentityHeaders) {
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    // The opening brace comes out as "[" in the sent header, so the text no longer matches a
    // placeholder.
    port.pai = str("\"{x-pre-adr}\" <sip:200@pbx.example>");
    port.privacy = str("id");
    // A line break inside this value drops the whole header: it is not cut at the break, and the
    // second line does not become a header of its own.
    port.rpi = str("<sip:200@pbx.example>\r\nX-Evil: 1");
    // Here a line break is allowed, since this field may hold several complete headers. Each line
    // becomes one, giving X-Account and X-Line.
    port.user_header = str("X-Account: 42\r\nX-Line: two");
    sip_message cancel = dialog_request(port, "CANCEL");
    send_dialog_request(port, cancel);
    std::vector<sip_message> sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    sip_message& m = sent[0];
    EXPECT_TRUE(m.contact.empty());
    // Peer text never gets our address filled in; a line break never
    // reaches the wire.
    EXPECT_EQ(text_of(sip_message_get_header(m, "P-Asserted-Identity")),
              "\"[x-pre-adr}\" <sip:200@pbx.example>");
    EXPECT_EQ(text_of(sip_message_get_header(m, "Privacy")), "id");
    EXPECT_EQ(text_of(sip_message_get_header(m, "Remote-Party-ID")), "");
    EXPECT_EQ(text_of(sip_message_get_header(m, "X-Account")), "42");
    EXPECT_EQ(text_of(sip_message_get_header(m, "X-Line")), "two");
}

TEST_F(PortRequests, OpenRequestRecordsAreReplacedWithALogLine) {
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    // The far end's tag needs a route set of its own, because a BYE under an unknown tag would not
    // be sent at all.
    port.route_sets[str("far-1")] = port.route_sets[str()];
    // The second BYE finds the record of the first still open. It is logged and replaces that
    // record, but it is sent all the same.
    for (int i = 0; i < 2; i++) {
        sip_message bye = dialog_request(port, "BYE", "far-1");
        send_dialog_request(port, bye);
    }
    EXPECT_TRUE(log_has("Port " + std::to_string(port.number) +
                        ": Sending BYE before the last request BYE is finished"));
    EXPECT_EQ(text_of(port.sent_request.method), "BYE");

    sip_message ack = dialog_request(port, "ACK", "far-1");
    send_dialog_request(port, ack);
    // An ACK gets no response that could close a record, so it leaves the BYE's record in place.
    EXPECT_EQ(text_of(port.sent_request.method), "BYE");
    // INVITEs have a record separate from other requests, so it is still empty after two BYEs and
    // an ACK.
    EXPECT_TRUE(sip_message_is_empty(port.sent_invite));

    for (int i = 0; i < 2; i++) {
        sip_message invite = dialog_request(port, "INVITE");
        send_dialog_request(port, invite);
    }
    EXPECT_TRUE(log_has("Port " + std::to_string(port.number) + ": Last INVITE request not finished"));
    // Two BYEs, one ACK and two INVITEs make five: an unfinished request is logged but holds
    // nothing back.
    EXPECT_EQ(take_requests().size(), 5u);
}

TEST_F(PortRequests, OutboundProxyOnlyOnTaglessRequestsUnlessBehindNat) {
    // The first round is without NAT, the second with it. The INVITE without a tag uses the proxy
    // in both, the BYE with a tag just in the second.
    for (int nat = 0; nat < 2; nat++) {
        call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
        port.route_sets[str("far-1")] = port.route_sets[str()];
        port.outbound_proxy = str("sip:edge.example");
        port.behind_nat = char(nat);
        sip_message invite = dialog_request(port, "INVITE");
        send_dialog_request(port, invite);
        sip_message bye = dialog_request(port, "BYE", "far-1");
        send_dialog_request(port, bye);
        std::vector<sip_message> sent = take_requests();
        // Requests come out in the order they were sent, so the INVITE is at 0 and the BYE at 1.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(text_of(sent[0].outbound_proxy), "sip:edge.example");
        EXPECT_EQ(text_of(sent[1].outbound_proxy), nat ? "sip:edge.example" : "") << nat;
        free_port(port.number);
    }
}

TEST_F(PortRequests, DigestStateAnswersPreemptively) {
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    port.route_sets[str("far-1")] = port.route_sets[str()];
    // The port is given the state left by an earlier challenge, so the request can carry
    // credentials at once instead of waiting to be challenged again.
    port.auth.qop = str("auth");
    port.auth.count = 1;
    port.auth.realm = str("carrier.example");
    port.auth.nonce = str("abc");
    port.auth.user = str("acct");
    port.auth.password = str("secret");
    port.auth.header_name = str("Proxy-Authorization");
    sip_message bye = dialog_request(port, "BYE", "far-1");
    send_dialog_request(port, bye);
    std::vector<sip_message> sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    // The header name comes from the stored state too, so a proxy's challenge is answered in
    // Proxy-Authorization.
    std::string value = text_of(sip_message_get_header(sent[0], "Proxy-Authorization"));
    EXPECT_NE(value.find("realm=\"carrier.example\""), std::string::npos) << value;
    // The counter is raised before use, from 1 to 2, and written as eight digits. A server may
    // refuse a count it has already seen with the same nonce.
    EXPECT_NE(value.find("nc=00000002"), std::string::npos) << value;
    // The digest covers the URI, so it has to be the request URI that is really sent.
    EXPECT_NE(value.find("uri=\"sip:bob@192.0.2.20\""), std::string::npos) << value;
}

TEST_F(PortRequests, RouteSetsAreLoggedInTagOrder) {
    call_port& port = outgoing_port({"<sip:p1.example;lr>", "<sip:bob@192.0.2.20>"});
    port.route_sets[str("b-tag")].hops.push_back(sip_address(str("<sip:bob@192.0.2.22>")));
    port.route_sets[str("b-tag")].fixed = true;
    port.outbound_proxy = str("sip:edge.example");
    log_route_sets(port, str("b-tag"));
    // Without this flag the test would pass when no entry matches, because the check of the text
    // would never run.
    bool found = false;
    for (const log_entry& e : get_log_entries().entries) {
        std::string message = text_of(e.message);
        if (message != "Port " + std::to_string(port.number) + ": Route Set (tag=b-tag):")
            continue;
        found = true;
        // The set learned without a tag is listed first, as an empty tag sorts before any other,
        // and its line names no tag. "(fixed)" comes from the flag set above.
        EXPECT_EQ(text_of(e.extra),
                  "Route: <sip:p1.example;lr>, <sip:bob@192.0.2.20>\r\n"
                  "Route b-tag: <sip:bob@192.0.2.22> (fixed)\r\n"
                  "Outbound Proxy: sip:edge.example\r\n");
    }
    EXPECT_TRUE(found);
}

TEST_F(PortRequests, TrunkBindingTakesTheTrunksMediaSettings) {
    // The settings are made before the ports, because set-up reads them as well. That is why
    // symmetric RTP is already 1 for the trunks that do not change it.
    set_setting("max_ring_duration", "45");
    set_setting("port_begin", "40000");
    set_setting("port_end", "41000");
    set_setting("symmetrical_rtp", "TRUE");
    srvtrunk& trunk = take_srvtrunk(str("32"));
    // A begin of 0 means the trunk sets none, so the setting's 40000 is used, while the end of
    // 30000 comes from the trunk. The two bounds are taken independently.
    trunk.rtp_begin = 0;
    trunk.rtp_end = 30000;
    trunk.behind_nat = true;
    trunk.analog_trunk = true;
    trunk.rfc_rtp = true;
    trunk.rtcp_xr = false;

    // No trunk brings back the settings, with a timeout of 45 + 32 = 77. "lo" changes just the
    // contact, and an unknown name is stored but leaves the other values as they were. On trunk
    // 32, symmetric RTP goes off.
    struct {
        const char* trunk;
        const char* mapped;  // "" none
        const char* contact;
        unsigned begin, end, invite_timeout;
        char analog, behind_nat, symmetric;
    } cases[] = {
        {"", "", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", 40000, 41000, 77, 0, 0, 1},
        {"lo", "", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", 1, 2, 9, 0, 0, 1},
        {"lo", "198.51.100.4:5090", "sip:198.51.100.4:5090", 1, 2, 9, 0, 0, 1},
        {"32", "", "sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}", 40000, 30000, 9, 1, 1,
         0},
        {"unknown", "", "sip:old.example", 1, 2, 9, 0, 0, 1},
    };
    for (auto& c : cases) {
        call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
        // The values 1, 2, 9 and the old contact match no setting and no trunk, so finding them
        // afterwards proves that the binding left them alone.
        port.rtp_port_begin = 1;
        port.rtp_port_end = 2;
        port.invite_timeout = 9;
        port.local_contact = uri(str("sip:old.example"));
        if (*c.mapped) {
            std::string mapped = c.mapped;
            // Splitting at the first colon works for the IPv4 addresses used here; an IPv6 address
            // has colons of its own.
            size_t colon = mapped.find(':');
            adr_port_init(port.trunk_mapped_address,
                          parse_ip_adr(str(mapped.substr(0, colon).c_str())),
                          std::stoi(mapped.substr(colon + 1)));
        }
        set_trunk(port, str(c.trunk));
        EXPECT_EQ(text_of(port.trunk_name), c.trunk);
        EXPECT_EQ(text_of(uri_print(port.local_contact)), c.contact) << c.trunk;
        EXPECT_EQ(port.rtp_port_begin, c.begin) << c.trunk;
        EXPECT_EQ(port.rtp_port_end, c.end) << c.trunk;
        EXPECT_EQ(port.invite_timeout, c.invite_timeout) << c.trunk;
        EXPECT_EQ(port.analog_trunk, c.analog) << c.trunk;
        EXPECT_EQ(port.behind_nat, c.behind_nat) << c.trunk;
        EXPECT_EQ(port.symmetric_rtp, c.symmetric) << c.trunk;
        free_port(port.number);
    }
    erase_srvtrunk(str("32"));
}

TEST_F(PortRequests, SrtpKeysAreAppliedOncePerChange) {
    // Both are static so that the hook can reach them without a capture, and the count is set to 0
    // explicitly for a repeated run.
    static int keyings;
    static std::string last_ssrc;
    keyings = 0;
    call_port_hooks.srtp_set_keys = [](srtp_context&, const str& key, const str& salt,
                                       const str& ssrc) {
        EXPECT_EQ(str_length(key), 16);
        EXPECT_EQ(str_length(salt), 14);
        last_ssrc = text_of(ssrc);
        keyings++;
    };
    call_port& port = outgoing_port({"<sip:bob@192.0.2.20>"});
    // The first 16 characters are the key and the last 14 the salt. The hook checks both lengths.
    port.srtp_local_key = str("0123456789abcdefSALTSALTSALT01");
    port.ssrc = str_bytes(1, 2, 3, 4);
    apply_local_srtp_key(port);
    // Key and SSRC are the same as those already applied, so the second call must not key the
    // context again.
    apply_local_srtp_key(port);
    EXPECT_EQ(keyings, 1);
    EXPECT_EQ(last_ssrc, std::string("\x01\x02\x03\x04", 4));
    // The key stays the same and one byte of the SSRC differs, which is enough for a new keying.
    port.ssrc = str_bytes(1, 2, 3, 5);
    apply_local_srtp_key(port);
    EXPECT_EQ(keyings, 2);

    port.srtp_remote_key = str("fedcba9876543210SALTSALTSALT02");
    apply_remote_srtp_key(port);
    apply_remote_srtp_key(port);
    EXPECT_EQ(keyings, 3);
    // The remote side is keyed with four zero bytes for the SSRC, not with the port's own.
    EXPECT_EQ(last_ssrc, std::string(4, '\0'));

    // The remembered copies have to go along with the keys. If they stayed, the same key set again
    // would look already applied and the context would not be keyed.
    clear_srtp_keys(port);
    EXPECT_TRUE(str_is_empty(port.srtp_local_key));
    EXPECT_TRUE(str_is_empty(port.applied_remote_key));
    EXPECT_TRUE(str_is_empty(port.applied_ssrc));
}

}  // namespace sip_callport_port_requests
}  // namespace
