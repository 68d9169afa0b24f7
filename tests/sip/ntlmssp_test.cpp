#include "sip/ntlmssp.h"

#include <gtest/gtest.h>

#include <string>

#include "base/encoding.h"
#include "support/hex.h"

namespace {
namespace sip_ntlmssp {

void u16(std::string& out, unsigned v) {
    out += char(v & 0xff);
    out += char(v >> 8);
}
void u32(std::string& out, uint32_t v) {
    u16(out, v & 0xffff);
    u16(out, v >> 16);
}
std::string utf16(const std::string& s) {
    std::string out;
    for (char c : s)
        out += c, out += '\0';
    return out;
}
std::string av(unsigned id, const std::string& value) {
    std::string out;
    u16(out, id);
    u16(out, unsigned(value.size()));
    return out + value;
}

// A challenge message whose TargetName starts at name_offset (48, or 32
// when there are no TargetInfoFields before the payload).
std::string challenge_bytes(uint32_t flags, uint32_t name_offset) {
    std::string name = utf16("Server");
    std::string info = av(2, utf16("Domain")) + av(1, utf16("Server")) +
                       av(7, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)) + av(0, "");
    std::string m("NTLMSSP\0", 8);
    u32(m, 2);
    u16(m, unsigned(name.size()));
    u16(m, unsigned(name.size()));
    u32(m, name_offset);
    u32(m, flags);
    m += "\x01\x23\x45\x67\x89\xab\xcd\xef";
    m += std::string(8, '\0');
    uint32_t info_offset = name_offset + uint32_t(name.size());
    if (name_offset > 32) {
        u16(m, unsigned(info.size()));
        u16(m, unsigned(info.size()));
        u32(m, info_offset);
    }
    m.resize(name_offset, '\0');
    return m + name + info;
}

str base64(const std::string& bytes) {
    return base64_encode(str(bytes.data(), int(bytes.size())), 0);
}

const uint32_t offered = NEGOTIATE_UNICODE | NEGOTIATE_NTLM | NEGOTIATE_TARGET_INFO |
                         NEGOTIATE_NTLM2_KEY | NEGOTIATE_128 | NEGOTIATE_SIGN |
                         NEGOTIATE_ALWAYS_SIGN | NEGOTIATE_SEAL | NEGOTIATE_56;

TEST(ntlmssp, reads_challenge) {
    ntlm_challenge c(base64(challenge_bytes(offered, 48)), 0);
    ASSERT_TRUE(c.valid);
    EXPECT_EQ(text_of(c.target_name), "Server");
    EXPECT_EQ(text_of(c.netbios_domain_name), "Domain");
    EXPECT_EQ(text_of(c.netbios_computer_name), "Server");
    EXPECT_EQ(text_of(c.timestamp), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    EXPECT_EQ(str_length(c.target_information), 16 + 16 + 12 + 4);
    EXPECT_EQ(text_of(hex_encode(c.server_challenge, false)), "0123456789abcdef");
    EXPECT_TRUE(ntlm_has_ess128(c));

    // TargetInfoFields are read at 32 when the name starts at 32: here they
    // are the name's own bytes, which make no target information.
    ntlm_challenge short_form(base64(challenge_bytes(offered, 32)), 0);
    EXPECT_TRUE(short_form.valid);

    ntlm_challenge oem(base64(challenge_bytes(NEGOTIATE_OEM, 48)), 0);
    EXPECT_EQ(str_length(oem.target_name), 12);  // taken unchanged without Unicode

    const std::string bad[] = {"", "TlRMTQ==", text_of(base64(std::string("NTLMSSP\0\3", 9)))};
    for (const std::string& b : bad)
        EXPECT_FALSE(ntlm_challenge(str(b.c_str()), 0).valid) << b;
    // Cut anywhere: never read past the bytes, still a challenge.
    std::string full = challenge_bytes(offered, 48);
    for (size_t cut = 9; cut < full.size(); cut += 7) {
        ntlm_challenge part(base64(full.substr(0, cut)), 0);
        EXPECT_TRUE(part.valid) << cut;
    }
}

TEST(ntlmssp, answer_flags_and_authenticate_message) {
    ntlm_challenge c(base64(challenge_bytes(offered, 48)), 0);
    ntlm_challenge flags = c;
    ntlm_answer_flags(flags);
    EXPECT_EQ(flags.flags, uint32_t(NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_DATAGRAM_STYLE |
                                    NEGOTIATE_SIGN | NEGOTIATE_ALWAYS_SIGN | NEGOTIATE_TARGET_INFO |
                                    NEGOTIATE_NTLM2_KEY | NEGOTIATE_128));

    str message = ntlm_authenticate_message(c, str("CORP\\alice"), str("secret"));
    std::string m = text_of(base64_decode(message));
    ASSERT_GE(m.size(), 64u);
    auto field16 = [&](size_t at) {
        return unsigned((unsigned char)m[at]) | unsigned((unsigned char)m[at + 1]) << 8;
    };
    auto field32 = [&](size_t at) { return field16(at) | field16(at + 2) << 16; };
    EXPECT_EQ(m.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
    EXPECT_EQ(field16(12), 0u);   // no LM response
    EXPECT_EQ(field32(32), 64u);  // the domain comes first in the payload
    EXPECT_EQ(m.substr(64, field16(28)), utf16("CORP"));
    EXPECT_EQ(m.substr(field32(40), field16(36)), utf16("alice"));
    EXPECT_EQ(field16(44), 0u);  // no workstation
    unsigned nt_length = field16(20);
    EXPECT_EQ(nt_length, 16u + 28u + unsigned(str_length(c.target_information)) + 4u);
    EXPECT_EQ(field16(52), 0u);  // no key exchange offered
    EXPECT_EQ(field32(56), unsigned(m.size()));
    EXPECT_EQ(field32(60), flags.flags);
    EXPECT_EQ(std::string(str_data(message), str_length(message)).find('\n'), std::string::npos);

    ntlm_challenge leading(base64(challenge_bytes(offered | NEGOTIATE_KEY_EXCHANGE, 48)), 0);
    std::string m2 =
        text_of(base64_decode(ntlm_authenticate_message(leading, str("\\bob"), str("pw"))));
    auto f16 = [&](size_t at) {
        return unsigned((unsigned char)m2[at]) | unsigned((unsigned char)m2[at + 1]) << 8;
    };
    EXPECT_EQ(m2.substr(64, f16(28)), utf16("Server"));  // the server's target name
    EXPECT_EQ(m2.substr(64 + f16(28), f16(36)), utf16("\\bob"));
    EXPECT_EQ(f16(52), 16u);  // encrypted random session key
    EXPECT_EQ(str_length(ntlm_exported_session_key(leading)), 16);
}

}  // namespace sip_ntlmssp
}  // namespace
