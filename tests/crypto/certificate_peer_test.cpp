// Certificates made by openssl: read, verified against the store's trusted
// entries, accepted or refused; names and host matching; private keys.
#include <gtest/gtest.h>

#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/own_certificate.h"
#include "crypto_test_util.h"
#include "support/hex.h"

namespace {
namespace crypto_certificate_peer {

// Has the openssl command make a small set of authorities and leaf certificates, then checks how
// they are read, verified, matched to hosts and paired with private keys. The script runs once for
// the suite, and the tests pick its files by name from one shared folder. Verification depends on
// the global certificate store, which is filled and emptied again inside the test that needs it.
// The last test goes the other way and lets openssl judge a certificate made by the code here.
const char* make_certificates = R"(set -e
cat > ext.cnf <<'END'
[leaf]
subjectAltName=DNS:*.example.test,DNS:example.org,IP:192.0.2.7,IP:2001:db8::7
basicConstraints=CA:FALSE
[authority]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
END
cat > ca.cnf <<'END'
[ca]
default_ca = test_ca
[test_ca]
database = ca/index.txt
new_certs_dir = ca
serial = ca/serial
policy = any
default_md = sha256
[any]
commonName = supplied
END
mkdir -p ca; touch ca/index.txt; echo 1000 > ca/serial
openssl req -x509 -newkey rsa:4096 -sha256 -days 3650 -nodes -subj "/CN=Test Root CA" \
    -keyout root.key -out root.pem -addext basicConstraints=critical,CA:TRUE
openssl genrsa -traditional -out leaf.key 2048
openssl req -new -key leaf.key -subj "/O=Example/OU=www.evil.test/CN=www.example.test" -out leaf.csr
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha256 \
    -extfile ext.cnf -extensions leaf -out leaf.pem
openssl genrsa -traditional -out big.key 4096
openssl req -new -key big.key -subj "/CN=big.example.test" -out big.csr
openssl x509 -req -in big.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha256 -out big.pem
openssl genrsa -traditional -out mid.key 2048
openssl req -new -key mid.key -subj "/CN=Test Intermediate" -out mid.csr
openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha256 \
    -extfile ext.cnf -extensions authority -out mid.pem
openssl req -new -key leaf.key -subj "/CN=chained.example.test" -out chained.csr
openssl x509 -req -in chained.csr -CA mid.pem -CAkey mid.key -CAcreateserial -days 30 -sha256 \
    -extfile ext.cnf -extensions leaf -out chained.pem
openssl x509 -req -in chained.csr -CA leaf.pem -CAkey leaf.key -CAcreateserial -days 30 -sha256 \
    -extfile ext.cnf -extensions leaf -out under_leaf.pem
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -md5 -out md5.pem
openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 -sha384 -out sha384.pem
openssl req -new -key leaf.key -subj "/CN=expired.example.test" -out expired.csr
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr -out expired.pem \
    -startdate 20200101000000Z -enddate 20210101000000Z -notext
openssl req -new -key leaf.key -subj "/CN=future.example.test" -out future.csr
openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in future.csr -out future.pem \
    -startdate 20400101000000Z -enddate 20410101000000Z -notext
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -sha256 -days 3650 -nodes \
    -subj "/CN=Test EC Root" -keyout ec_root.key -out ec_root.pem \
    -addext basicConstraints=critical,CA:TRUE
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec_leaf.key \
    -subj "/CN=ec.example.test" -out ec_leaf.csr
openssl x509 -req -in ec_leaf.csr -CA ec_root.pem -CAkey ec_root.key -CAcreateserial -days 30 \
    -sha384 -out ec_leaf.pem
openssl x509 -req -in ec_leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
    -sha512 -out ec_under_rsa.pem
openssl genrsa -out pkcs8.key 2048
openssl x509 -in leaf.pem -noout -modulus > leaf.modulus
)";

// Holds the folder of generated files for all tests of the suite. Making several RSA keys, two of
// them with 4096 bits, takes too long to repeat for each test.
class certificate_peer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = new std::string(make_temp_folder());
        write_text(*folder + "/make.sh", make_certificates);
        int status = 0;
        run_command("cd " + *folder + " && sh make.sh >/dev/null 2>&1", &status);
        // The script starts with set -e, so a status of 0 means that each step worked. Its output
        // is thrown away; to see why a step failed, run make.sh by hand.
        ASSERT_EQ(status, 0);
    }
    static void TearDownTestSuite() {
        remove_folder(*folder);
        delete folder;
    }
    static str file(const char* name) { return from_std(read_text(*folder + "/" + name)); }
    // Gives the DER of the first certificate in a file, or an empty string when there is none.
    static str file_der(const char* name) {
        std::vector<str> blocks =
            read_pem_blocks(file(name), "BEGIN CERTIFICATE", "END CERTIFICATE");
        return blocks.empty() ? str() : blocks[0];
    }
    // Reads a chain without a private key. The check type picks the trusted list, "server" or
    // "client", or with "default" skips verification. The return value is ignored, because a
    // refused certificate shows by its empty names.
    static certificate read(const char* check_type, const str& chain_text) {
        certificate c;
        parse_pem_certificate(c, str(check_type), chain_text, str());
        return c;
    }
    // A pointer, so that the string is made and freed by the suite's own set-up and tear-down.
    static std::string* folder;
};
std::string* certificate_peer::folder = nullptr;

