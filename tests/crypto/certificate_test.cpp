// Certificate reading: PEM framing, DER element rules, names, chain rules on
// certificates built here, validity times, private keys.
#include "crypto/certificate.h"

#include <gtest/gtest.h>

#include "certificate_builder.h"
#include "crypto/certificate_store.h"
#include "crypto/rsa_keygen.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_certificate {

// Checks the reading of certificates from PEM text through DER elements to names, times, chains
// and private keys. The plain tests use hand-written bytes, while those on this fixture use two
// RSA keys generated once and shared, since making 2048-bit keys is slow. The root key signs what
// the chain test builds, and the leaf key belongs to the certificates below it. The chain test
// also puts its root into the certificate store, which outlives the test, so it has to take it out
// at the end.
class certificate_rules : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_key = new rsa_key;
        leaf_key = new rsa_key;
        ASSERT_TRUE(rsa_generate_key(*root_key, 2048));
        ASSERT_TRUE(rsa_generate_key(*leaf_key, 2048));
    }
    static void TearDownTestSuite() {
        delete root_key;
        delete leaf_key;
    }
    static rsa_key* root_key;
    static rsa_key* leaf_key;
};
rsa_key* certificate_rules::root_key = nullptr;
rsa_key* certificate_rules::leaf_key = nullptr;

