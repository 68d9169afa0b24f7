// The browser phone's and the call button's SIP texts: what each command
// posts, in which call state, and what the browser may not put into SIP.
#include "web/actions/webrtc_calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/xml.h"
#include "crypto/md5.h"
#include "link/control/handlers_wrtc.h"
#include "net/black_white.h"
#include "support/log_capture.h"
#include "tests/link/posted_messages.h"
#include "tests/web/web_fixture.h"
#include "web/actions/websocket_commands.h"

namespace {
namespace web_actions_webrtc_calls {

using web_test::add_accounts;
using web_test::web_fixture;

// The doubled backslashes keep the line breaks as JSON escapes, since this text is pasted into
// JSON commands and turns into real line breaks only when they are parsed. It ends with a break,
// so a test can append another SDP line.
const char* const offer = "v=0\r\\no=- 1 1 IN IP4 127.0.0.1\r\\ns=-\r\\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\\n";

// Feeds JSON commands to process_websocket_command as a browser would and reads the SIP texts that
// come out on the link side. The call lives in the wrtc_ fields of the connection: the state
// decides which commands are accepted, and the parties and call id go into the SIP headers. Tests
// move between these two ends, with command() going in and texts() coming out. Some set the fields
// by hand to stand for what the link would have reported.
class webrtc_calls : public web_fixture {
  protected:
    void SetUp() override {
        web_fixture::SetUp();
        add_accounts();
        restart_log_capture();
    }
    void TearDown() override {
        // Registering leaves rows behind, which are dropped so that the next test starts without
        // them.
        drop_all_rows(registrations);
        web_fixture::TearDown();
    }
    // Each call opens a new connection, but all of them share session u1 and account 10, whose
    // name in SIP is 40.
    http_connection& browser() {
        http_connection& c = connect_client();
        c.connection_mode = mode_websocket;
        websocket_connections.insert(c.connection_number);
        session_map[str("u1")].session_level = level_user;
        c.session_id = str("u1");
        c.domain_id = 1;
        c.account_id = 10;
        return c;
    }
    // The SIP texts posted since the last call, oldest first.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        // Each posted body is an XML element with the SIP text as escaped content, so it has to be
        // unescaped before headers can be compared.
        for (const str& body : posted_messages::bodies()) {
            xml_node node(body, 0);
            out.push_back(text_of(xml_unescape(node.content)));
        }
        // Emptying the list lets the tests count the texts of one step; otherwise those of earlier
        // steps would be counted again.
        posted.clear();
        return out;
    }
    static void command(http_connection& c, const std::string& text) {
        process_websocket_command(c, str(text.c_str()));
    }
    // An incoming call offered to the browser, as the link's side sets it.
    static void offer_call(http_connection& c) {
        c.wrtc_call_id = str("in-1");
        c.wrtc_from = str("<sip:41@pbx.example.com>;tag=f1");
        c.wrtc_to = str("<sip:40@pbx.example.com>");
        c.wrtc_state = str("seized");
        // This flag tells an incoming call from an outgoing one, since both can be in state
        // seized. It decides, for example, between a 486 and a CANCEL when the browser goes away.
        c.wrtc_offered = true;
    }
    posted_messages posted;
};

std::string line_of(const std::string& text, const std::string& name) {
    return web_test::header_of(text, name);
}

TEST_F(webrtc_calls, register_twice_keeps_the_call_id_and_changes_the_line) {
    http_connection& c = browser();
    command(c, "{\"action\":\"sip-register\"}");
    // Copied now because the second registration replaces the line in the connection.
    std::string line1 = text_of(c.wrtc_line);
    command(c, "{\"action\":\"sip-register\"}");
    auto t = texts();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "REGISTER sip:pbx.example.com SIP/2.0");
    EXPECT_EQ(line_of(t[0], "Call-ID"), "1-40");
    EXPECT_EQ(line_of(t[1], "Call-ID"), "1-40");
    EXPECT_NE(text_of(c.wrtc_line), line1);
    // The Contact has to name the current line, the one stored with the connection after the
    // second registration.
    EXPECT_NE(line_of(t[1], "Contact").find(";line=" + text_of(c.wrtc_line) + ";wrtc=true>"),
              std::string::npos);
    EXPECT_NE(line_of(t[0], "Via").find(";rport;WRTC"), std::string::npos);
}