TEST_F(certificate_peer, reads_names_keys_and_validity) {
    certificate c;
    ASSERT_TRUE(parse_pem_certificate(c, str("default"), file("leaf.pem"), file("leaf.key")));
    // One common name and the four subjectAltName entries, with the common name first.
    ASSERT_EQ(c.names.size(), 5u);
    EXPECT_EQ(text_of(c.names[0]), "www.example.test");  // the OU is never a name
    EXPECT_EQ(text_of(c.names[1]), "*.example.test");
    EXPECT_EQ(text_of(c.names[2]), "example.org");
    // Addresses are kept as raw bytes, 4 for IPv4 and 16 for IPv6: c0 00 02 07 is 192.0.2.7.
    EXPECT_EQ(to_hex(c.names[3]), "c0000207");
    EXPECT_EQ(to_hex(c.names[4]), "20010db8000000000000000000000007");
    std::string modulus = read_text(*folder + "/leaf.modulus");
    // The file holds "Modulus=" and upper-case hex. 2048 bits are 512 digits, and taking exactly
    // that many leaves out the line end; the loop then lowers the case to match to_hex.
    std::string expected = modulus.substr(modulus.find('=') + 1, 512);
    for (auto& ch : expected)
        ch = char(tolower(ch));
    EXPECT_EQ(to_hex(c.modulus), expected);
    // The modulus taken from the private key file equals the one in the certificate, which is what
    // makes the two a pair.
    EXPECT_EQ(to_hex(c.key_modulus), expected);
    EXPECT_EQ(to_hex(c.exponent), "010001");
    // Each prime has half the bits of the modulus: 1024 bits, or 128 bytes.
    EXPECT_EQ(str_length(c.key_prime_p), 128);
    EXPECT_EQ(certificate_label(c.issuer), "Test Root CA");
    EXPECT_EQ(text_of(certificate_label(c.root_issuer)), "Test Root CA");
    EXPECT_LT(c.valid_from, c.valid_until);
    // The script asked for 30 days. Two seconds of tolerance allow for how openssl sets the two
    // times.
    EXPECT_NEAR(double(c.valid_until - c.valid_from), 30 * 86400.0, 2.0);

    // A PKCS#8 key is not read; a key of another certificate does not match.
    start_log_capture();
    certificate p8;
    // A PKCS#8 file is headed "BEGIN PRIVATE KEY", without "RSA", so the reader finds no block.
    // The script passes -traditional for the other keys to get the header it looks for. The
    // missing key then also fails the comparison with the certificate, hence three log lines.
    EXPECT_FALSE(parse_pem_certificate(p8, str("default"), file("leaf.pem"), file("pkcs8.key")));
    EXPECT_EQ(take_log(),
              "Could not read private key (BEGIN/END RSA PRIVATE KEY)\n"
              "Cannot read private RSA key\nPrivate and public key don't match\n");
    certificate other;
    EXPECT_FALSE(parse_pem_certificate(other, str("default"), file("leaf.pem"), file("big.key")));
    // Just the new message is expected, as take_log also clears what it returns.
    EXPECT_EQ(take_log(), "Private and public key don't match\n");
    certificate empty;
    // No certificate and no key counts as success with nothing filled in, so true alone does not
    // mean that a certificate is present.
    EXPECT_TRUE(parse_pem_certificate(empty, str("default"), str(), str()));
    EXPECT_TRUE(empty.names.empty() && str_is_empty(empty.modulus));
}

