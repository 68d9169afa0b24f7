/*
 * Exercises digest authentication on both sides without a network: requests are parsed from text,
 * handed to the checking or answering code, and the outcome is read from return values, headers
 * and sent_packets. On the server side a nonce travels from a recorded challenge through
 * challenge_nonce into answer_for, and the result goes into the next register_request, so the
 * steps of a test depend on their order. The client side starts from challenge values and examines
 * the header added. The setting reader, the log settings and the state of call port 7 outlive a
 * test, so the tests that change them set them back.
 */
#include "sip/digest_auth.h"
#include "sip/registrar/registrar_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "crypto/md5.h"
#include "names/char_classes.h"
#include "sip/callport/call_port.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tests/sip/sent_packets.h"

namespace {
namespace sip_digest_auth {

// Stands in for the settings while sip_setting_reader points here: one setting reads "true", any
// other reads empty.
str empty_passwords_allowed(int index) {
    return index == setting_allow_empty_passwords ? str("true") : str();
}

// The realm goes into the hash, so the challenges and answer_for have to use the same one.
const str realm("pbx.example.com");

// Without an argument the request carries no Authorization header, like the first REGISTER of a
// client that has not been challenged yet.
sip_message register_request(const std::string& authorization = "") {
    std::string t =
        "REGISTER sip:pbx.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.20;branch=z9hG4bK1\r\n"
        "From: <sip:41@pbx.example.com>;tag=1\r\nTo: <sip:41@pbx.example.com>\r\nCall-ID: r1\r\n"
        "CSeq: 1 REGISTER\r\n";
    if (!authorization.empty()) t += "Authorization: " + authorization + "\r\n";
    t += "Content-Length: 0\r\n\r\n";
    sip_message m{str(t.c_str())};
    m.source.ip = str("\xc0\x00\x02\x14", 4);
    m.source.port = 5060;
    return m;
}

// The hash is always made for user 41, whatever name the header shows. Passing "42" or ""
// therefore changes the name alone and leaves a response that is right for 41.
std::string answer_for(const std::string& nonce, const char* user, const char* password,
                       const char* digest_uri = "sip:pbx.example.com") {
    // The last three arguments are qop, nc and cnonce; left empty, they give the older form of the
    // digest without qop.
    str response = digest_response(str(nonce.c_str()), str("41"), realm, str(password),
                                   str("REGISTER"), str(digest_uri), str(), str(), str());
    return std::string("Digest username=\"") + user + "\",realm=\"pbx.example.com\",nonce=\"" +
           nonce + "\",uri=\"" + digest_uri + "\",response=\"" + text_of(response) +
           "\",algorithm=MD5";
}

std::string challenge_nonce(const sip_message& response) {
    str value = sip_message_get_header(response, "WWW-Authenticate");
    // Skips the seven characters of "Digest " so that the comma-separated parameters start the
    // text.
    return text_of(find_param_value(str_from(value, 7), "nonce", ','));
}

TEST(digest_auth, server_challenge_and_check) {
    sent_packet_recorder recorder;
    nonce_set nonces;
    sip_message bare = register_request();
    // True means a reply went out and the request must not be processed; false lets it through.
    EXPECT_TRUE(challenge_request(bare, nonces, realm, str("41"), str("secret")));
    ASSERT_EQ(sent_packets.size(), 1u);
    // A reference into the vector, so it is read only before the next challenge appends a message
    // and may move the elements.
    sip_message& challenge = sent_packets[0];
    EXPECT_EQ(challenge.status, 401);
    EXPECT_EQ(text_of(challenge.reason), "Authentication Required");
    std::string www = text_of(sip_message_get_header(challenge, "WWW-Authenticate"));
    std::string nonce = challenge_nonce(challenge);
    // 32 hex digits, as many as a printed MD5 has.
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The whole value is compared, so the order and the quoting of the parameters count too.
    EXPECT_EQ(www, "Digest realm=\"pbx.example.com\",nonce=\"" + nonce +
                       "\",domain=\"sip:pbx.example.com\",algorithm=MD5");
    EXPECT_EQ(text_of(sip_message_get_header(challenge, "Server")),
              std::string("Korvane/") + KORVANE_VERSION);
    EXPECT_TRUE(str_is_empty(sip_message_get_header(challenge, "User-Agent")));

    sip_message good = register_request(answer_for(nonce, "41", "secret"));
    EXPECT_FALSE(challenge_request(good, nonces, realm, str("41"), str("secret")));
    // An accepted request sends nothing, so the count stays at one.
    EXPECT_EQ(sent_packets.size(), 1u);
    // The nonce served once; the same answer again draws a fresh challenge.
    sip_message replay = register_request(answer_for(nonce, "41", "secret"));
    EXPECT_TRUE(challenge_request(replay, nonces, realm, str("41"), str("secret")));
    ASSERT_EQ(sent_packets.size(), 2u);
    std::string fresh = challenge_nonce(sent_packets[1]);
    EXPECT_NE(fresh, nonce);

    // A wrong password uses the nonce up too, and the answer does not say
    // that the password was wrong.
    sip_message wrong = register_request(answer_for(fresh, "41", "guess"));
    EXPECT_TRUE(challenge_request(wrong, nonces, realm, str("41"), str("secret")));
    ASSERT_EQ(sent_packets.size(), 3u);
    EXPECT_TRUE(str_is_empty(sip_message_get_header(sent_packets[2], "Warning")));
    // The right password this time, yet refused, because the wrong guess has already consumed this
    // nonce.
    sip_message late = register_request(answer_for(fresh, "41", "secret"));
    EXPECT_TRUE(challenge_request(late, nonces, realm, str("41"), str("secret")));

    // Another user name is no answer; an empty one means the owner's; a
    // missing uri means the Request-URI.
    std::string n = challenge_nonce(sent_packets.back());
    sip_message other = register_request(answer_for(n, "42", "secret"));
    EXPECT_TRUE(challenge_request(other, nonces, realm, str("41"), str("secret")));
    n = challenge_nonce(sent_packets.back());
    sip_message anonymous = register_request(answer_for(n, "", "secret"));
    EXPECT_FALSE(challenge_request(anonymous, nonces, realm, str("41"), str("secret")));
    sip_message no_uri_request = register_request();
    // Called only to obtain another nonce, since the anonymous answer used up the last one.
    challenge_request(no_uri_request, nonces, realm, str("41"), str("secret"));
    n = challenge_nonce(sent_packets.back());
    std::string no_uri = answer_for(n, "41", "secret");
    // Cuts out the uri parameter but keeps the response, which was hashed over
    // sip:pbx.example.com. It matches only if the check falls back to the Request-URI, which is
    // the same text.
    no_uri.erase(no_uri.find(",uri="), std::string(",uri=\"sip:pbx.example.com\"").size());
    sip_message without_uri = register_request(no_uri);
    EXPECT_FALSE(challenge_request(without_uri, nonces, realm, str("41"), str("secret")));
    sent_packets.clear();
}

TEST(digest_auth, owners_and_limits) {
    sent_packet_recorder recorder;
    nonce_set full;
    // Fills the set with n1000 to n1256. The challenge below adds one nonce and the first in the
    // set's order, kept in smallest, gives way, so the size is 257 before and after.
    for (int i = 0; i < 257; i++)
        full.nonces.insert(str_format("n%d", 1000 + i));
    str smallest = *full.nonces.begin();
    sip_message r = register_request();
    challenge_request(r, full, realm, str("41"), str("secret"));
    EXPECT_EQ(full.nonces.size(), 257u);
    EXPECT_EQ(full.nonces.count(smallest), 0u);

    sip_message empty = register_request();
    // An owner with an empty password cannot be checked, so the request gets a 403 and no
    // challenge. Once the setting allows empty passwords, the same request passes without any
    // answer.
    EXPECT_TRUE(challenge_request(empty, full, realm, str("41"), str("")));
    EXPECT_EQ(sent_packets.back().status, 403);
    sip_setting_reader = empty_passwords_allowed;
    EXPECT_FALSE(challenge_request(empty, full, realm, str("41"), str("")));
    // The reader is process-wide; left in place it would change the settings for later tests.
    sip_setting_reader = nullptr;

    registrar_dialog record;
    record.trusted = str(" 10.0.0.0/8 ");
    record.realm = realm;
    record.username = str("41");
    record.password = str("secret");
    sip_message outsider = register_request();
    EXPECT_TRUE(registrar_authenticate_request(record, outsider));
    EXPECT_EQ(sent_packets.back().status, 403);
    record.trusted = str("192.0.2.0/24");
    EXPECT_TRUE(registrar_authenticate_request(record, outsider));
    EXPECT_EQ(sent_packets.back().status, 401);
    // A request already marked as authenticated passes without a new challenge.
    outsider.authenticated = true;
    EXPECT_FALSE(registrar_authenticate_request(record, outsider));

    // A trunk's MESSAGE is challenged with the Request-URI host as realm.
    srvtrunk trunk;
    trunk.username = str("t");
    trunk.password = str("pw");
    sip_message message = register_request();
    message.method = str("MESSAGE");
    // The mixed case is deliberate input: the realm is expected in lower case.
    uri_set(message.request_uri, str("sip:x@GW.Example.COM"));
    EXPECT_TRUE(trunk_authenticate_message(trunk, message));
    EXPECT_NE(text_of(sip_message_get_header(sent_packets.back(), "WWW-Authenticate"))
                  .find("realm=\"gw.example.com\""),
              std::string::npos);
    nonce_set held;
    // The nonce goes into the set the caller hands over, which is how a later answer can be
    // recognised.
    EXPECT_TRUE(held_request_authenticate(held, message, str("t"), str("pw")));
    EXPECT_EQ(held.nonces.size(), 1u);

    call_port_policy port;
    port.realm = realm;
    port.username = str("41");
    port.password = str("secret");
    // No request here carries an answer, so challenged tells whether the method is checked at all.
    // SIP has no response to an ACK, and a CANCEL cannot be sent again with credentials. A BYE is
    // challenged only with the flag set, and a port with a trunk does not challenge the INVITE.
    struct {
        const char* method;
        bool bye_flag;
        bool trunk;
        bool challenged;
    } cases[] = {{"INVITE", false, false, true},  {"ACK", false, false, false},
                 {"BYE", false, false, false},    {"BYE", true, false, true},
                 {"CANCEL", false, false, false}, {"INVITE", false, true, false}};
    for (auto& c : cases) {
        sip_message m = register_request();
        m.method = str(c.method);
        // Both fields are set in every round because the rows share one port.
        port.challenge_bye = c.bye_flag;
        port.trunk = c.trunk ? str("t1") : str();
        EXPECT_EQ(port_authenticate_request(port, m), c.challenged) << c.method;
    }
    sent_packets.clear();
}

// A refusal says why at the level the default thresholds (5) show; the
// first challenge of a client, which carries no answer yet, logs nothing.
TEST(digest_auth, refusals_logged_with_their_reason) {
    sent_packet_recorder recorder;
    logging_active = true;
    set_log_level(LOG_SIP, str("5"));
    set_log_max_entries(-1);
    // Drops what was logged earlier, so the list compared below holds only this test's lines.
    restart_log_capture();
    const std::string who = "REGISTER for sip:41@pbx.example.com from 192.0.2.20:5060 refused with ";
    nonce_set nonces;
    sip_message bare = register_request();
    challenge_request(bare, nonces, realm, str("41"), str("secret"));
    std::string nonce = challenge_nonce(sent_packets.back());
    sip_message wrong = register_request(answer_for(nonce, "41", "guess"));
    challenge_request(wrong, nonces, realm, str("41"), str("secret"));
    // The nonce 0123 was never handed out, so this is refused before the password matters.
    sip_message stale = register_request(answer_for("0123", "41", "secret"));
    challenge_request(stale, nonces, realm, str("41"), str("secret"));
    sip_message empty = register_request();
    challenge_request(empty, nonces, realm, str("41"), str(""));
    sip_message outsider = register_request();
    check_trusted_source(outsider, str("10.0.0.0/8"));
    // Five refusals but four lines, since the bare request logs nothing. Comparing the full list
    // also catches an extra line or a changed order.
    EXPECT_EQ(captured_log_lines(),
              (std::vector<std::string>{
                  "SIP: " + who + "401: password does not match",
                  "SIP: " + who + "401: answer to an unknown nonce",
                  "SIP: " + who + "403: no password to check against",
                  "SIP: " + who + "403: source address not in the trusted list",
              }));
    restart_log_capture();
    set_log_max_entries(0);
    set_log_level(LOG_SIP, str("0"));
    logging_active = false;
    sent_packets.clear();
}

TEST(digest_auth, client_answers) {
    // Call port 7 keeps the state of its answers.
    digest_client_state& port_state = get_call_port(7).auth;
    sip_message request = register_request();
    request.call_id = str("c7");
    // Both qop values are offered, and the answer is expected to choose auth.
    std::vector<str> www = {str(
        "Digest realm=\"biloxi.com\", qop=\"auth,auth-int\", nonce=\"dcd98b71\", opaque=\"5ccc\"")};
    EXPECT_TRUE(answer_challenge(request, www, {}, str("bob"), str("zanzibar"), 7));
    std::string v = text_of(sip_message_get_header(request, "Authorization"));
    // The cnonce is made up by the client, so it is read back from the header and fed into the
    // expected hash.
    str cnonce = find_param_value(str_from(str(v.c_str()), 7), "cnonce", ',');
    str expected = digest_response(str("dcd98b71"), str("bob"), str("biloxi.com"), str("zanzibar"),
                                   str("REGISTER"), str("sip:pbx.example.com"), str("auth"),
                                   str("00000001"), cnonce);
    EXPECT_EQ(v,
              "Digest realm=\"biloxi.com\",nonce=\"dcd98b71\",response=\"" + text_of(expected) +
                  "\",username=\"bob\",uri=\"sip:pbx.example.com\",qop=auth,nc=00000001,cnonce=\"" +
                  text_of(cnonce) + "\",opaque=\"5ccc\",algorithm=MD5");
    EXPECT_EQ(str_length(cnonce), 8);
    // The port remembers which header carried the answer and how often the nonce was used, so
    // later requests can be signed without a new challenge.
    EXPECT_EQ(text_of(port_state.header_name), "Authorization");
    EXPECT_EQ(port_state.count, 1);

    std::string second = text_of(port_digest_authorization(port_state, str("INVITE"), str("sip:b@h")));
    EXPECT_NE(second.find("nc=00000002"), std::string::npos);
    // The count stands at 2 here. Seven more calls bring it to 9 and the next one to 10, which
    // must print as 0000000a because nc is hexadecimal.
    for (int i = 0; i < 7; i++)
        port_digest_authorization(port_state, str("INVITE"), str("sip:b@h"));
    std::string ninth = text_of(port_digest_authorization(port_state, str("INVITE"), str("sip:b@h")));
    EXPECT_NE(ninth.find("nc=0000000a"), std::string::npos);

    // No qop: no qop, nc or cnonce, nothing kept; no realm: the From host.
    port_state = digest_client_state();
    sip_message plain = register_request();
    // The Basic challenge is passed over for the Digest one behind it. Coming from the proxy list,
    // it is answered in Proxy-Authorization.
    std::vector<str> proxy = {str("Basic realm=\"x\""), str("Digest nonce=\"abc\"")};
    EXPECT_TRUE(answer_challenge(plain, {}, proxy, str("bob"), str("pw"), 7));
    std::string pv = text_of(sip_message_get_header(plain, "Proxy-Authorization"));
    EXPECT_EQ(pv.find("qop"), std::string::npos);
    EXPECT_NE(pv.find("realm=\"pbx.example.com\""), std::string::npos);
    EXPECT_TRUE(str_is_empty(port_state.header_name));
    // With no stored header name there is nothing to sign with, so the result is empty.
    EXPECT_TRUE(str_is_empty(port_digest_authorization(port_state, str("BYE"), str("sip:x"))));

    // A nextnonce from Authentication-Info replaces the stored nonce.
    digest_client_state kept;
    kept.header_name = str("Authorization");
    kept.nonce = str("old");
    sip_message ok{
        str("SIP/2.0 200 Ok\r\nAuthentication-Info: nextnonce=\"fresh\", qop=auth\r\n\r\n")};
    update_next_nonce(kept, ok);
    EXPECT_EQ(text_of(kept.nonce), "fresh");

    sip_message none = register_request();
    // Basic alone cannot be answered, and the call reports false.
    EXPECT_FALSE(answer_challenge(none, {str("Basic realm=\"x\"")}, {}, str("bob"), str("pw"), -1));
    // Call port 7 outlives the test, so its state is put back to the initial one.
    port_state = digest_client_state();
}

}  // namespace sip_digest_auth
}  // namespace
