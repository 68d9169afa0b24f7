// SRTP counter mode: RFC 3711 B.2 keystream and B.3 key derivation, counter
// handling between calls and at the 16-bit wrap.
#include "crypto/srtp_ctr.h"

#include <gtest/gtest.h>

#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_srtp_ctr {

const char* b2_key = "2b7e151628aed2a6abf7158809cf4f3c";

TEST(srtp_ctr, rfc3711_b2_keystream) {
    aes_ctr_context c;
    aes_ctr_set_key(c, from_hex(b2_key), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    EXPECT_EQ(to_hex(aes_ctr_crypt(c, str_repeat(char(0), 48))),
              "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
              "41e95b3bb0a2e8dd477901e4fca894c0");
    // Blocks FEFF, FF00 and FF01: the counter carries from byte 15 into 14.
    c.counter_block[14] = 0xfe;
    c.counter_block[15] = 0xff;
    EXPECT_EQ(to_hex(aes_ctr_crypt(c, str_repeat(char(0), 48))),
              "ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae"
              "6a2cc3787889374fbeb4c81b17ba6c44");
    // At FFFF the counter wraps to 0000 without touching byte 13.
    c.counter_block[14] = 0xff;
    c.counter_block[15] = 0xff;
    aes_ctr_crypt(c, str("x"));
    EXPECT_EQ(c.counter_block[13], 0xfd);
    EXPECT_EQ(c.counter_block[14], 0);
    EXPECT_EQ(c.counter_block[15], 0);
}

TEST(srtp_ctr, calls_start_on_fresh_blocks) {
    aes_ctr_context c;
    aes_ctr_set_key(c, from_hex(b2_key), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    str whole = aes_ctr_crypt(c, str_repeat(char(0), 48));
    aes_ctr_set_key(c, from_hex(b2_key), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    EXPECT_TRUE(str_is_empty(aes_ctr_crypt(c, str())));
    EXPECT_EQ(c.counter_block[15], 0);
    // Two 10-byte calls use blocks 0 and 1; a 20-byte call then uses 2 and 3.
    EXPECT_EQ(to_hex(aes_ctr_crypt(c, str_repeat(char(0), 10))), to_hex(str_substr(whole, 0, 10)));
    EXPECT_EQ(to_hex(aes_ctr_crypt(c, str_repeat(char(0), 10))), to_hex(str_substr(whole, 16, 10)));
    EXPECT_EQ(c.counter_block[15], 2);
    str twenty = aes_ctr_crypt(c, str_repeat(char(0), 20));
    EXPECT_EQ(c.counter_block[15], 4);
    EXPECT_EQ(to_hex(str_left(twenty, 16)), to_hex(str_substr(whole, 32, 16)));
    // The same call decrypts.
    aes_ctr_set_key(c, from_hex(b2_key), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    str packet = aes_ctr_crypt(c, str("a media payload"));
    aes_ctr_set_key(c, from_hex(b2_key), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
    EXPECT_EQ(text_of(aes_ctr_crypt(c, packet)), "a media payload");
}

// The instruction path gives the bytes of the table path, for lengths around
// the block and four-block steps and across the counter's wrap.
TEST(srtp_ctr, instruction_and_table_paths_agree) {
    if (!aes_ctr_has_instructions()) GTEST_SKIP() << "no AES instructions on this processor";
    str key = from_hex(b2_key);
    str salt = from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd");
    const int lengths[] = {0, 1, 15, 16, 17, 48, 63, 64, 65, 127, 160, 172, 1000};
    const uint8_t starts[][2] = {{0, 0}, {0xff, 0xfd}, {0xff, 0xfe}};
    for (int length : lengths) {
        for (auto& start : starts) {
            uint8_t a[1000], b[1000];
            for (int i = 0; i < length; i++)
                a[i] = b[i] = uint8_t(i * 7 + length);
            aes_ctr_context fast, tables;
            aes_ctr_set_key(fast, key, salt);
            aes_ctr_set_key(tables, key, salt);
            fast.counter_block[14] = tables.counter_block[14] = start[0];
            fast.counter_block[15] = tables.counter_block[15] = start[1];
            aes_ctr_crypt_bytes(fast, a, length);
            aes_ctr_crypt_bytes_portable(tables, b, length);
            EXPECT_EQ(to_hex(str(a, length)), to_hex(str(b, length))) << length;
            EXPECT_EQ(to_hex(str(fast.counter_block, 16)), to_hex(str(tables.counter_block, 16)))
                << length;
        }
    }
}

TEST(srtp_ctr, rfc3711_b3_key_derivation) {
    str master_key = from_hex("e1f97a0d3e018be0d64fa32c06de4139");
    str master_salt = from_hex("0ec675ad498afeebb6960b3aabe6");
    aes_ctr_context rtp;
    aes_ctr_set_key(rtp, master_key, master_salt);
    srtp_derive_session_keys(rtp, master_salt);
    EXPECT_EQ(to_hex(rtp.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(to_hex(str_left(rtp.session_salt, 14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(to_hex(rtp.session_auth_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
    // Re-keyed with the session values.
    EXPECT_EQ(to_hex(rtp.cipher_key), to_hex(rtp.session_key));
    EXPECT_EQ(to_hex(str(rtp.counter_block, 14)), "30cbbc08863d8c85d49db34a9ae1");

    // SRTCP uses labels 3, 5 and 4: the keystream of the master key at the
    // salt with the label in byte 7.
    aes_ctr_context rtcp;
    aes_ctr_set_key(rtcp, master_key, master_salt);
    srtcp_derive_session_keys(rtcp, master_salt);
    struct {
        int label;
        str* value;
        int length;
    } cases[] = {
        {3, &rtcp.session_key, 16}, {5, &rtcp.session_salt, 16}, {4, &rtcp.session_auth_key, 20}};
    for (auto& k : cases) {
        aes_ctr_context plain;
        str iv = master_salt;
        str_set_char_at(iv, 7, (unsigned char)(str_char_at(iv, 7) ^ k.label));
        aes_ctr_set_key(plain, master_key, iv);
        EXPECT_EQ(to_hex(*k.value), to_hex(aes_ctr_crypt(plain, str_repeat(char(0), k.length))))
            << k.label;
    }
}

}  // namespace crypto_srtp_ctr
}  // namespace