TEST_F(certificate_peer, verification_against_the_store) {
    // Without a trusted root nothing verifies.
    start_log_capture();
    // Has to come before the import below, while the store has no root for this issuer.
    EXPECT_TRUE(read("server", file("leaf.pem")).names.empty());
    EXPECT_EQ(take_log(), "Certificate for Test Root CA not available\n");

    certificate root;
    // Files the root in the "server" list under its common name, the name by which the log reports
    // a missing issuer.
    certificate_store::import(root, str("server"), str("Test Root CA"), file("root.pem"), str());
    ASSERT_FALSE(str_is_empty(root.modulus));

    const struct {
        const char* what;
        // File names separated by spaces, leaf first, then the certificates that signed it.
        std::string chain;
        bool accepted;
        // The complete log text, so an accepted chain must log nothing and a refused one must give
        // exactly this reason.
        const char* log;
    } cases[] = {
        {"2048-bit leaf", "leaf.pem", true, ""},
        {"leaf with its root", "leaf.pem root.pem", true, ""},
        {"4096-bit leaf", "big.pem", true, ""},
        {"leaf below an intermediate", "chained.pem mid.pem", true, ""},
        {"intermediate missing", "chained.pem", false,
         "Certificate for Test Intermediate not available\n"},
        {"signed by an end entity", "under_leaf.pem leaf.pem", false,
         "Certificate could not be verified\n"},
        {"MD5 signature", "md5.pem", false,
         "Refusing weak hash algorithm 2a864886f70d010104\nCertificate could not be verified\n"},
        {"SHA-384 signature", "sha384.pem", true, ""},
        {"expired", "expired.pem", false,
         "Certificate for expired.example.test is outside its validity period\n"},
        {"not yet valid", "future.pem", false,
         "Certificate for future.example.test is outside its validity period\n"},
    };
    for (auto& c : cases) {
        str text;
        std::string names = c.chain;
        size_t pos = 0;
        // Cuts the list at its spaces and joins the files. For "chained.pem mid.pem" the first
        // name ends at 11 and the next starts at 12; there find fails, end becomes 19, and pos =
        // 20 ends the loop.
        while (pos < names.size()) {
            size_t end = names.find(' ', pos);
            if (end == std::string::npos) end = names.size();
            str_append(text, file(names.substr(pos, end - pos).c_str()));
            pos = end + 1;
        }
        // Drops what the "client" and "default" reads of the previous case logged, so that the
        // comparison below sees this case alone.
        take_log();
        certificate server = read("server", text);
        // Both fields are looked at, since acceptance means having a name and a key to use.
        EXPECT_EQ(!server.names.empty() && !str_is_empty(server.modulus), c.accepted) << c.what;
        EXPECT_EQ(take_log(), c.log) << c.what;
        // The client authorities are another list.
        EXPECT_TRUE(read("client", text).names.empty()) << c.what;
        // Only reading fills the fields whatever the signature.
        EXPECT_FALSE(read("default", text).names.empty()) << c.what;
    }

    // P-256 keys and ECDSA signatures, under an ECDSA root and an RSA one;
    // a tampered signature is refused.
    certificate ec_root;
    // Now two roots are in the "server" list, and the issuer name of a leaf decides which one
    // applies.
    certificate_store::import(ec_root, str("server"), str("Test EC Root"), file("ec_root.pem"),
                              str());
    // This leaf was made without extensions, so its common name is the one entry.
    EXPECT_EQ(read("server", file("ec_leaf.pem")).names.size(), 1u);
    // The leaf has an EC key but an RSA signature, so the signature method must come from the
    // issuer and not from the leaf's own key.
    EXPECT_EQ(read("server", file("ec_under_rsa.pem")).names.size(), 1u);
    certificate tampered;
    // Reading with "default" is a way to get the DER bytes into chain[0] without a signature
    // check.
    make_certificate(tampered, str("default"), file_der("ec_leaf.pem"));
    str ec_der = tampered.chain[0];
    // The fifth byte from the end lies within the second number of the ECDSA signature. Changing
    // it there keeps the DER structure whole, so the refusal comes from the signature check and
    // not from parsing.
    int at = str_length(ec_der) - 5;
    str_set_char_at(ec_der, at, uint8_t(str_char_at(ec_der, at) ^ 1));
    take_log();
    certificate ec_bad;
    make_certificate(ec_bad, str("server"), ec_der);
    EXPECT_TRUE(ec_bad.names.empty());
    EXPECT_EQ(take_log(), "Certificate could not be verified\n");
    // The store outlives this test, so each root imported here is taken out again.
    certificate_store::remove(str("server"), str("Test EC Root"));

    // A bad signature: one bit of the signature flipped.
    certificate good = read("default", file("leaf.pem"));
    str der = good.chain[0];
    // An RSA signature is the last element of the certificate, so its final byte is signature
    // data, and flipping one bit leaves the encoding intact.
    str_set_char_at(der, str_length(der) - 1, str_char_at(der, str_length(der) - 1) ^ 1);
    certificate bad;
    make_certificate(bad, str("server"), der);
    EXPECT_TRUE(bad.names.empty() && str_is_empty(bad.modulus));
    // The same object is filled again after the refusal. Five names, and no more, also show that
    // the refused attempt left none behind.
    make_certificate(bad, str("default"), der);
    EXPECT_EQ(bad.names.size(), 5u);
    certificate_store::remove(str("server"), str("Test Root CA"));
    // The leaf accepted earlier is refused once its root is gone, so an earlier success is not
    // remembered.
    EXPECT_TRUE(read("server", file("leaf.pem")).names.empty());
}