TEST_F(webrtc_calls, outgoing_call_posts_one_invite_and_refuses_forged_text) {
    http_connection& c = browser();
    // In order: a line break that would add a header, a foreign host, no target at all, SDP with
    // bare line feeds, and SDP with a null character. The escapes take effect only after JSON
    // parsing, so the check has to look at the decoded values.
    struct {
        std::string to, sdp;
    } refused[] = {
        {"41\\r\\nX-Forged: 1", offer},
        {"41@evil.example", offer},
        {"", offer},
        {"41", "v=0\\nm=audio"},
        {"41", "v=0\\r\\n\\u0000\\r\\n"},
    };
    for (auto& k : refused) {
        command(c, "{\"action\":\"sdp-packet\",\"to\":\"" + k.to + "\",\"sdp\":{\"sdp\":\"" + k.sdp +
                       "\"}}");
        EXPECT_TRUE(texts().empty()) << k.to << " " << k.sdp;
        // A refused command must leave the connection idle, or the valid call further down would
        // be turned away as busy.
        EXPECT_EQ(text_of(c.wrtc_state), "idle");
    }
    command(c, std::string("{\"action\":\"sdp-packet\",\"to\":\"41\",\"sdp\":{\"sdp\":\"") + offer +
                   "\"}}");
    // Busy with a call: a second offer goes nowhere.
    command(c, std::string("{\"action\":\"sdp-packet\",\"to\":\"42\",\"sdp\":{\"sdp\":\"") + offer +
                   "\"}}");
    auto t = texts();
    // Two valid offers were sent, to 41 and 42, and only the first one may show up.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "INVITE sip:41@pbx.example.com SIP/2.0");
    EXPECT_EQ(line_of(t[0], "To"), "<sip:41@pbx.example.com>");
    EXPECT_EQ(line_of(t[0], "Call-Type"), "WRTC");
    // ICE asks for at least 4 characters in the user fragment and 22 in the password; 16 and 24
    // satisfy both.
    EXPECT_EQ(line_of(t[0], "Local-Ice-Ufrag").size(), 16u);
    EXPECT_EQ(line_of(t[0], "Local-Ice-Pwd").size(), 24u);
    EXPECT_EQ(text_of(c.wrtc_state), "seized");
    // Hanging up as the caller puts the browser's From first.
    c.wrtc_from = str("<sip:40@pbx.example.com>;tag=a");
    c.wrtc_to = str("<sip:41@pbx.example.com>;tag=b");
    // With caller set, From and To are used as stored. Without it they are swapped, as the hang-up
    // of an answered call shows in a later test.
    command(c, "{\"action\":\"sip-bye\",\"caller\":\"true\"}");
    t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(line_of(t[0], "From"), "<sip:40@pbx.example.com>;tag=a");
    // The request goes to the far party's URI, without display name or tag.
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "BYE sip:41@pbx.example.com SIP/2.0");
    EXPECT_EQ(text_of(c.wrtc_state), "idle");
}

// The answer prepares this side as DTLS server, unless the browser takes
// that role ("a=setup:passive").
TEST_F(webrtc_calls, answer_prepares_the_dtls_role_the_browser_leaves) {
    const struct {
        const char* setup;
        int prepared;
    } cases[] = {{"active", 1}, {"passive", 0}};
    for (const auto& k : cases) {
        http_connection& c = browser();
        offer_call(c);
        // The counter runs on across rounds, so only the difference to this value belongs to the
        // current answer.
        int before = wrtc_dtls_calls();
        // The setup line is appended directly to the offer, which works because the offer ends
        // with a line break.
        command(c, std::string("{\"action\":\"sdp-200ok\",\"sdp\":{\"sdp\":\"") + offer +
                       "a=setup:" + k.setup + "\\r\\n\"}}");
        EXPECT_EQ(texts().size(), 1u) << k.setup;
        EXPECT_EQ(wrtc_dtls_calls() - before, k.prepared) << k.setup;
        // Ends the call and, with texts() after it, discards the BYE, so that the next round
        // counts its own answer only.
        command(c, "{\"action\":\"sip-bye\"}");
        texts();
    }
}

