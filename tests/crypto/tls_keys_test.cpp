// Key derivation: HMAC and P_hash against published and independently
// computed values, both PRF forms, and the Finished contents.
#include "crypto/tls_keys.h"

#include <gtest/gtest.h>

#include "crypto/tls_record.h"
#include "support/hex.h"

namespace {
namespace crypto_tls_keys {

// PRF outputs computed with Python's hmac module; the SHA-256 value is also
// the one circulated as the TLS 1.2 PRF test vector.
TEST(tls_keys, prf_in_each_form) {
    str secret = hex_bytes("9bbe436ba940f017b17652849a71db35");
    str seed = hex_bytes("a0ba9f936cda311827a6f796ffd5198c");
    tls_connection c;
    c.protocol_version = str("\x03\x03", 2);
    EXPECT_EQ(hex_of(tls_prf(c, secret, str("test label"), seed, 100)),
              "e3f229ba727be17b8d122620557cd453c2aab21d07c3d495329b52d4e61edb5a6b301791e90d35c9c9"
              "a46b4e14baf9af0fa022f7077def17abfd3797c0564bab4fbc91666e9def9b97fce34f796789baa480"
              "82d122ee42c5a72e5a5110fff70187347b66");
    c.cipher_suite = str("\xc0\x2c", 2);  // an AES-256-GCM suite: SHA-384
    EXPECT_EQ(hex_of(tls_prf(c, secret, str("test label"), seed, 48)),
              "dd88775cd827187b67a3f7652b5c13f715791cc46e0274a6d3fb16651103defc544cd8afb68369a2"
              "19bb918b8b21ddb1");
    // TLS 1.0: MD5 and SHA-1 halves; an odd secret shares its middle byte.
    c.protocol_version = str("\x03\x01", 2);
    str odd;
    for (int i = 0; i < 47; i++)
        str_append_char(odd, uint8_t(i));
    EXPECT_EQ(hex_of(tls_prf(c, odd, str("test label"), str_repeat('\xcd', 64), 20)),
              "986b1eaf58bdc30f403cc059b92d4f873867cbc9");
}

TEST(tls_keys, finished_contents_differ_by_sender) {
    tls_connection c;
    c.protocol_version = str("\x03\x03", 2);
    c.params.master_secret = str_repeat('\x11', 48);
    c.transcript = str("handshake messages");
    c.params.client = 1;
    str own = finished_verify_data(c, true);
    str peer = finished_verify_data(c, false);
    EXPECT_EQ(str_length(own), 12);
    EXPECT_NE(hex_of(own), hex_of(peer));
    // The server's view of the same messages mirrors the client's.
    c.params.client = 0;
    EXPECT_EQ(hex_of(finished_verify_data(c, false)), hex_of(own));
}

TEST(tls_keys, suite_table) {
    struct suite_case {
        int value;
        int cipher;
        int key_length;
        int prf_hash;
    };
    const suite_case cases[] = {
        {0xc02b, tls_cipher_aes128_gcm, 16, 256}, {0xc02c, tls_cipher_aes256_gcm, 32, 384},
        {0xc02f, tls_cipher_aes128_gcm, 16, 256}, {0xc030, tls_cipher_aes256_gcm, 32, 384},
        {0x002f, tls_cipher_aes128_cbc, 16, 0},   {0x0035, tls_cipher_aes256_cbc, 32, 0},
    };
    for (const suite_case& sc : cases) {
        const tls_suite* s = tls_find_suite(sc.value);
        ASSERT_NE(s, nullptr) << sc.value;
        EXPECT_EQ(s->cipher, sc.cipher);
        EXPECT_EQ(s->key_length, sc.key_length);
        EXPECT_EQ(s->prf_hash, sc.prf_hash);
    }
    // RC4 and anything unknown are not spoken.
    for (int value : {0x0004, 0x0005, 0x003c, 0x1301})
        EXPECT_EQ(tls_find_suite(value), nullptr) << value;
}

}  // namespace crypto_tls_keys
}  // namespace
