#include "sip/ntlm_crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "sip/crc32.h"
#include "sip/ntlmssp.h"

namespace {
namespace sip_ntlm_crypto {

std::string hex(const str& v) {
    str h = hex_encode(v, false);
    return std::string(str_data(h), str_length(h));
}

str unhex(const char* text) {
    return hex_decode(str(text));
}

// The NTLMv2 example of MS-NLMP (section 4.2.4): user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef,
// client challenge aa..aa, time 0, random session key 55..55, and the
// target information of the server "Server" in the domain "Domain".
ntlm_challenge example() {
    ntlm_challenge c;
    c.valid = true;
    c.flags = NEGOTIATE_UNICODE | NEGOTIATE_KEY_EXCHANGE | NEGOTIATE_128 | NEGOTIATE_NTLM2_KEY;
    c.server_challenge = unhex("0123456789abcdef");
    c.client_challenge = unhex("aaaaaaaaaaaaaaaa");
    c.timestamp = unhex("0000000000000000");
    c.target_information = unhex(
        "02000c0044006f006d00610069006e0001000c00530065007200760065007200"
        "00000000");
    c.exported_session_key = unhex("55555555555555555555555555555555");
    return c;
}

TEST(ntlm_crypto, ms_nlmp_ntlmv2_example) {
    ntlm_challenge c = example();
    str key = ntowf_v2(c, str("Password"), str("User"), str("Domain"));
    EXPECT_EQ(hex(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    str response = nt_response_v2(c, key);
    EXPECT_EQ(hex(str_left(response, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
    EXPECT_EQ(hex(c.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
    EXPECT_EQ(hex(ntlm_encrypted_session_key(c)), "c5dad2544fc9799094ce1ce90bc9d03e");
    EXPECT_EQ(hex(str_substr(response, 16, 8)), "0101000000000000");
    EXPECT_EQ(str_length(lm_response_v2()), 0);

    str signing, sealing;
    ntlm_signing_keys(c.exported_session_key, signing, sealing);
    EXPECT_EQ(hex(signing), "4788dc861b4782f35d43fd98fe1a2d39");
    EXPECT_EQ(hex(sealing), "59f600973cc4960a25480a7c196e4c58");
}

TEST(ntlm_crypto, unicode_timestamp_and_signatures) {
    ntlm_challenge plain;
    EXPECT_EQ(hex(ntlm_unicode(plain, str(""), true)), "");
    EXPECT_EQ(hex(ntlm_unicode(plain, str("ab"), true)), "61006200");
    EXPECT_EQ(hex(ntlm_unicode(plain, str("ab"), false)), "6162");
    plain.time = 0;
    EXPECT_EQ(hex(ntlm_timestamp(plain)), "00803ed5deb19d01");
    ntlm_challenge stamped = example();
    stamped.timestamp = unhex("0102030405060708");
    str blob = ntlmv2_blob(stamped);
    EXPECT_EQ(hex(str_substr(blob, 8, 8)), "0102030405060708");

    str text("<NTLM><0a0b0c0d><1><realm><target>");
    str signing, sealing;
    ntlm_signing_keys(unhex("55555555555555555555555555555555"), signing, sealing);
    str first_text = ntlm_sign_ess(text, signing, sealing);
    std::string first(str_data(first_text), str_length(first_text));
    EXPECT_TRUE(str_equals(first_text, ntlm_sign_ess(text, signing, sealing)));
    EXPECT_EQ(first.substr(0, 8), "01000000");
    EXPECT_EQ(first.substr(24), "64000000");
    str a = ntlm_sign_v1(text, signing), b = ntlm_sign_v1(text, signing);
    std::string v1a(str_data(a), str_length(a)), v1b(str_data(b), str_length(b));
    EXPECT_EQ(v1a.size(), 32u);
    EXPECT_EQ(v1a.substr(0, 8), v1b.substr(0, 8));
    EXPECT_EQ(v1a.substr(16), v1b.substr(16));  // only the four random bytes differ

    EXPECT_EQ(crc32(str("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(str("")), 0u);
}

}  // namespace sip_ntlm_crypto
}  // namespace
