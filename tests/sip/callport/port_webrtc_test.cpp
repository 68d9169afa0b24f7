// Browser (WebRTC) legs: which messages mark a port, the local ICE
// credentials they carry, the registrations reached over the control half,
// and a port's messages through the real transactions: posted once as
// SipRequest or SipResponse, never put on the wire nor repeated, and the
// browser's answers, which come back through Invite with a Via and CSeq of
// their own, finding the port by the pending request.
#include "sip/callport/port_webrtc.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/escape.h"
#include "base/xml.h"
#include "sip/callport/port_routes.h"
#include "sip/dispatch/response_dispatch.h"
#include "sip/registrar/registrar_dialog.h"
#include "sip/transaction/cseq_store.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_counters.h"
#include "sip/transport/sip_receive.h"
#include "sip/transport/sip_send.h"
#include "tests/link/element_record.h"
#include "tests/sip/callport/port_dialog_fixture.h"
#include "tests/sip/transaction/udp_peer.h"

namespace {
namespace sip_callport_port_webrtc {

// Both globals are written by the two functions below, which have no other way to report to a
// test. SetUp resets them.
int resolver_calls = 0;
std::vector<sip_message> dispatched;

// The wire is never asked for: a browser leg has no next hop.
void counting_resolver(const sip_message&, uint64_t token, sip_targets_ready done) {
    resolver_calls++;
    // The callback is still made, with an empty list, so that a request which did ask gets its
    // answer; the counter is what makes the test fail.
    std::vector<sip_target> none;
    done(token, none);
}

void keep_response(const sip_message& response, bool) {
    dispatched.push_back(response);
}

// A parsed message as the receive path makes it.
sip_message parsed(const std::string& text, const char* connection = "udp:127.0.0.1:5060") {
    sip_message m;
    // The transport is TLS whatever the Via in the text says. The connection is no part of the
    // text, so it is set after parsing; the default is an ordinary UDP one, which leaves the
    // decision to the headers.
    sip_message_parse_received(m, str(text.c_str()), transport_from_text(str("tls")));
    m.connection = str(connection);
    return m;
}

// One message handed over to the control half: its element and SIP text.
struct posted_sip {
    // The bare element name, without prefix or brackets.
    std::string element;
    std::string text;
};

// The SipRequest and SipResponse messages posted since the last call, the
// others (CSeqSet, GetDialogPolicy, ...) in `others`.
std::vector<posted_sip> take_posted(std::vector<std::string>* others = nullptr) {
    // Reads until the queue is empty, so a second call returns only what was posted in between.
    // Without an others argument the remaining messages are dropped, which makes the call a way to
    // clear the queue as well.
    std::vector<posted_sip> out;
    for (;;) {
        std::string body = body_of_next();
        if (body == "none") break;
        bool matched = false;
        for (const char* element : {"SipRequest", "SipResponse"}) {
            std::string open = std::string("<sns:") + element + ">";
            std::string close = std::string("</sns:") + element + ">";
            // A search from position 0 that must match at 0 is a prefix test: the element counts
            // only at the start of the body, not somewhere inside it.
            if (body.rfind(open, 0) != 0) continue;
            // Cuts off both tags by length, which takes for granted that the element is the whole
            // body. For SipRequest the opening tag has 16 characters and the closing one 17, so a
            // body of 34 characters holds one character of text.
            std::string inner = body.substr(open.size(), body.size() - open.size() - close.size());
            // SIP addresses are full of angle brackets and travel escaped, so the text is
            // unescaped before the tests compare it.
            out.push_back({element, text_of(xml_unescape(str(inner.c_str())))});
            matched = true;
        }
        if (!matched && others) others->push_back(body);
    }
    return out;
}

// The browser's text as the control half's Invite writer carries it.
void from_browser(const std::string& text) {
    // Escaped because the addresses' angle brackets would otherwise be read as XML elements. The
    // message is handled before the call returns, and the tests look at dispatched and the posted
    // messages straight after it.
    soap_wrtc_invite_received(element_record(xml_escape(str(text.c_str()))));
}

class PortWebrtc : public port_dialog_test {
  protected:
    void SetUp() override {
        port_dialog_test::SetUp();
        packet_sender = nullptr;
        next_hop_resolver = counting_resolver;
        response_observer = keep_response;
        resolver_calls = 0;
        dispatched.clear();
        // The counter is not reset between tests, so a test compares with the value it found here
        // and not with zero.
        sent_before = sip_packets_sent.load();
        // Comes last, so that messages left over from the set-up don't show up in a test's first
        // take_posted.
        drain();
    }
    void TearDown() override {
        // Pending packets, registrations and CSeq entries are global and outlive the fixture, so
        // they are removed here before the next test.
        clear_pending_packets();
        clear_registrar_dialogs();
        cseq_store.clear();
        next_hop_resolver = resolve_next_hop;
        response_observer = nullptr;
        port_dialog_test::TearDown();
    }

