// Browser legs at the control half's end: the server half's SIP texts
// classified for the websocket owner, and the DTLS handshake of a browser
// call run against a second engine that stands in for the browser, its
// datagrams travelling only as DtlsOutput and DtlsInput messages.
#include "link/control/handlers_wrtc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/timer.h"
#include "crypto/dtls.h"
#include "crypto/tls_record.h"
#include "link/control/ctrl_hooks.h"
#include "link/server_dispatch.h"
#include "support/hex.h"
#include "tests/crypto/tls_test_pair.h"
#include "tests/link/link_loop.h"
#include "tests/link/server_reading.h"

namespace {
namespace link_control_wrtc {

// One text for each call of the wrtc_sip_message hook. The dispatch fills it, so it is complete
// once the control half's queue has been drained.
std::vector<std::string> events;

struct link_browser_legs : testing::Test {
    void SetUp() override {
        events.clear();
        ctrl_link_hooks.wrtc_sip_message = [](const wrtc_sip_event& e) {
            // Joins the seven fields with bars in a fixed order: kind, code, Call-ID, from, to,
            // line, body. An empty field still leaves its bar, so a BYE reads "1|0|c1||||" and a
            // value in the wrong field shows up.
            events.push_back(std::to_string(int(e.kind)) + "|" + std::to_string(e.code) + "|" +
                             text_of(e.call_id) + "|" + text_of(e.from) + "|" + text_of(e.to) + "|" +
                             text_of(e.line) + "|" + text_of(e.body));
        };
    }
    void TearDown() override {
        ctrl_link_hooks = {};
    }
};

// The server half posts the SIP text of a browser leg escaped.
void post_sip(const char* element, const std::string& sip) {
    // The text is passed through c_str(), so it would end at a zero byte; the texts used here have
    // none. The escaping is what keeps a "</sns:SipRequest>" inside a body from closing the
    // element.
    srv_post_soap(str_format("<sns:%S>%m</sns:%S>", element, str(sip.c_str()), element));
}

TEST_F(link_browser_legs, sip_texts_are_sorted_for_the_websocket) {
    // The kinds are 0 for INVITE, 1 for BYE, 2 for CANCEL, 3 for an INVITE answered with 183 or
    // 200, 4 for one refused and 5 for the answer to a CANCEL. The CSeq method tells the responses
    // apart, in either case, so a 200 to a BYE gives nothing, nor does a 180. The INVITE uses the
    // short names "i" and "f", and its line stops at the next semicolon. A text without a Call-ID
    // or with a broken status gives no event.
    const struct {
        const char* element;
        std::string sip;
        const char* event;  // "" for none
    } cases[] = {
        {"SipRequest",
         "INVITE sip:40@pbx;line=ab12;transport=ws SIP/2.0\r\nVia: x\r\ni: c1\r\n"
         "f: \"A<b>\" <sip:1@pbx>\r\nTo: <sip:40@pbx>\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n"
         "a=x:</sns:SipRequest><sns:UpdateCID/>\r\n",
         "0|0|c1|\"A<b>\" <sip:1@pbx>|<sip:40@pbx>|ab12|v=0\r\n"
         "a=x:</sns:SipRequest><sns:UpdateCID/>\r\n"},
        {"SipRequest", "BYE sip:40@pbx SIP/2.0\r\nCall-ID: c1\r\nCSeq: 2 BYE\r\n\r\n",
         "1|0|c1||||"},
        {"SipRequest", "CANCEL sip:40@pbx SIP/2.0\r\nCall-ID: c1\r\nCSeq: 1 CANCEL\r\n\r\n",
         "2|0|c1||||"},
        {"SipRequest", "OPTIONS sip:40@pbx SIP/2.0\r\nCall-ID: c1\r\n\r\n", ""},
        {"SipResponse", "SIP/2.0 183 Session Progress\r\nCall-ID: c2\r\nCSeq: 1 INVITE\r\n\r\nv=0",
         "3|183|c2||||v=0"},
        {"SipResponse", "SIP/2.0 200 OK\r\nCall-ID: c2\r\nCSeq: 1 invite\r\n\r\n",
         "3|200|c2||||"},
        {"SipResponse", "SIP/2.0 486 Busy Here\r\nCall-ID: c2\r\nCSeq: 1 INVITE\r\n\r\n",
         "4|486|c2||||"},
        {"SipResponse", "SIP/2.0 180 Ringing\r\nCall-ID: c2\r\nCSeq: 1 INVITE\r\n\r\n", ""},
        {"SipResponse", "SIP/2.0 200 OK\r\nCall-ID: c2\r\nCSeq: 3 BYE\r\n\r\n", ""},
        {"SipResponse", "SIP/2.0 200 OK\r\nCall-ID: c2\r\nCSeq: 1 CANCEL\r\n\r\n",
         "5|200|c2||||"},
        // A response carried as a request, and texts that are no SIP.
        {"SipRequest", "SIP/2.0 487 Terminated\r\nCall-ID: c3\r\nCSeq: 1 INVITE\r\n\r\n",
         "4|487|c3||||"},
        {"SipRequest", "garbage", ""},
        {"SipResponse", "SIP/2.0 abc\r\nCall-ID: c2\r\n\r\n", ""},
        {"SipRequest", "INVITE sip:40@pbx SIP/2.0\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        events.clear();
        post_sip(c.element, c.sip);
        // Posting just queues the message; the hook runs while the queue is drained, so the events
        // can be looked at after this and not before.
        drain_control_half();
        if (*c.event)
            EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.sip;
        else
            EXPECT_TRUE(events.empty()) << c.sip;
    }
}

// The browser's fingerprint as its SDP announces it, and whether the
// browser's connection still exists.
std::string announced;
// Read by the wrtc_call_facts hook at each call, so setting it to false in mid test makes the
// browser vanish for the control half from then on.
bool connected = true;

// Here "browser" is a full DTLS engine of its own and plays the server side: the control half
// sends the first hello. The two meet just through messages, with no socket between them.
struct link_dtls_owner : testing::Test {
    void SetUp() override {
        install_server_credentials();
        ctrl_link_hooks.wrtc_call_facts = [](const str& call_id, str& domain, int& log_domain,
                                             str& fingerprint) {
            // Knows the one call "w1@pbx". False tells the control half that there is no
            // connection to serve.
            if (!connected || !str_equals_cstr(call_id, "w1@pbx")) return false;
            domain = str("pbx.example.com");
            log_domain = 0;
            // Read at the time of the call, so a test can still change the announced fingerprint
            // after SetUp.
            fingerprint = str(announced.c_str());
            return true;
        };
        connected = true;
        tls_reset(browser);
        dtls_reset(browser, 0);
        browser.flight_ready = 0;
        // Taken from the first certificate of the test server, the one the browser engine
        // presents, so by default the announced fingerprint matches.
        announced = text_of(str_lower(
            certificate_fingerprint(tls_pem_blocks(str(test_server_certificate), "CERTIFICATE")[0])));
    }
    void TearDown() override {
        // The handshake state is kept outside the fixture under the Call-ID. Left behind, it would
        // meet the next test, which uses the same Call-ID.
        wrtc_dtls_forget(str("w1@pbx"));
        ctrl_link_hooks = {};
    }

    // Delivers one message and drains the queue before it returns, so whatever the control half
    // posts in reply can be taken right afterwards.
    void dtls_input(const char* type, const str& message) {
        srv_post_soap(str_format("<sns:DtlsInput><Call-Id>%m</Call-Id><Message-Type>%m"
                                 "</Message-Type><Message>%m</Message></sns:DtlsInput>",
                                 str("w1@pbx"), str(type), message));
        drain_control_half();
    }

    // Carries what the control half posted to the browser engine and the
    // browser's flights back, until neither side has anything to say; the
    // "keys" messages posted on the way.
    std::vector<read_children_list> exchange() {
        std::vector<read_children_list> keys;
        // The bound ends the loop if the two sides never fall silent; normally a round in which
        // nothing moved ends it.
        for (int round = 0; round < 10; round++) {
            bool moved = false;
            for (auto& [element, content] : reading.take()) {
                auto children = server_reading::children(content);
                // The children come as Call-Id, Message-Type and Message, so index 1 is the type
                // and index 2 the datagram. Keys are meant for the server half and must not be fed
                // to the browser engine.
                if (children[1].second == "keys") {
                    keys.push_back(children);
                    continue;
                }
                // The length is given because a datagram may hold zero bytes.
                dtls_receive(browser, str(children[2].second.data(), int(children[2].second.size())));
                moved = true;
            }
            if (browser.flight_ready) {
                // Cleared before the flight is sent, so the same flight is not sent again in the
                // next round.
                browser.flight_ready = 0;
                for (auto& [index, datagram] : dtls_get_flight(browser))
                    dtls_input("dtlsinput", datagram);
                moved = true;
            }
            if (!moved) break;
        }
        return keys;
    }

    tls_connection browser;
    server_reading reading;
};

TEST_F(link_dtls_owner, keys_go_out_once_the_fingerprint_matches) {
    dtls_input("dtlsstart", str_empty);
    tls_connection& own = wrtc_dtls_connection(str("w1@pbx"));
    EXPECT_TRUE(timeout_is_armed(own.retransmit_timer)) << "the hello is resent until answered";
    auto keys = exchange();
    ASSERT_EQ(browser.srtp_keys_ready, 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0][0], (std::pair<std::string, std::string>{"Call-Id", "w1@pbx"}));
    // Both ends derive the key material on their own, so equal bytes show that the handshake gave
    // them the same secret.
    EXPECT_EQ(keys[0][2].second, text_of(browser.srtp_key_material));
    EXPECT_EQ(keys[0][3].second, text_of(browser.srtp_profile));
    EXPECT_EQ(keys[0][4].second, "");
    // The control half's own role in the handshake, which decides whose half of the key material
    // it sends with.
    EXPECT_EQ(keys[0][5].second, "client");
    EXPECT_FALSE(timeout_is_armed(own.retransmit_timer));
    // A second start while the handshake runs changes nothing.
    dtls_input("dtlsstart", str_empty);
    EXPECT_TRUE(reading.take().empty());
    dtls_input("dtlsclean", str_empty);
    EXPECT_EQ(wrtc_dtls_calls(), 0);
}

TEST_F(link_dtls_owner, a_different_fingerprint_gets_no_keys) {
    // Picks a character that differs from the one in place, whatever that is, so the fingerprint
    // is wrong by one character and keeps its length.
    announced[3] = announced[3] == 'a' ? 'b' : 'a';
    dtls_input("dtlsstart", str_empty);
    // Empty means that no "keys" message was posted; the handshake datagrams are passed on inside
    // exchange() and not returned.
    EXPECT_TRUE(exchange().empty());
    EXPECT_EQ(browser.srtp_keys_ready, 1) << "the handshake itself completed";
    EXPECT_FALSE(timeout_is_armed(wrtc_dtls_connection(str("w1@pbx")).retransmit_timer));
}

TEST_F(link_dtls_owner, unanswered_flights_are_resent_six_times) {
    dtls_input("dtlsstart", str_empty);
    auto first = reading.take();
    ASSERT_EQ(first.size(), 1u);
    tls_connection& own = wrtc_dtls_connection(str("w1@pbx"));
    std::vector<int64_t> waits;
    // The limit of 10 stops the test if the control half never gives up; with the six waits
    // expected below, the timer stays off after the sixth resend.
    while (timeout_is_armed(own.retransmit_timer) && waits.size() < 10) {
        // Rounds to the nearest second, as a little time has passed since the timer was set: 1998
        // ms left gives 2498 / 1000 = 2.
        waits.push_back((timeout_remaining_ms(own.retransmit_timer) + 500) / 1000);
        // The timer runs out: its action, as the control timer thread runs it.
        clear(own.retransmit_timer);
        // The resend is called directly, which saves the 63 seconds that the waits add up to. The
        // lock is taken by hand because the timer thread, which would hold it, is not involved.
        mutex_lock(ctrl_run_mutex, "test", 1);
        wrtc_dtls_resend(str("w1@pbx"));
        mutex_unlock(ctrl_run_mutex, "test", 2);
        auto again = reading.take();
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(server_reading::children(again[0].second)[1].second, "send");
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32}));
}

TEST_F(link_dtls_owner, a_call_without_connection_is_forgotten) {
    dtls_input("dtlsstart", str_empty);
    // Takes the first hello away, so the last check sees just what the later input brings about.
    reading.take();
    EXPECT_EQ(wrtc_dtls_calls(), 1);
    connected = false;
    // The input finds no connection behind the call, so the handshake state is dropped and nothing
    // is posted in reply.
    dtls_input("dtlsinput", str("\x16\xfe\xfd", 3));
    EXPECT_EQ(wrtc_dtls_calls(), 0);
    EXPECT_TRUE(reading.take().empty());
}

}  // namespace link_control_wrtc
}  // namespace