TEST(certificate, pem_framing) {
    str der = str("\x30\x03\x02\x01\x05", 5);
    // The two good blocks vary what the reader must put up with: lower-case markers, uneven
    // numbers of dashes, spaces around a marker, lone CR and LF CR line ends, and base64 split
    // over two lines. Both decode to the same SEQUENCE holding the INTEGER 5.
    str text = str("preamble\r\n-----begin certificate-----\r") + str("MAMCAQU=\n\r") +
               str("---END CERTIFICATE-------\r\n") +
               str("-----BEGIN OTHER-----\nAAAA\n-----END OTHER-----\n") +
               str("  --BEGIN CERTIFICATE--  \nMAMC\nAQU=\n--END CERTIFICATE--\ntrailer");
    std::vector<str> blocks = read_pem_blocks(text, "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(to_hex(blocks[0]), to_hex(der));
    EXPECT_EQ(to_hex(blocks[1]), to_hex(der));
    EXPECT_TRUE(read_pem_blocks(text, "BEGIN RSA PRIVATE KEY", "END RSA PRIVATE KEY").empty());
}

TEST(certificate, der_elements) {
    // A mistagged element is not consumed; a leading zero byte is skipped.
    str buffer = str("\x00\x02\x01\x07\x04\x00", 6);
    // The length stays 6 after the mismatch, so not even the leading zero byte is used up. The
    // next call skips that zero, takes 02 01 07 and leaves 04 00 for der_take_any.
    EXPECT_TRUE(str_is_empty(der_take(0x30, buffer)));
    EXPECT_EQ(str_length(buffer), 6);
    EXPECT_EQ(to_hex(der_take(0x02, buffer)), "07");
    int tag = -1;
    EXPECT_TRUE(str_is_empty(der_take_any(buffer, tag)));  // empty OCTET STRING
    EXPECT_EQ(tag, 4);
    // Fewer than two bytes: nothing, tag 0.
    str one = str("\x30", 1);
    EXPECT_TRUE(str_is_empty(der_take_any(one, tag)));
    EXPECT_EQ(tag, 0);
    // Long-form length, and a length past the end clipped to the buffer.
    str longform = str("\x04\x81\x03\x61\x62\x63", 6);
    // 0x81 means that one length byte follows, here 3.
    EXPECT_EQ(text_of(der_take(0x04, longform)), "abc");
    str cut = str("\x04\x10\x61\x62", 4);
    // The length byte 0x10 claims 16 bytes where only 2 are left.
    EXPECT_EQ(text_of(der_take(0x04, cut)), "ab");
    EXPECT_TRUE(str_is_empty(cut));
    // der_element writes the shortest length form DER asks for: a browser
    // refuses a certificate with "82 00 cf".
    const struct {
        int length;
        const char* header;
    } lengths[] = {{127, "047f"},     {128, "048180"},     {255, "0481ff"},
                   {256, "04820100"}, {65535, "0482ffff"}, {70000, "0483011170"}};
    for (const auto& l : lengths) {
        std::string header = l.header;
        // Only the header is compared. Two hex digits make one byte, so "0482ffff" takes the first
        // 4 bytes of the element.
        EXPECT_EQ(to_hex(str_left(der_element(0x04, str_repeat('a', l.length)),
                                  int(header.size() / 2))),
                  header)
            << l.length;
    }
}

TEST(certificate, validity_times) {
    // 0 is the epoch and also the answer for a time that cannot be read, so the refusals below
    // expect 0 too.
    EXPECT_EQ(der_time(23, str("700101000000Z")), 0);
    // Tag 23 is UTCTime with a two-digit year: 49 is read as 2049 and 50 as 1950, which gives a
    // negative time.
    EXPECT_EQ(der_time(23, str("491231235959Z")), 2524607999LL);
    EXPECT_EQ(der_time(23, str("500101000000Z")), -631152000LL);
    // Tag 24 is GeneralizedTime with a four-digit year. This second is 2^31, the first that a
    // signed 32-bit time cannot hold.
    EXPECT_EQ(der_time(24, str("20380119031408Z")), 2147483648LL);
    EXPECT_EQ(der_time(23, str("2001011200Z")), 0);    // too short
    EXPECT_EQ(der_time(23, str("201301000000Z")), 0);  // month 13
    // The text is a good time, but tag 4 is an OCTET STRING and not a time type.
    EXPECT_EQ(der_time(4, str("200101000000Z")), 0);
}

TEST(certificate, names) {
    str name = der_name({{cn(), 12, "utf8 name"},
                         {cn(), 30, "bmp"},
                         {cn(), 22, "ia5"},
                         {ou(), 19, "unit"},
                         {cn(), 19, "printable"}});
    str content = name;
    // Takes off the outer SEQUENCE, because get_common_names and certificate_label are given the
    // content of a name.
    content = der_take(0x30, content);
    str san = alt_names({der_element(0x82, str("dns.test")),
                         der_element(0x87, str("\x7f\x00\x00\x01", 4)),
                         der_element(0x81, str("mail@test"))});
    // Of the common names only the UTF8String (12) and the PrintableString (19) are taken; the
    // BMPString (30) and IA5String (22) are passed over. The alternative names follow in their own
    // order, the IP address as its 4 raw bytes.
    std::vector<str> names = get_common_names(content, der_element(0x30, san));
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(text_of(names[0]), "utf8 name");
    EXPECT_EQ(text_of(names[1]), "printable");
    EXPECT_EQ(text_of(names[2]), "dns.test");
    EXPECT_EQ(to_hex(names[3]), "7f000001");
    EXPECT_EQ(text_of(names[4]), "mail@test");
    // A critical subjectAltName adds nothing.
    str critical = alt_names({der_element(0x82, str("dns.test"))}, true);
    EXPECT_EQ(get_common_names(content, der_element(0x30, critical)).size(), 2u);
    // Units are never names; they only label an authority without a common name.
    str units = der_name({{ou(), 19, "first unit"}, {ou(), 12, "last unit"}});
    units = der_take(0x30, units);
    EXPECT_TRUE(get_common_names(units, str()).empty());
    // Among units the last one is the label, but among common names the first one is.
    EXPECT_EQ(text_of(certificate_label(units)), "last unit");
    EXPECT_EQ(text_of(certificate_label(content)), "utf8 name");
}

TEST_F(certificate_rules, chains) {
    str root_name = der_name({{cn(), 19, "Rules Root"}});
    cert_fields root_spec{root_name, root_name, false};  // version 1, self-signed
    str root_v1 = build_certificate(root_spec, *root_key, *root_key);
    str root_pem = pem_block("CERTIFICATE", root_v1);

    certificate v1;
    // With type "default" the self-signed root is accepted although the test has not stored it
    // yet.
    make_certificate(v1, str("default"), root_v1);
    ASSERT_EQ(v1.names.size(), 1u);
    EXPECT_EQ(text_of(v1.names[0]), "Rules Root");
    EXPECT_TRUE(str_is_empty(v1.cert_extensions));

    // Self-signed of type "server": verifies only with a matching "server" entry.
    // A failed walk leaves the fields as they were.
    make_certificate(v1, str("server"), root_v1);
    EXPECT_EQ(v1.names.size(), 1u);
    // v1 still holds the name from the earlier call, so only a new record can show that nothing
    // was filled in.
    certificate fresh;
    make_certificate(fresh, str("server"), root_v1);
    EXPECT_TRUE(fresh.names.empty());
    certificate stored;
    // The entry is found for "Rules Root" because names ignore case. It stays in the store for the
    // table below, where the leaf alone has no root in its chain.
    certificate_store::import(stored, str("server"), str("rules root"), root_pem, str());
    make_certificate(fresh, str("server"), root_v1);
    EXPECT_EQ(fresh.names.size(), 1u);

    str leaf_name = der_name({{cn(), 12, "leaf.rules.test"}});
    cert_fields leaf_spec{leaf_name, root_name};
    str leaf = build_certificate(leaf_spec, *leaf_key, *root_key);
    // v3_end and v3_ca share names and key and differ only in the basic constraints, so that flag
    // alone decides between the two cases.
    str v3_end = build_certificate(cert_fields{root_name, root_name, true, basic_constraints(false)},
                                   *root_key, *root_key);
    str v3_ca = build_certificate(cert_fields{root_name, root_name, true, basic_constraints(true)},
                                  *root_key, *root_key);
    str other_name = der_name({{cn(), 19, "Rules Root"}, {ou(), 19, "x"}});
    // Same key and same common name as the root, but with an added unit: the whole subject must
    // equal the issuer, not just its common name.
    str other_subject =
        build_certificate(cert_fields{other_name, root_name, false}, *root_key, *root_key);
    // Names and signer are those of the good leaf; only the validity, which ended at the start of
    // 2021, is different.
    str expired = build_certificate(
        cert_fields{leaf_name, root_name, true, str(), "200101000000Z", "210101000000Z"}, *leaf_key,
        *root_key);
    const struct {
        const char* what;
        std::vector<str> chain;
        bool accepted;
    } cases[] = {
        {"leaf alone", {leaf}, true},
        {"below a version 1 root", {leaf, root_v1}, true},
        {"below a version 3 authority", {leaf, v3_ca}, true},
        {"below a version 3 end entity", {leaf, v3_end}, false},
        {"upper subject differs from the issuer", {leaf, other_subject}, false},
        {"expired", {expired}, false},
    };
    for (auto& c : cases) {
        // Needs to be new for each case, since a refused chain would leave the names of the case
        // before it.
        certificate r;
        make_certificate_from_chain(r, str("server"), c.chain, str());
        EXPECT_EQ(!r.names.empty(), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(text_of(certificate_label(r.root_issuer)), "Rules Root");
        }
    }
    // Left in the store, the entry would break the check for an unknown root when the test is
    // repeated in one process.
    certificate_store::remove(str("server"), str("Rules Root"));
}

TEST_F(certificate_rules, private_keys) {
    certificate c;
    c.key_der = rsa_private_key_der(*leaf_key);
    parse_rsa_private_key(c);
    EXPECT_EQ(to_hex(c.key_modulus), to_hex(to_bytes(leaf_key->modulus, 0)));
    EXPECT_EQ(to_hex(c.key_private_exponent), to_hex(to_bytes(leaf_key->private_exponent, 0)));
    // q comes after the modulus, both exponents and p in the key's DER form, so a match shows that
    // the fields before it were stepped over correctly.
    EXPECT_EQ(to_hex(c.key_prime_q), to_hex(to_bytes(leaf_key->prime_q, 0)));
    certificate bad;
    // Two integers, where an RSA private key has nine fields. The 5 stands in the place of the
    // modulus and must not be kept.
    bad.key_der = der_element(0x30, der_int(str("\x01", 1)) + der_int(str("\x05", 1)));
    parse_rsa_private_key(bad);
    EXPECT_TRUE(str_is_empty(bad.key_modulus));
}

TEST(certificate, names_match_host_names) {
    struct match_case {
        const char* certificate;
        const char* wanted;
        bool matches;
    };
    // A star stands for exactly one label that is not empty, so "*.example.com" covers
    // "a.example.com" but neither "a.b.example.com" nor ".example.com". It must be the whole first
    // label, with at least two labels after it, which rules out "f*.example.com" and "*.com". An
    // empty name matches nothing, not even another empty one.
    const match_case cases[] = {
        {"pbx.example.com", "pbx.example.com", true},
        {"pbx.example.com", "PBX.EXAMPLE.COM", true},
        {"pbx.example.com", "example.com", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.Example.Com", true},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.example.com", "aexample.com", false},
        {"*.com", "example.com", false},
        {"*", "example", false},
        {"f*.example.com", "foo.example.com", false},
        {"pbx.example.com", "", false},
        {"", "", false},
    };
    for (const match_case& mc : cases)
        EXPECT_EQ(certificate_name_matches(str(mc.certificate), str(mc.wanted)), mc.matches)
            << mc.certificate << " / " << mc.wanted;
}

}  // namespace crypto_certificate
}  // namespace