    // An outgoing port towards a browser registered with the line token.
    call_port& browser_port() {
        call_port& port =
            outgoing_port({"<sip:alice@df7jal23ls0d.invalid;transport=ws;line=ab12cd34>"});
        // Must come before the first request is built, because the port's Via, Contact and way out
        // depend on it. The port is otherwise made like one towards a phone.
        reach_over_webrtc(port);
        // Set here because send, in this fixture, doesn't touch it.
        port.invite_pending = 1;
        return port;
    }

    void send(call_port& port, const char* method, const char* tag = "") {
        sip_message m = dialog_request(port, method, tag);
        send_dialog_request(port, m);
    }

    // Nothing went on the wire and no route was looked for.
    void expect_nothing_sent() {
        // Two checks, because one alone could miss a mistake. The resolver returns no targets, so
        // a message wrongly meant for the wire could fail to leave and keep the counter unchanged;
        // the count of lookups still shows it.
        EXPECT_EQ(sip_packets_sent.load(), sent_before);
        EXPECT_EQ(resolver_calls, 0);
    }

    uint64_t sent_before = 0;
};

TEST_F(PortWebrtc, BrowserMessagesAreRecognised) {
    // Shared by the cases, so that they differ only in Via, Call-Type and connection.
    const std::string head =
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n";
    // One mark is enough, and each positive case carries a different one. The first has a plain
    // TLS Via, so only its connection name can decide; the others come over "udp:1", so only the
    // text can. The negative cases come close to a mark without being one: the parameter name must
    // match whole, and it counts on the top Via only, since a lower one was written by an earlier
    // hop.
    const struct {
        const char* name;
        std::string text;
        const char* connection;
        bool browser;
    } cases[] = {
        {"handed over by the control half",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/TLS 192.0.2.1:5061;branch=z9hG4bK-1\r\n" + head +
             "\r\n",
         "wrtc:127.0.0.1:12345", true},
        {"WRTC on the top Via",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1;rport;WRTC\r\n" +
             head + "\r\n",
         "udp:1", true},
        {"wrtc with a value, any case",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;wrtc=1;branch=z9hG4bK-1\r\n" + head +
             "\r\n",
         "udp:1", true},
        {"Call-Type: WRTC",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\nCall-Type: "
         "WRTC\r\n" +
             head + "\r\n",
         "udp:1", true},
        {"a longer parameter name",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1;WRTCX\r\n" + head +
             "\r\n",
         "udp:1", false},
        {"WRTC on a lower Via only",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\nVia: "
         "SIP/2.0/UDP 192.0.2.2;branch=z9hG4bK-2;WRTC\r\n" +
             head + "\r\n",
         "udp:1", false},
        {"another Call-Type",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\nCall-Type: "
         "SIP\r\n" +
             head + "\r\n",
         "udp:1", false},
        {"a real peer at the old pseudo-connection's address",
         "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:12345;branch=z9hG4bK-1\r\n" + head +
             "\r\n",
         "127.0.0.1:12345", false},
    };
    for (const auto& c : cases) {
        sip_message m = parsed(c.text, c.connection);
        EXPECT_EQ(is_webrtc_message(m), c.browser) << c.name;
    }
}

TEST_F(PortWebrtc, BrowserTextFillsTheLocalIceCredentials) {
    const std::string head =
        "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1;WRTC\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n";
    // One character more than the 256 that ICE allows for a user fragment or password.
    const std::string long_text(257, 'a');
    // The last two fields are the values expected on the port afterwards. An "old-" value means
    // that the header was missing or refused and the earlier credential stayed. The two headers
    // are judged separately: with a quote in the ufrag and "ok" as the password, the port ends
    // with "old-ufrag" and "ok".
    const struct {
        const char* name;
        std::string text;
        const char* ufrag;
        const char* pwd;
    } cases[] = {
        {"both", head + "Local-Ice-Ufrag: k3j4h5g6f7d8s9a0\r\nLocal-Ice-Pwd: "
                        "q1w2e3r4t5y6u7i8o9p0a1s2\r\n\r\n",
         "k3j4h5g6f7d8s9a0", "q1w2e3r4t5y6u7i8o9p0a1s2"},
        {"plus and slash", head + "Local-Ice-Ufrag: a+b/\r\n\r\n", "a+b/", "old-pwd"},
        {"a quote", head + "Local-Ice-Ufrag: a\"b\r\nLocal-Ice-Pwd: ok\r\n\r\n", "old-ufrag",
         "ok"},
        {"a blank inside", head + "Local-Ice-Ufrag: a b\r\n\r\n", "old-ufrag", "old-pwd"},
        {"too long", head + "Local-Ice-Pwd: " + long_text + "\r\n\r\n", "old-ufrag", "old-pwd"},
        {"none", head + "\r\n", "old-ufrag", "old-pwd"},
    };
    for (const auto& c : cases) {
        call_port port;
        // Seeded with recognisable values, so that a refused header can be told from one that
        // cleared the field.
        port.ice_local_ufrag = str("old-ufrag");
        port.ice_local_pwd = str("old-pwd");
        sip_message m = parsed(c.text);
        note_webrtc_message(port, m);
        // The mark depends on the message being a browser's and not on its credentials, so it is
        // set even where both headers are refused or absent.
        EXPECT_EQ(port.webrtc, 1) << c.name;
        EXPECT_EQ(text_of(port.ice_local_ufrag), c.ufrag) << c.name;
        EXPECT_EQ(text_of(port.ice_local_pwd), c.pwd) << c.name;
    }

    // The same headers from a phone are not a browser's: nothing changes.
    call_port port;
    // Neither WRTC on the Via nor a Call-Type, and the default UDP connection: the well-formed ICE
    // header alone must not turn the port into a browser leg.
    sip_message phone = parsed(
        "INVITE sip:b@x SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:b@x>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n"
        "Local-Ice-Ufrag: abcd\r\n\r\n");
    note_webrtc_message(port, phone);
    EXPECT_EQ(port.webrtc, 0);
    EXPECT_EQ(text_of(port.ice_local_ufrag), "");
}

TEST_F(PortWebrtc, RegistrationsOfBrowsersAreReachedOverTheLink) {
    // Either the connection or wrtc=true among the parameters of the contact's URI is enough. Name
    // and value are compared without regard to case, and "false" doesn't count. After the closing
    // bracket the parameter belongs to the header and not to the URI, so that case is no browser.
    const struct {
        const char* connection;
        const char* contact;
        bool browser;
    } cases[] = {
        {"wrtc:127.0.0.1:12345", "<sip:alice@192.0.2.9:5061;transport=tls>", true},
        {"udp:0.0.0.0:5060", "<sip:alice@192.0.2.9:5061;transport=tls;line=ab12;wrtc=true>",
         true},
        {"udp:0.0.0.0:5060", "<sip:alice@192.0.2.9;WRTC=TRUE>;expires=60", true},
        {"udp:0.0.0.0:5060", "<sip:alice@192.0.2.9;wrtc=false>", false},
        {"udp:0.0.0.0:5060", "<sip:alice@192.0.2.9>;wrtc=true", false},  // not the URI's
        {"127.0.0.1:12345", "<sip:alice@127.0.0.1:12345;transport=tcp>", false},
    };
    for (const auto& c : cases) {
        registrar_dialog r;
        r.connection = str(c.connection);
        r.contact = str(c.contact);
        EXPECT_EQ(is_webrtc_registration(r), c.browser) << c.connection << " " << c.contact;
    }

    // StartDialog with such a registration: the port's messages go over the
    // link, its Contact as over TLS.
    sip_message request = parsed(
        "REGISTER sip:test.local SIP/2.0\r\nVia: SIP/2.0/WSS x.invalid;branch=z9hG4bK-r\r\n"
        "From: <sip:alice@test.local>;tag=1\r\nTo: <sip:alice@test.local>\r\nCall-ID: "
        "1-alice\r\nCSeq: 1 REGISTER\r\n\r\n",
        "wrtc:127.0.0.1:12345");
    registrar_dialog& browser = *registrar_dialog_of(request);
    // The REGISTER above has no Contact, so it is filled in by hand. The entry is held by
    // reference: set_initial_route has to find this very registration under its Call-ID, 1-alice.
    browser.contact = str("<sip:alice@x.invalid;transport=ws;line=ab12cd34;wrtc=true>");
    // Made without a route, so that the socket key and the mark checked below come from
    // set_initial_route.
    call_port& port = outgoing_port({});
    std::vector<sip_address> route = {sip_address(browser.contact)};
    set_initial_route(port, route, str(), str("1-alice"));
    EXPECT_EQ(text_of(port.socket_key), text_of(wrtc_connection()));
    EXPECT_EQ(port.webrtc, 1);
    // The browser's contact says transport=ws, but the port's own Contact must say tls.
    EXPECT_EQ(text_of(uri_get_param(port.local_contact, "transport")), "tls");
}

TEST_F(PortWebrtc, PseudoConnectionKeyCannotBeARealPeers) {
    EXPECT_NE(text_of(wrtc_connection()), "127.0.0.1:12345");
    EXPECT_TRUE(is_wrtc_connection(wrtc_connection()));
    // The bare "wrtc:" and the empty key are refused as well, so sharing the prefix is not enough
    // to pass for the link.
    for (const char* key : {"127.0.0.1:12345", "[::1]:12345", "udp:0.0.0.0:5060", "wrtc:", ""})
        EXPECT_FALSE(is_wrtc_connection(str(key))) << key;

    // An OPTIONS from a TCP peer named "127.0.0.1:12345" is answered on the
    // wire (here the connection is gone, so not at all); the same text from
    // a browser is answered over the link.
    const std::string options =
        "OPTIONS sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:12345;branch=z9hG4bK-o1\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:pbx.example>\r\nCall-ID: o1\r\nCSeq: 1 "
        "OPTIONS\r\nMax-Forwards: 70\r\n\r\n";
    adr_port source;
    adr_port_init(source, parse_ip_adr(str("127.0.0.1")), 12345);
    // This call and the next one have the same key, text and source and differ only in the
    // transport and the last argument. The key therefore can't be what sends the second answer
    // over the link.
    handle_sip_packet(str("127.0.0.1:12345"), str(options.c_str()), source, str("tcp"), false);
    EXPECT_TRUE(take_posted().empty());
    handle_sip_packet(str("127.0.0.1:12345"), str(options.c_str()), source, str("tls"), true);
    std::vector<posted_sip> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "SipResponse");
    EXPECT_EQ(posted[0].text.rfind("SIP/2.0 200 ", 0), 0u) << posted[0].text;
    EXPECT_NE(posted[0].text.find("Call-ID: o1\r\n"), std::string::npos) << posted[0].text;
    expect_nothing_sent();
}

TEST_F(PortWebrtc, RequestsArePostedOnceAndNeverRepeated) {
    // Over UDP both would be repeated from 0.5 s on; each ends its call with
    // the internal 408, so each has a port of its own.
    for (const char* method : {"INVITE", "BYE"}) {
        SCOPED_TRACE(method);
        dispatched.clear();
        bool invite = std::string(method) == "INVITE";
        call_port& port = browser_port();
        // The BYE belongs to an answered dialog and is built for tag b7, so that tag needs a route
        // set. The INVITE is built without a tag and uses the initial one.
        port.route_sets[str("b7")] = port.route_sets[str()];
        sip_message m = dialog_request(port, method, invite ? "" : "b7");
        // Has to be set before the request is sent, because the transaction takes its timers from
        // there. A small value keeps the wait for the 408 short.
        m.transaction_timeout = 1;
        send_dialog_request(port, m);
        std::vector<posted_sip> posted = take_posted();
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].element, "SipRequest");
        EXPECT_EQ(first_line(posted[0].text),
                  std::string(method) +
                      " sip:alice@df7jal23ls0d.invalid;transport=ws;line=ab12cd34 SIP/2.0");
        std::string via = header(posted[0].text, "Via");
        // The Via says TLS although the request URI keeps the browser's transport=ws.
        EXPECT_EQ(via.rfind("SIP/2.0/TLS ", 0), 0u) << via;
        EXPECT_NE(via.find(";branch=z9hG4bK-"), std::string::npos) << via;
        EXPECT_EQ(header(posted[0].text, "Call-ID"), "out-1@pbx.example");
        EXPECT_NE(header(posted[0].text, "Contact").find(";transport=tls"), std::string::npos);
        // The request stays pending although it won't be repeated: the entry is what a response is
        // matched with and what ends in the 408.
        EXPECT_EQ(pending_packets_size(), 1);

