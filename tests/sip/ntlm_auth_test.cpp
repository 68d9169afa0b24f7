#include "sip/ntlm_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "sip/digest_auth.h"
#include "sip/ntlmssp.h"
#include "sip/sip_message.h"
#include "sip/sip_transport.h"
#include "support/hex.h"

namespace {
namespace sip_ntlm_auth {

const uint32_t ess_flags = NEGOTIATE_UNICODE | NEGOTIATE_NTLM2_KEY | NEGOTIATE_128 |
                           NEGOTIATE_KEY_EXCHANGE | NEGOTIATE_SIGN;

// A server challenge message, by default with extended session security,
// as base64.
str challenge_token(uint32_t flags = ess_flags) {
    std::string m("NTLMSSP\0\2\0\0\0", 12);
    m += std::string("\0\0\0\0\x30\0\0\0", 8);  // empty TargetName at 48
    for (int i = 0; i < 4; i++)
        m += char(flags >> (8 * i));
    m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8) + std::string(16, '\0');
    return base64_encode(str(m.data(), int(m.size())), 0);
}

sip_message lync_register() {
    sip_message m(str("REGISTER"), sip_address(str("<sip:alice@lync.example.com>;tag=f1")),
                  sip_address(str("<sip:alice@lync.example.com>")), str("reg1"), str());
    uri_set(m.request_uri, str("sip:lync.example.com"));
    m.cseq = 3;
    m.auth_user = str("CORP\\alice");
    m.auth_password = str("secret");
    return m;
}

str answer(const char* value, const char* call_id) {
    return answer_challenge_header("Authorization", str(call_id), {str(value)}, str("h"),
                                   str("REGISTER"), str("sip:lync.example.com"), str("CORP\\alice"),
                                   str("secret"), -1);
}

TEST(ntlm_auth, exchange_states) {
    lync_users.clear();
    lync_registration& alice = lync_users[str("alice")];
    alice.user = str("alice");
    alice.context.registration_call_id = str("reg1");
    ntlm_security_context& c = alice.context;
    const char* params =
        "NTLM realm=\"SIP Communications Service\", targetname=\"lync.example.com\", version=4";

    EXPECT_EQ(text_of(answer(params, "reg1")), "NTLM alice");
    EXPECT_EQ(c.state, 0u);

    sip_message first = lync_register();
    ntlm_add_authorization(c, first);
    EXPECT_EQ(
        text_of(sip_message_get_header(first, "Authorization")),
        "NTLM qop=\"auth\", realm=\"SIP Communications Service\", targetname=\"lync.example.com\", "
        "gssapi-data=\"\", version=4");
    EXPECT_EQ(c.state, 1u);
    EXPECT_NE(c.expiry, 0u);

    std::string with_token =
        std::string(params) + ", gssapi-data=\"" + text_of(challenge_token()) + "\"";
    EXPECT_EQ(text_of(answer(with_token.c_str(), "reg1")), "NTLM alice");
    EXPECT_FALSE(str_is_empty(c.outgoing_token));
    EXPECT_TRUE(c.extended_session_security);
    EXPECT_EQ(str_length(c.client_signing_key), 16);

    sip_message second = lync_register();
    ntlm_add_authorization(c, second);
    std::string v = text_of(sip_message_get_header(second, "Authorization"));
    EXPECT_NE(v.find("gssapi-data=\"" + text_of(c.outgoing_token) + "\""), std::string::npos);
    EXPECT_NE(v.find("cnum=\"1\", response=\"01000000"), std::string::npos);
    EXPECT_EQ(c.state, 2u);

    sip_message third = lync_register();
    ntlm_add_authorization(c, third);
    v = text_of(sip_message_get_header(third, "Authorization"));
    EXPECT_EQ(v.find("gssapi-data"), std::string::npos);
    EXPECT_NE(v.find("cnum=\"2\""), std::string::npos);

    // Any challenge made of parameters while established starts over.
    EXPECT_EQ(text_of(answer(params, "reg1")), "");
    EXPECT_EQ(c.state, 0u);

    // A new exchange whose server offers no extended session security
    // signs without the keys of the last one.
    sip_message again = lync_register();
    ntlm_add_authorization(c, again);
    std::string plain = std::string(params) + ", gssapi-data=\"" +
                        text_of(challenge_token(NEGOTIATE_UNICODE | NEGOTIATE_SIGN)) + "\"";
    EXPECT_EQ(text_of(answer(plain.c_str(), "reg1")), "NTLM alice");
    EXPECT_FALSE(c.extended_session_security);

    // A Call-ID that no Lync user has leaves the value to the next one.
    str digest = answer_challenge_header(
        "Authorization", str("other"), {str(params), str("Digest realm=\"r\", nonce=\"n\"")},
        str("h"), str("REGISTER"), str("sip:x"), str("u"), str("p"), -1);
    EXPECT_EQ(text_of(digest).substr(0, 13), "Digest realm=");

    // After the lifetime the request goes out bare and the exchange restarts.
    c.state = 2;
    c.cnum = 5;
    c.expiry = 1;
    sip_message late = lync_register();
    late.challenges_answered = 1;
    ntlm_add_authorization(c, late);
    EXPECT_TRUE(sip_message_get_header_list(late, "Authorization", "", false, ',').empty());
    EXPECT_EQ(c.state, 0u);
    EXPECT_EQ(c.cnum, 0);
    EXPECT_EQ(late.challenges_answered, 0);
    lync_users.clear();
}

TEST(ntlm_auth, signed_text_and_version_3) {
    sip_message m = lync_register();
    sip_address_set_tag(m.to, str("t9"));
    m.expires = str("3600");
    sip_message_add_header(m, str("P-Preferred-Identity"), str("<tel:+4930123>"));
    EXPECT_EQ(text_of(ntlm_signed_text(m, str("NTLM"), str("0a0b0c0d"), 1, str("R"), str("T"), 4)),
              "<NTLM><0a0b0c0d><1><R><T><reg1><3><REGISTER><sip:alice@lync.example.com><f1>"
              "<sip:alice@lync.example.com><t9><><tel:+4930123><3600>");
    EXPECT_EQ(text_of(ntlm_signed_text(m, str("NTLM"), str("c"), 2, str("R"), str("T"), 2)),
              "<NTLM><c><2><R><T><reg1><3><REGISTER><sip:alice@lync.example.com><f1><t9><3600>");

    ntlm_security_context c;
    c.version = 3;
    c.state = 2;
    EXPECT_EQ(text_of(ntlm_signature_fields(c, m)), "");
    EXPECT_EQ(c.cnum, 0);
}

}  // namespace sip_ntlm_auth
}  // namespace
