// The server half's SIP texts towards browsers as websocket pushes: the
// offer to the browser of the line, the answer to the browser's own offer
// with its mid echoed, the end of calls, and the facts of the DTLS side.
#include "web/actions/webrtc_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/own_certificate.h"
#include "link/control/ctrl_hooks.h"
#include "tests/link/posted_messages.h"
#include "tests/web/web_fixture.h"
#include "web/actions/webrtc_calls.h"

namespace {
namespace web_actions_webrtc_events {

using web_test::web_fixture;

// Body of each event in these tests. Its port 40002 and payload list "0 101" come back in the
// pushed descriptions and candidates, while its plain RTP/AVP profile must be rewritten. It has no
// mid line, so a mid seen in a push comes from elsewhere.
const char* const system_sdp =
    "v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40002 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";

// Plays both ends of the server half: browser() makes a connection that counts as a websocket of a
// line, event() builds what the SIP side reports, and pushes() decodes what was then written to
// the browser.
class webrtc_events : public web_fixture {
  protected:
    // The connection gets both the websocket mode and an entry in websocket_connections. Its
    // wrtc_state is left untouched, which counts as idle, so a test that needs a busy browser sets
    // the state itself.
    http_connection& browser(const char* line) {
        http_connection& c = connect_client();
        c.connection_mode = mode_websocket;
        websocket_connections.insert(c.connection_number);
        c.domain_id = 1;
        c.account_id = 10;
        c.wrtc_line = str(line);
        return c;
    }
    // The text frames the server pushed to the client.
    std::vector<std::string> pushes(const http_connection& c) {
        // Reading takes the bytes away: a second call returns just the frames pushed since the
        // first, which the cancel and bye checks rely on.
        std::string raw = received(c);
        std::vector<std::string> out;
        size_t at = 0;
        while (raw.size() - at >= 2) {
            // A length of 126 means that the real one follows in two bytes, high byte first: 0x01
            // 0x2c gives 1 * 256 + 44 = 300. The eight-byte form is not decoded, so a push has to
            // stay below 65536 bytes.
            size_t n = (unsigned char)raw[at + 1] & 0x7f, head = 2;
            if (n == 126) {
                n = size_t((unsigned char)raw[at + 2]) * 256 + (unsigned char)raw[at + 3];
                head = 4;
            }
            out.push_back(raw.substr(at + head, n));
            at += head + n;
        }
        return out;
    }
    // The line matters for an incoming invite, which has to find a browser. Later events of a call
    // leave it empty and are matched by the call id.
    static wrtc_sip_event event(wrtc_sip_kind kind, const char* call_id, const char* line = "") {
        wrtc_sip_event e;
        e.kind = kind;
        e.call_id = str(call_id);
        e.from = str("<sip:41@pbx.example.com>;tag=f");
        e.to = str("<sip:40@pbx.example.com>");
        e.line = str(line);
        e.body = str(system_sdp);
        return e;
    }
    posted_messages posted;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(webrtc_events, an_incoming_call_goes_to_the_idle_browser_of_its_line) {
    http_connection& busy = browser("line1");
    busy.wrtc_state = str("connected");
    http_connection& other = browser("line2");
    http_connection& idle = browser("line1");
    on_wrtc_sip_message(event(wrtc_invite, "in-1", "line1"));
    // No browser has this line, so the call must add nothing to the two frames counted below.
    on_wrtc_sip_message(event(wrtc_invite, "in-2", "nobody"));
    EXPECT_TRUE(pushes(busy).empty());
    EXPECT_TRUE(pushes(other).empty());
    auto p = pushes(idle);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].find("{\"invitesdp\":\""), 0u);
    // The doubled backslashes match the JSON escapes of the line ends, as the description travels
    // inside a JSON string.
    for (const char* line : {"a=group:BUNDLE audio\\r\\n", "a=ice-lite\\r\\n", "a=setup:actpass",
                             "a=mid:audio", "a=rtcp-mux", "m=audio 40002 UDP/TLS/RTP/SAVPF 0 101",
                             "\"from\":\"<sip:41@pbx.example.com>;tag=f\""})
        EXPECT_TRUE(has(p[0], line)) << line << "\n" << p[0];
    EXPECT_TRUE(has(p[0], "a=ice-ufrag:" + text_of(idle.wrtc_ice_ufrag)));
    EXPECT_EQ(p[1], "{\"candidate\":\"a=candidate:3410491555 1 udp 2113937161 127.0.0.1 40002 "
                    "typ host generation 0\\r\\n\"}");
    // After an offer the call is just seized; on the answer path of the next test the state goes
    // straight to connected.
    EXPECT_EQ(text_of(idle.wrtc_state), "seized");
    EXPECT_TRUE(idle.wrtc_offered);
    // The far end gives up: the browser is told and answers cancel-response.
    on_wrtc_sip_message(event(wrtc_cancel, "in-1"));
    EXPECT_EQ(pushes(idle), std::vector<std::string>{"{\"cancel\":\"true\"}"});
}

// Sets the connection up as if its browser had already offered: call id, seized state, ICE values
// and the noted description. The progress event then finds it by "out-1".
TEST_F(webrtc_events, the_answer_to_the_browsers_offer_echoes_its_mid) {
    http_connection& c = browser("l");
    c.wrtc_call_id = str("out-1");
    c.wrtc_state = str("seized");
    c.wrtc_ice_ufrag = str("u");
    c.wrtc_ice_pwd = str("p");
    note_browser_description(c, str("v=0\r\na=fingerprint:sha-256 AB:CD\r\nm=audio 9 x\r\n"
                                     "a=mid:0\r\n"));
    on_wrtc_sip_message(event(wrtc_invite_progress, "out-1"));
    auto p = pushes(c);
    ASSERT_EQ(p.size(), 2u);
    for (const char* line : {"a=group:BUNDLE 0\\r\\n", "a=mid:0\\r\\n", "a=setup:active"})
        EXPECT_TRUE(has(p[0], line)) << line << "\n" << p[0];
    // This candidate has no "a=" in front, unlike the one that follows an offer.
    EXPECT_EQ(p[1].find("{\"candidate\":\"candidate:0 1 UDP 2128609535 127.0.0.1 40002 typ host"), 0u);
    EXPECT_EQ(text_of(c.wrtc_state), "connected");
    str domain, fingerprint;
    int log_domain = 0;
    // The fingerprint comes back without its "sha-256" prefix, and the log domain equals the
    // domain_id given by browser().
    ASSERT_TRUE(wrtc_call_facts(str("out-1"), domain, log_domain, fingerprint));
    EXPECT_EQ(text_of(domain), browser_credentials_name);
    EXPECT_EQ(text_of(fingerprint), "AB:CD");
    EXPECT_EQ(log_domain, 1);
    EXPECT_FALSE(wrtc_call_facts(str("unknown"), domain, log_domain, fingerprint));
    // A refusal of the call ends it on the page and frees the connection.
    on_wrtc_sip_message(event(wrtc_invite_failed, "out-1"));
    EXPECT_EQ(pushes(c), std::vector<std::string>{"{\"bye\":\"true\"}"});
    EXPECT_EQ(text_of(c.wrtc_state), "idle");
    EXPECT_TRUE(str_is_empty(c.wrtc_call_id));
}

}  // namespace web_actions_webrtc_events
}  // namespace