TEST_F(certificate_peer, host_matching) {
    certificate leaf = read("default", file("leaf.pem"));
    // Made without subjectAltName, so matching rests on its common name. The case with a dot at
    // the end is the fully qualified spelling of the same host.
    certificate big = read("default", file("big.pem"));
    const struct {
        // Points at the two objects above, which must stay alive while the table is used.
        const certificate* c;
        const char* host;
        bool matches;
    } cases[] = {
        {&leaf, "a.example.test", true},
        {&leaf, "WWW.Example.Test", true},
        {&leaf, "example.test", false},
        {&leaf, "a.b.example.test", false},
        {&leaf, "example.org", true},
        {&leaf, "www.evil.test", false},
        {&leaf, "192.0.2.7", true},
        {&leaf, "192.0.2.8", false},
        {&leaf, "2001:db8::7", true},
        {&leaf, "2001:db8::8", false},
        {&leaf, "192.0.2.7.example.test", false},
        {&leaf, ".example.test", false},
        {&big, "big.example.test", true},
        {&big, "x.big.example.test", false},
        {&big, "big.example.test.", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(certificate_matches_host(*c.c, str(c.host)), c.matches) << c.host;
}

TEST_F(certificate_peer, own_certificate_is_accepted_by_openssl) {
    str cert_pem, key_pem;
    ASSERT_TRUE(make_self_signed_certificate(str("pbx.example.test"), 2048, cert_pem, key_pem));
    write_text(*folder + "/own.pem", text_of(cert_pem));
    write_text(*folder + "/own.key", text_of(key_pem));
    int status = 0;
    // The commands are joined with &&, so the status is 0 just when all three succeed. The
    // certificate is given as its own CA file, because a self-signed one has no other issuer to
    // verify against. The first two send stderr along, so that their verdicts are in the text
    // searched below.
    std::string check =
        run_command("cd " + *folder +
                        " && openssl rsa -check -noout -in own.key 2>&1 && "
                        "openssl verify -CAfile own.pem own.pem 2>&1 && "
                        "openssl x509 -in own.pem -noout -subject -ext subjectAltName",
                    &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("RSA key ok"), std::string::npos) << check;
    EXPECT_NE(check.find("own.pem: OK"), std::string::npos) << check;
    // The host must be in the subjectAltName extension; a common name alone would not print this.
    EXPECT_NE(check.find("DNS:pbx.example.test"), std::string::npos) << check;
    certificate own;
    // The generated pair must also be readable by the parser here, which wants the RSA private key
    // header and a key that fits the certificate.
    ASSERT_TRUE(parse_pem_certificate(own, str("default"), cert_pem, key_pem));
    // 256 bytes are the 2048 bits asked for, without a leading zero byte from the DER integer.
    EXPECT_EQ(str_length(own.modulus), 256);
    EXPECT_TRUE(certificate_matches_host(own, str("pbx.example.test")));
}

}  // namespace crypto_certificate_peer
}  // namespace
