// Certificates as the engine reads them: names, keys, chain checks against
// the trusted roots, name matching, ECDSA signature encoding and PEM blocks.
#include "crypto/tls_credentials.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "tls_test_material.h"

namespace {
namespace crypto_tls_credentials {

// Feeds test certificates and keys through the PEM, certificate, chain and signature functions,
// and checks what they refuse as well as what they accept. The trusted roots and the credential
// registry outlive a single call, so the tests that use them clear them before and after. der_of
// takes the first CERTIFICATE block, so its text must hold at least one.
str der_of(const char* pem) {
    return tls_pem_blocks(str(pem), "CERTIFICATE")[0];
}

TEST(tls_credentials, reads_names_keys_and_authority) {
    tls_certificate_info server, ca;
    ASSERT_TRUE(tls_read_certificate(der_of(test_server_certificate), server));
    ASSERT_TRUE(tls_read_certificate(der_of(test_ca_certificate), ca));
    ASSERT_GE(server.names.size(), 2u);
    EXPECT_EQ(text_of(server.names[0]), "pbx.example.com");  // common name first
    EXPECT_EQ(text_of(server.names.back()), "*.example.org");
    EXPECT_EQ(server.key_type, tls_key_p256);
    // An uncompressed P-256 point: one format byte, then 32 bytes each for x and y.
    EXPECT_EQ(str_length(server.public_key), 65);
    EXPECT_FALSE(server.is_ca);
    EXPECT_TRUE(ca.is_ca);
    EXPECT_TRUE(str_equals(server.issuer, ca.subject));
    EXPECT_LT(server.not_before, server.not_after);
    // Truncated or foreign bytes are refused.
    tls_certificate_info bad;
    EXPECT_FALSE(tls_read_certificate(str_left(der_of(test_server_certificate), 200), bad));
    EXPECT_FALSE(tls_read_certificate(str("not a certificate"), bad));
    // A validity time with a letter among its digits.
    str der = der_of(test_server_certificate);
    // 0x17 is the DER tag of a UTCTime and 0x0d its length, 13 characters as YYMMDDHHMMSSZ. The
    // digits start at at + 2, so at + 5 is the second digit of the month.
    int at = str_find(der, str("\x17\x0d", 2));
    ASSERT_GT(at, 0);
    str_set_char_at(der, at + 5, 'x');
    EXPECT_FALSE(tls_read_certificate(der, bad));
}

TEST(tls_credentials, chain_checks) {
    tls_clear_trusted_roots();
    std::vector<str> chain = {der_of(test_server_certificate)};
    tls_certificate_info leaf;
    int64_t now = 0;
    ASSERT_TRUE(tls_read_certificate(chain[0], leaf));
    // The time comes from the certificate itself, so the result does not depend on the day the
    // test runs.
    now = leaf.not_before + 3600;
    EXPECT_FALSE(tls_verify_chain(chain, now, leaf)) << "no trusted root yet";
    tls_add_trusted_root(der_of(test_ca_certificate));
    EXPECT_TRUE(tls_verify_chain(chain, now, leaf));
    // The chain may carry the root itself.
    std::vector<str> with_root = {chain[0], der_of(test_ca_certificate)};
    EXPECT_TRUE(tls_verify_chain(with_root, now, leaf));
    EXPECT_FALSE(tls_verify_chain(chain, leaf.not_before - 10, leaf)) << "not yet valid";
    EXPECT_FALSE(tls_verify_chain(chain, leaf.not_after + 10, leaf)) << "expired";
    // A changed signature byte.
    str forged = chain[0];
    // The signature is the last field of a certificate, so this byte lies inside it and the names
    // and dates stay as they were.
    int at = str_length(forged) - 5;
    str_set_char_at(forged, at, str_char_at(forged, at) ^ 1);
    EXPECT_FALSE(tls_verify_chain({forged}, now, leaf));
    // An end-entity certificate cannot vouch for another one.
    std::vector<str> through_leaf = {der_of(test_client_certificate),
                                     der_of(test_server_certificate)};
    // The server certificate stands in the issuer's place here. It chains to the trusted root
    // itself, but that gives it no right to sign others.
    EXPECT_FALSE(tls_verify_chain(through_leaf, now, leaf));
    EXPECT_FALSE(tls_verify_chain({}, now, leaf));
    tls_clear_trusted_roots();
}

TEST(tls_credentials, ecdsa_signature_encoding) {
    str r = hex_bytes(
        "80"
        "00000000000000000000000000000000000000000000000000000000000001");
    str s = hex_bytes(
        "00"
        "00000000000000000000000000000000000000000000000000000000000042");
    str der = ecdsa_signature_der(r, s);
    // r needs a leading zero byte, s loses its leading zeros.
    EXPECT_EQ(hex_of(der), "3026022100" + hex_of(r) + "020142");
    str r2, s2;
    ASSERT_TRUE(ecdsa_signature_parse(der, r2, s2));
    EXPECT_EQ(hex_of(r2), hex_of(r));
    // Parsing pads s from its single byte back to the fixed 32.
    EXPECT_EQ(hex_of(s2), hex_of(s));
    EXPECT_FALSE(ecdsa_signature_parse(der + str_nul, r2, s2));
    EXPECT_FALSE(ecdsa_signature_parse(str_left(der, 10), r2, s2));
}

TEST(tls_credentials, pem_blocks_and_keys) {
    str both = str(test_server_certificate) + str(test_ca_certificate);
    std::vector<str> blocks = tls_pem_blocks(both, "CERTIFICATE");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(str_equals(blocks[1], der_of(test_ca_certificate)));
    std::vector<str> keys = tls_pem_blocks(str(test_server_key), "EC PRIVATE KEY");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(str_length(tls_read_ec_private_key(keys[0])), 32);
    // A certificate is well-formed DER too, so the reader has to refuse it by its content.
    EXPECT_TRUE(str_is_empty(tls_read_ec_private_key(blocks[0])));
    // The PKCS#8 wrapping is taken once, never inside itself.
    auto der = [](int tag, const str& content) {
        // A length below 128 fits in one byte. Otherwise 0x82 announces two length bytes, high
        // byte first: 300 is written 82 01 2c.
        int n = str_length(content);
        str header = n < 128 ? str_bytes(uint8_t(tag), uint8_t(n))
                             : str_bytes(uint8_t(tag), 0x82, uint8_t(n >> 8), uint8_t(n));
        return header + content;
    };
    str algorithm = der(0x30, hex_bytes("06072a8648ce3d020106082a8648ce3d030107"));
    str once = der(0x30, hex_bytes("020100") + algorithm + der(0x04, keys[0]));
    // The octet string that should hold the key holds another whole wrapping instead.
    str twice = der(0x30, hex_bytes("020100") + algorithm + der(0x04, once));
    EXPECT_TRUE(str_equals(tls_read_ec_private_key(once), tls_read_ec_private_key(keys[0])));
    EXPECT_TRUE(str_is_empty(tls_read_ec_private_key(twice)));
}

TEST(tls_credentials, registry_falls_back_to_the_default) {
    tls_clear_credentials();
    std::vector<str> chain;
    str key;
    // With an empty registry there is no default to fall back on.
    EXPECT_FALSE(tls_find_credentials(str("any"), chain, key));
    // The empty name marks the default entry.
    tls_add_credentials(str(), {str("default")}, str("k0"));
    tls_add_credentials(str("Phone.Example.com"), {str("phone")}, str("k1"));
    EXPECT_TRUE(tls_has_credentials(str("phone.example.com")));
    // Only an entry of that very name counts here, while the lookup of the same name below
    // succeeds through the default.
    EXPECT_FALSE(tls_has_credentials(str("other")));
    ASSERT_TRUE(tls_find_credentials(str("PHONE.example.com"), chain, key));
    EXPECT_EQ(text_of(chain[0]), "phone");
    ASSERT_TRUE(tls_find_credentials(str("other"), chain, key));
    // chain still held the phone entry from the lookup before, so a find replaces its contents and
    // does not append.
    EXPECT_EQ(text_of(chain[0]), "default");
    tls_clear_credentials();
}

}  // namespace crypto_tls_credentials
}  // namespace