TEST_F(webrtc_calls, answers_need_an_offered_call) {
    http_connection& c = browser();
    // No call has been offered yet, so each of these commands has to be dropped without posting
    // anything.
    for (const char* a : {"sip-ringing", "sip-busy", "bye-response", "cancel-response", "sip-bye"})
        command(c, std::string("{\"action\":\"") + a + "\"}");
    command(c, std::string("{\"action\":\"sdp-200ok\",\"sdp\":{\"sdp\":\"") + offer + "\"}}");
    command(c, "{\"action\":\"sip-info\",\"dtmf\":\"5\"}");
    EXPECT_TRUE(texts().empty());

    offer_call(c);
    // Six commands follow but four texts are expected: ringing, answer, one INFO and the BYE. The
    // two other INFO commands are refused, one for a line break in the digit and one because E is
    // no DTMF key.
    command(c, "{\"action\":\"sip-ringing\"}");
    command(c, std::string("{\"action\":\"sdp-200ok\",\"sdp\":{\"sdp\":\"") + offer + "\"}}");
    command(c, "{\"action\":\"sip-info\",\"dtmf\":\"5\"}");
    command(c, "{\"action\":\"sip-info\",\"dtmf\":\"5\\r\\nX: 1\"}");
    command(c, "{\"action\":\"sip-info\",\"dtmf\":\"E\"}");
    command(c, "{\"action\":\"sip-bye\"}");
    auto t = texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "SIP/2.0 180 Ringing");
    // The stored To has no tag, so the ringing answer adds one.
    EXPECT_EQ(line_of(t[0], "To").find("<sip:40@pbx.example.com>;tag="), 0u);
    EXPECT_EQ(t[1].substr(0, t[1].find("\r\n")), "SIP/2.0 200 Ok");
    // The final answer must repeat the tag of the 180, because SIP identifies the dialog by its
    // tags and a new tag would look like another dialog.
    EXPECT_EQ(line_of(t[1], "To"), line_of(t[0], "To"));
    // The length counts line breaks too: "Signal= 5" is 9 characters and "Duration= 160" is 13,
    // and two bytes of line end for each make 26.
    EXPECT_EQ(line_of(t[2], "Content-Length"), "26");
    EXPECT_EQ(t[2].substr(t[2].size() - 26), "Signal= 5\r\nDuration= 160\r\n");
    // The callee hangs up: From and To swapped.
    EXPECT_EQ(t[3].substr(0, 4), "BYE ");
    EXPECT_EQ(line_of(t[3], "From"), line_of(t[0], "To"));
    EXPECT_EQ(text_of(c.wrtc_state), "idle");

    offer_call(c);
    command(c, "{\"action\":\"cancel-response\"}");
    t = texts();
    // A CANCEL has a transaction of its own in SIP, so two answers are needed: 200 for the CANCEL
    // and 487 for the INVITE it ends.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "SIP/2.0 200 Ok");
    EXPECT_EQ(t[1].substr(0, t[1].find("\r\n")), "SIP/2.0 487 Request Terminated");
    // The cancelled call is over, so a call has to be offered again before busy can be answered.
    offer_call(c);
    command(c, "{\"action\":\"sip-busy\"}");
    t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "SIP/2.0 486 Busy Here");
}

TEST_F(webrtc_calls, call_button_needs_the_trunks_token) {
    set_cell(domains, 2, "name", str("other.example.com"), false, false);
    set_cell(trunks, 7, "domain", str("1"), false, false);
    set_cell(trunks, 7, "name", str("Sales"), false, false);
    set_cell(trunks, 7, "uuid", str("3f2a-77"), false, false);
    // The token is the first 8 hex digits of the MD5 of the trunk's uuid, in lower case.
    std::string token = text_of(str_left(md5_hex(str("3f2a-77")), 8));
    std::string upper = token;
    for (char& ch : upper)
        ch = char(toupper(ch));
    EXPECT_TRUE(check_trunk_token(str("1"), str("7"), str(token.c_str())));
    // The comparison is exact: upper case does not match, neither does an empty token nor the
    // first 7 of the 8 characters. A correct token also fails when the domain is not the one of
    // the trunk.
    struct {
        const char* domain;
        std::string token;
    } refused[] = {{"1", upper}, {"2", token}, {"1", ""}, {"1", token.substr(0, 7)}};
    for (auto& k : refused)
        EXPECT_FALSE(check_trunk_token(str(k.domain), str("7"), str(k.token.c_str())))
            << k.domain << " " << k.token;

    // This connection gets no session and no account; the token in the command is all it has to
    // show.
    http_connection& c = connect_client();
    c.connection_mode = mode_websocket;
    websocket_connections.insert(c.connection_number);
    auto call = [&](const std::string& domain, const std::string& t, const std::string& from) {
        command(c, "{\"action\":\"web-sdp-packet\",\"domain\":\"" + domain +
                       "\",\"trunk\":\"7\",\"line\":\"" + t + "\",\"from\":\"" + from +
                       "\",\"sdp\":{\"sdp\":\"" + offer + "\"}}");
    };
    call("1", upper, "");
    call("2", token, "");
    EXPECT_TRUE(texts().empty());
    // After C++ and JSON unescaping the name is Ann "Q" \x. Quotes and backslash have to be
    // escaped again in the From header, or the quoted display name would end too early.
    call("1", token, "Ann \\\"Q\\\" \\\\x");
    auto t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")),
              "INVITE sip:webrtc@pbx.example.com;line=" + token + " SIP/2.0");
    std::string from = line_of(t[0], "From");
    // Compared only up to the tag, which the test does not know in advance.
    EXPECT_EQ(from.substr(0, from.find(";tag=")),
              "\"Ann \\\"Q\\\" \\\\x\" <sip:webrtc@pbx.example.com>");
    // The called side is shown with the name of the trunk, while the SIP user is webrtc on both
    // sides.
    EXPECT_EQ(line_of(t[0], "To"), "\"Sales\" <sip:webrtc@pbx.example.com>");
    // One call per connection.
    call("1", token, "");
    EXPECT_TRUE(texts().empty());
    // Hanging up names domain, trunk and token again, and the BYE goes to the same line as the
    // INVITE.
    command(c, "{\"action\":\"web-endcall\",\"domain\":\"1\",\"trunk\":\"7\",\"line\":\"" + token +
                   "\"}");
    t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")),
              "BYE sip:webrtc@pbx.example.com;line=" + token + " SIP/2.0");
}