        // The timers as they fall due, until the internal 408: the request
        // was never posted again. The port takes the 408 of its INVITE
        // as one that could not be sent, and cancels it.
        while (dispatched.empty()) {
            time_ns now;
            int sequence;
            // The wait is in milliseconds, as poll takes it, and negative when no timer is armed.
            // The assertion then ends the test, which would otherwise loop for ever.
            int64_t wait = delay(sip_timer_scheduler, now, sequence);
            ASSERT_GE(wait, 0) << "a timer is armed until the 408";
            // poll without descriptors is just a sleep: with a wait of 400 it returns after 400
            // ms, and next then runs the timer that fell due.
            if (wait > 0) poll(nullptr, 0, int(wait));
            next(sip_timer_scheduler);
            // Looked at after each timer, so a repeat is caught whichever timer causes it. The one
            // message allowed is the CANCEL of the INVITE; in the BYE round anything posted fails.
            for (const posted_sip& p : take_posted()) {
                EXPECT_TRUE(invite) << p.text;
                EXPECT_EQ(first_line(p.text).rfind("CANCEL ", 0), 0u) << p.text;
            }
        }
        EXPECT_EQ(dispatched.back().status, 408);
        EXPECT_EQ(text_of(dispatched.back().cseq_method), method);
        release_all();
        clear_pending_packets();
        drain();
    }
    expect_nothing_sent();
}