TEST_F(webrtc_calls, a_source_repeating_bad_tokens_is_refused) {
    set_cell(trunks, 7, "domain", str("1"), false, false);
    set_cell(trunks, 7, "uuid", str("3f2a-77"), false, false);
    std::string token = text_of(str_left(md5_hex(str("3f2a-77")), 8));
    // The threshold is lowered so that a few attempts are enough; it is not tied to this
    // connection and therefore has to be set back at the end.
    bw_set_thresholds(3, 60000);
    http_connection& c = connect_client();
    c.connection_mode = mode_websocket;
    websocket_connections.insert(c.connection_number);
    // Four wrong tokens exceed the threshold of 3, so the right token sent afterwards is refused
    // as well.
    for (int i = 0; i < 4; i++)
        command(c, "{\"action\":\"web-sdp-packet\",\"domain\":\"1\",\"trunk\":\"7\",\"line\":"
                   "\"00000000\",\"sdp\":{\"sdp\":\"" + std::string(offer) + "\"}}");
    command(c, "{\"action\":\"web-sdp-packet\",\"domain\":\"1\",\"trunk\":\"7\",\"line\":\"" +
                   token + "\",\"sdp\":{\"sdp\":\"" + offer + "\"}}");
    EXPECT_TRUE(texts().empty());
    // Raised again so that wrong tokens in later tests do not lead to a refusal.
    bw_set_thresholds(1000, 60000);
}

}  // namespace web_actions_webrtc_calls
}  // namespace

namespace {
namespace web_actions_webrtc_calls {

TEST_F(webrtc_calls, a_browser_that_goes_leaves_no_far_end_waiting) {
    // An offered call that was not answered gets a 486, whether seized or ringing. A call made by
    // the browser is cancelled as long as it is not connected, and after that only a BYE ends it.
    struct {
        const char* state;
        bool offered;
        const char* first_line;
    } cases[] = {
        {"seized", true, "SIP/2.0 486 Busy Here"},
        {"ringback", true, "SIP/2.0 486 Busy Here"},
        {"seized", false, "CANCEL sip:41@pbx.example.com SIP/2.0"},
        {"connected", false, "BYE sip:41@pbx.example.com SIP/2.0"},
    };
    for (auto& k : cases) {
        http_connection& c = browser();
        offer_call(c);
        // Overrides the party set by offer_call, so the request line must show 41, without the
        // tag, as its target.
        c.wrtc_to = str("<sip:41@pbx.example.com>;tag=b");
        c.wrtc_state = str(k.state);
        c.wrtc_offered = k.offered;
        end_websocket_connection(c);
        auto t = texts();
        ASSERT_EQ(t.size(), 1u) << k.state;
        EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), k.first_line) << k.state;
        EXPECT_EQ(text_of(c.wrtc_state), "idle");
        // With the call id gone and the state idle, nothing is left on the connection that could
        // end the same call a second time.
        EXPECT_TRUE(str_is_empty(c.wrtc_call_id));
    }
    http_connection& idle = browser();
    // A connection without a call has no far end to tell, so closing it posts nothing.
    end_websocket_connection(idle);
    EXPECT_TRUE(texts().empty());
    // Before any answer the CANCEL names the parties of the INVITE.
    http_connection& caller = browser();
    command(caller, std::string("{\"action\":\"sdp-packet\",\"to\":\"41\",\"sdp\":{\"sdp\":\"") +
                        offer + "\"}}");
    // Read here both to keep the INVITE for comparison and to empty the list, so that the next
    // texts() returns the CANCEL alone.
    auto invite = texts();
    ASSERT_EQ(invite.size(), 1u);
    end_websocket_connection(caller);
    auto t = texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].substr(0, t[0].find("\r\n")), "CANCEL sip:41@pbx.example.com SIP/2.0");
    // The far end matches a CANCEL to its INVITE by these headers, so From and Call-ID must be
    // repeated exactly. To carries no tag, because no answer has supplied one.
    EXPECT_EQ(line_of(t[0], "From"), line_of(invite[0], "From"));
    EXPECT_EQ(line_of(t[0], "To"), "<sip:41@pbx.example.com>");
    EXPECT_EQ(line_of(t[0], "Call-ID"), line_of(invite[0], "Call-ID"));
}

}  // namespace web_actions_webrtc_calls
}  // namespace