TEST_F(PortWebrtc, BrowsersAnswersComeBackThroughInviteAndFindThePort) {
    call_port& port = browser_port();
    send(port, "INVITE");
    std::vector<posted_sip> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    std::string invite = posted[0].text;
    // Kept to compare with the number that dispatch reports for the browser's answers.
    std::string cseq = header(invite, "CSeq");

    // The browser's 180 and 200 carry its own Via, branch and CSeq number.
    std::string browser_head =
        "Via: SIP/2.0/TLS 192.0.2.50:50123;branch=z9hG4bK-q8w7e6r5t4;rport;WRTC\r\n"
        "From: " + header(invite, "From") + "\r\nTo: " + header(invite, "To") +
        ";tag=k2j3h4\r\nCall-ID: out-1@pbx.example\r\n";
    from_browser("SIP/2.0 180 Ringing\r\n" + browser_head +
                 "CSeq: 1 INVITE\r\nContact: <sip:alice@192.0.2.50:50123;transport=tls;line="
                 "ab12cd34>\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].status, 180);
    // Neither the branch nor the number in the browser's answer is ours, so the port can't have
    // been found by them.
    EXPECT_EQ(dispatched[0].call_port_index, port.number);
    // Dispatch reports our INVITE's number and not the browser's. If ours was 7, the "1 INVITE" in
    // the text above arrives here as 7.
    EXPECT_EQ(std::to_string(dispatched[0].cseq) + " INVITE", cseq);

    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    from_browser("SIP/2.0 200 Ok\r\n" + browser_head +
                 "Local-Ice-Ufrag: k3j4h5g6f7d8s9a0\r\nLocal-Ice-Pwd: q1w2e3r4t5y6u7i8o9p0a1s2\r\n"
                 "CSeq: 1 INVITE\r\nContact: <sip:alice@192.0.2.50:50123;transport=tls;line="
                 "ab12cd34>\r\nContent-Type: application/sdp\r\nContent-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    ASSERT_EQ(dispatched.size(), 2u);
    EXPECT_EQ(dispatched[1].status, 200);
    EXPECT_EQ(dispatched[1].call_port_index, port.number);
    // The 200 passed through the receive path only; the test never calls note_webrtc_message
    // itself, so the credentials must have been stored on the way.
    EXPECT_EQ(text_of(port.ice_local_ufrag), "k3j4h5g6f7d8s9a0");
    EXPECT_EQ(text_of(port.ice_local_pwd), "q1w2e3r4t5y6u7i8o9p0a1s2");

    // Our ACK of the 200, and a later BYE, go over the link too; the
    // browser's 200 to the BYE with its fixed CSeq finds the BYE.
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "SipRequest");
    // The ACK has to carry our INVITE's number, which is the one dispatch put into the responses,
    // and not the browser's 1.
    EXPECT_EQ(header(posted[0].text, "CSeq"), std::to_string(dispatched[0].cseq) + " ACK");
    // k2j3h4 is the tag the browser added to its To header, and the BYE is built for that dialog.
    port.route_sets[str("k2j3h4")] = port.route_sets[str()];
    send(port, "BYE", "k2j3h4");
    posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(first_line(posted[0].text).rfind("BYE ", 0), 0u);
    from_browser("SIP/2.0 200 Ok\r\n" + browser_head + "CSeq: 3 BYE\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(dispatched.size(), 3u);
    EXPECT_EQ(dispatched[2].status, 200);
    // INVITE and BYE share the Call-ID, so the method shows that the BYE was the request found.
    EXPECT_EQ(text_of(dispatched[2].cseq_method), "BYE");
    expect_nothing_sent();
}

TEST_F(PortWebrtc, IncomingBrowserCallIsAnsweredOverTheLink) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.50\r\ns=-\r\nc=IN IP4 192.0.2.50\r\nt=0 0\r\n"
        "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";
    from_browser("INVITE sip:300@test.local SIP/2.0\r\n"
                 "Via: SIP/2.0/UDP 192.0.2.50:50123;branch=z9hG4bK-a1s2d3f4g5;rport;WRTC\r\n"
                 "Call-Type: WRTC\r\nFrom: <sip:alice@test.local>;tag=h7j8k9\r\n"
                 "To: <sip:300@test.local>\r\nCall-ID: in-1@browser\r\n"
                 "Local-Ice-Ufrag: zx12cv34bn56m789\r\nLocal-Ice-Pwd: pw12pw34pw56pw78pw90pw12\r\n"
                 "CSeq: 1 INVITE\r\nMax-Forwards: 70\r\nContact: <sip:192.0.2.50:50123>\r\n"
                 "Content-Type: application/sdp\r\nContent-Length: " +
                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
    // The port was created while the INVITE was being handled, so its number is known only through
    // the Call-ID. A negative number means no port, hence the assertion before get_call_port.
    int number = first_port_of_call_id(str("in-1@browser"));
    ASSERT_GE(number, 0);
    call_port& port = get_call_port(number);
    EXPECT_EQ(port.webrtc, 1);
    EXPECT_EQ(text_of(port.socket_key), text_of(wrtc_connection()));
    EXPECT_EQ(text_of(port.ice_local_ufrag), "zx12cv34bn56m789");
    EXPECT_EQ(text_of(port.ice_local_pwd), "pw12pw34pw56pw78pw90pw12");
    // Via and Contact name the same address here, so this line doesn't tell which was used;
    // BrowserSourceIsTheContactsAddressOnly does.
    EXPECT_EQ(text_of(print_adr_port(port.sip_peer)), "192.0.2.50:50123");
    // Admitted without a challenge of our own: the control half vouches for
    // the browser. The INVITE waits for the dialog's state.
    soap_dialog_policy_set(
        element_record(str_format("<CallID>%d</CallID><Found>true</Found><Realm>test.local</"
                                  "Realm><Username>alice</Username><Password>secret</Password>",
                                  number)));
    // The policy was answered before the queue is read, so both questions are in it by now. Other
    // messages to the control half are of no interest here, and the prefix test below leaves them
    // out.
    std::vector<std::string> others, questions;
    take_posted(&others);
    for (const std::string& body : others)
        if (body.rfind("<sns:Get", 0) == 0) questions.push_back(body);
    ASSERT_EQ(questions.size(), 2u);
    // The order matters: the dialog's state is asked for only once the policy is known.
    EXPECT_EQ(questions[0].rfind("<sns:GetDialogPolicy>", 0), 0u) << questions[0];
    EXPECT_EQ(questions[1].rfind("<sns:GetDialogState>", 0), 0u) << questions[1];
    // The INVITE is parked here until the state arrives, which this test never sends.
    ASSERT_EQ(port.state_wait_queue.size(), 1u);

    // The port's 200: over the link, and no entry waits for an ACK (the
    // browser sends none) or repeats it.
    sip_message ok(200, str("Ok"), port.state_wait_queue.front());
    // The 200 is built straight from the parked INVITE, so it needs no answer about the dialog's
    // state and tests only the way out.
    send_packet(ok);
    std::vector<posted_sip> posted = take_posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, "SipResponse");
    EXPECT_EQ(posted[0].text.rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << posted[0].text;
    // The response repeats the request's Via, and with it the browser's own WRTC parameter.
    EXPECT_NE(header(posted[0].text, "Via").find(";WRTC"), std::string::npos);
    EXPECT_EQ(pending_packets_size(), 0);
    expect_nothing_sent();
}

TEST_F(PortWebrtc, BrowserSourceIsTheContactsAddressOnly) {
    const struct {
        const char* contact;
        const char* transport;
    } cases[] = {
        {"<sip:alice@192.0.2.7:5071;transport=tls>", "tls:192.0.2.7:5071"},
        {"<sip:alice@[2001:db8::7]:5071>", "tls:[2001:db8::7]:5071"},
        {"<sip:alice@1abc.invalid;transport=ws>", "tls:0.0.0.0:0"},
        {"<sip:alice@192.0.2.7>", "tls:192.0.2.7:0"},
        {"<sip:alice@192.0.2>", "tls:0.0.0.0:0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A Call-ID of its own for each case, src-0 to src-4, which also makes the branch differ.
        // With a shared one a later REGISTER would count as a refresh or repeat of the first.
        std::string call_id = "src-" + std::to_string(n++);
        from_browser("REGISTER sip:test.local SIP/2.0\r\nVia: SIP/2.0/WSS x.invalid;branch=z9hG4bK-" +
                     call_id + ";WRTC\r\nFrom: <sip:alice@test.local>;tag=1\r\nTo: "
                     "<sip:alice@test.local>\r\nCall-ID: " +
                     call_id + "\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\nContact: " + c.contact +
                     "\r\nContent-Length: 0\r\n\r\n");
        std::vector<std::string> others;
        // The returned SIP messages are ignored; the source address is in the message about the
        // registration, which lands in others.
        take_posted(&others);
        // Exactly one such message per REGISTER, so the index below can't pick up one from an
        // earlier case.
        ASSERT_EQ(others.size(), 1u) << c.contact;
        EXPECT_NE(others[0].find(std::string("<Transport>") + c.transport + "</Transport>"),
                  std::string::npos)
            << others[0];
    }
}

TEST_F(PortWebrtc, MalformedBrowserTextChangesNothing) {
    // From no text at all to nearly valid messages: missing headers, responses to a call nobody
    // made, a contact with an impossible IPv6 address, and a body shorter than announced, with 5
    // bytes where Content-Length says 900.
    const char* texts[] = {
        "",
        "garbage",
        "INVITE sip:300@test.local SIP/2.0\r\n\r\n",
        "SIP/2.0 200 Ok\r\nCall-ID: nobody\r\nCSeq: 1 INVITE\r\n\r\n",
        "SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS x;branch=z9hG4bK-1\r\nFrom: <sip:a@x>;tag=1\r\n"
        "To: <sip:b@x>;tag=2\r\nCall-ID: nobody\r\nCSeq: 1 INVITE\r\n\r\n",
        "REGISTER sip:x SIP/2.0\r\nContact: <sip:a@[zz::1]:5>\r\n\r\n",
        "INVITE sip:300@test.local SIP/2.0\r\nVia: SIP/2.0/UDP 1.2.3.4;branch=z9hG4bK-2;WRTC\r\n"
        "From: <sip:a@x>;tag=1\r\nTo: <sip:300@x>\r\nCall-ID: bad-len\r\nCSeq: 1 INVITE\r\n"
        "Content-Length: 900\r\n\r\nv=0\r\n",
    };
    for (const char* text : texts) {
        from_browser(text);
        // Refusing a malformed request with a response is allowed, but no request may follow from
        // it. Emptying the queue here also keeps one text's messages apart from the next.
        for (const posted_sip& p : take_posted())
            EXPECT_EQ(p.element, "SipResponse") << text;
        // The two responses match no pending request, so they must be dropped before they reach
        // the observer.
        EXPECT_TRUE(dispatched.empty()) << text;
        // The INVITE with the short body must not create a port. The check runs after each text,
        // so a failure names the text that caused it.
        EXPECT_LT(first_port_of_call_id(str("bad-len")), 0) << text;
    }
    expect_nothing_sent();
}

}  // namespace sip_callport_port_webrtc
}  // namespace
