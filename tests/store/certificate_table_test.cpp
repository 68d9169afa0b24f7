// The certificates table at start-up: seeding with the built-in roots, the
// own certificates made when there are none, blank rows, later starts, and
// weak roots left out.
#include "store/certificate_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "crypto/builtin_authorities.h"
#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/own_certificate.h"
#include "crypto/p256.h"
#include "crypto/rsa_keygen.h"
#include "crypto/tls_record.h"
#include "crypto/tls_credentials.h"
#include "crypto/trusted_authorities.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/crypto/certificate_builder.h"
#include "tests/crypto/crypto_test_util.h"

namespace {
namespace store_certificate_table {

class certificate_table : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder();
        ASSERT_TRUE(getcwd(previous, sizeof previous));
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // Once per program, and again after another test put the tables back
        // to their state before start-up.
        if (column_count(certificates) == 0) register_tables();
        delete_all_rows(certificates);
    }
    void TearDown() override {
        delete_all_rows(certificates);
        if (chdir(previous) != 0) return;
        remove_folder(folder);
    }
    static int rows_of_type(const char* type) {
        return count(certificates, str("type"), str(type));
    }
    std::string folder;
    char previous[4096];
};

TEST_F(certificate_table, first_start_seeds_roots_and_makes_own_certificate) {
    seed_certificates();
    // Five roots are current and strong enough; the expired one is left out.
    EXPECT_EQ(rows_of_type("server"), 5);
    EXPECT_EQ(rows_of_type("default"), 1);
    EXPECT_EQ(rows_of_type("browser"), 1);
    EXPECT_EQ(count_rows(certificates), 7);
    EXPECT_TRUE(has_certificate(str("server"), str("globalsign root ca")));
    EXPECT_TRUE(has_certificate(str("server"), str("Go Daddy Class 2 Certification Authority")));
    EXPECT_FALSE(has_certificate(str("server"), str("Baltimore CyberTrust Root")));
    EXPECT_TRUE(client_ca_names.empty());

    // The own certificate: a fresh 2048-bit key, stored with its key, used for
    // every domain without a certificate of its own.
    certificate own;
    get_certificate(own, str("domain"), str("any.domain.test"));
    EXPECT_EQ(modulus_bits(own.modulus), 2048);
    EXPECT_EQ(to_hex(own.modulus), to_hex(own.key_modulus));
    EXPECT_FALSE(str_is_empty(own.key_prime_p));
    int32_t row = find_row(certificates, str("type"), str("default"));
    EXPECT_NE(str_find(get(certificates, row, "private"), str("BEGIN RSA PRIVATE KEY")), -1);

    // A later start changes nothing: no new roots, the same own certificate.
    seed_certificates();
    EXPECT_EQ(count_rows(certificates), 7);
    certificate again;
    get_certificate(again, str("default"), str());
    EXPECT_EQ(to_hex(again.modulus), to_hex(own.modulus));
}

// The P-256 certificate of browser calls: kept in its own row, registered
// with the TLS engine, announced by its fingerprint, kept by later starts.
TEST_F(certificate_table, browser_certificate_made_once_and_registered) {
    tls_clear_credentials();
    EXPECT_TRUE(str_is_empty(browser_certificate_fingerprint()));
    seed_certificates();
    int32_t row = find_row(certificates, str("type"), str("browser"));
    ASSERT_NE(row, 0);
    std::vector<str> chain;
    str key;
    ASSERT_TRUE(tls_has_credentials(str(browser_credentials_name)));
    ASSERT_TRUE(tls_find_credentials(str(browser_credentials_name), chain, key));
    ASSERT_EQ(chain.size(), 1u);
    tls_certificate_info info;
    ASSERT_TRUE(tls_read_certificate(chain[0], info));
    EXPECT_EQ(info.key_type, tls_key_p256);
    EXPECT_EQ(to_hex(p256_public_key(key)), to_hex(info.public_key));
    EXPECT_EQ(to_hex(tls_pem_blocks(get(certificates, row, "public"), "CERTIFICATE")[0]),
              to_hex(chain[0]));
    str fingerprint = browser_certificate_fingerprint();
    EXPECT_EQ(text_of(fingerprint), "sha-256 " + text_of(certificate_fingerprint(chain[0])));
    EXPECT_EQ(str_length(fingerprint), 8 + 95);
    // Not the default of names without credentials of their own.
    EXPECT_FALSE(tls_has_credentials(str()));

    tls_clear_credentials();
    seed_certificates();
    EXPECT_EQ(rows_of_type("browser"), 1);
    EXPECT_EQ(text_of(browser_certificate_fingerprint()), text_of(fingerprint));
}

// A "browser" row that cannot serve is left as it is and a new one made.
TEST_F(certificate_table, unusable_browser_rows_are_replaced) {
    str rsa_cert, rsa_key_text, ec_cert, ec_key, other_cert, other_key;
    ASSERT_TRUE(make_self_signed_certificate(str("a.test"), 2048, rsa_cert, rsa_key_text));
    ASSERT_TRUE(make_self_signed_ec_certificate(str("b.test"), ec_cert, ec_key));
    ASSERT_TRUE(make_self_signed_ec_certificate(str("c.test"), other_cert, other_key));
    struct {
        const char* what;
        str cert, key;
    } cases[] = {
        {"an RSA certificate", rsa_cert, rsa_key_text},
        {"another certificate's key", ec_cert, other_key},
        {"no key", ec_cert, str()},
        {"no certificate", str("garbage"), ec_key},
    };
    for (auto& c : cases) {
        delete_all_rows(certificates);
        tls_clear_credentials();
        int32_t bad = new_row(certificates, true);
        set_cell(certificates, bad, "subject", str("b.test"), false, false);
        set_cell(certificates, bad, "public", c.cert, false, false);
        set_cell(certificates, bad, "private", c.key, false, false);
        set_cell(certificates, bad, "type", str("browser"), true, false);
        seed_certificates();
        EXPECT_EQ(rows_of_type("browser"), 2) << c.what;
        EXPECT_TRUE(row_exists(certificates, bad)) << c.what;
        std::vector<str> chain;
        str key;
        ASSERT_TRUE(tls_find_credentials(str(browser_credentials_name), chain, key)) << c.what;
        EXPECT_EQ(to_hex(p256_public_key(key)).size(), 130u) << c.what;
        EXPECT_NE(to_hex(chain[0]), to_hex(tls_pem_blocks(c.cert, "CERTIFICATE").empty()
                                               ? str()
                                               : tls_pem_blocks(c.cert, "CERTIFICATE")[0]))
            << c.what;
    }
}

TEST_F(certificate_table, blank_rows_uploaded_rows_and_restored_roots) {
    int32_t blank = new_row(certificates, true);
    set_cell(certificates, blank, "subject", str(" \t\r\n"), true, false);
    seed_certificates();
    EXPECT_FALSE(row_exists(certificates, blank));
    EXPECT_EQ(rows_of_type("server"), 5);

    // A table holding only an uploaded domain certificate gets no roots.
    delete_all_rows(certificates);
    str cert_text, key_text;
    ASSERT_TRUE(
        make_self_signed_certificate(str("upload.example.test"), 2048, cert_text, key_text));
    int32_t uploaded = new_row(certificates, true);
    set_cell(certificates, uploaded, "subject", str("upload.example.test"), false, false);
    set_cell(certificates, uploaded, "public", cert_text, false, false);
    set_cell(certificates, uploaded, "private", key_text, false, false);
    set_cell(certificates, uploaded, "type", str("domain"), true, false);
    seed_certificates();
    EXPECT_EQ(rows_of_type("server"), 0);
    EXPECT_EQ(rows_of_type("default"), 1);
    EXPECT_TRUE(has_certificate(str("domain"), str("upload.example.test")));

    // A deleted root comes back when it is needed, once.
    str globalsign;
    for (int i = 0; i < builtin_server_authority_count; i++) {
        std::string pem = builtin_server_authorities[i];
        if (pem.find("MIIDdTCCAl2gAwIBAgILBAAAAAABFUtaw5QwDQYJKoZIhvcNAQEFBQAwVzELMAkG") !=
            std::string::npos)
            globalsign = str(builtin_server_authorities[i]);
    }
    ASSERT_FALSE(str_is_empty(globalsign));
    ensure_builtin_certificate(str("GlobalSign Root CA"), globalsign);
    ensure_builtin_certificate(str("GlobalSign Root CA"), globalsign);
    EXPECT_EQ(count(certificates, str("subject"), str("GlobalSign Root CA")), 1);
    EXPECT_TRUE(has_certificate(str("server"), str("GlobalSign Root CA")));
}

// Rows written or deleted while the system runs reach the store, and the
// "client" rows are the authorities the TLS engine names and accepts.
TEST_F(certificate_table, changed_rows_reach_the_store_and_the_tls_engine) {
    tls_clear_trusted_roots();
    rsa_key key;
    ASSERT_TRUE(rsa_generate_key(key, 2048));
    str name = der_name({{cn(), 19, "Lab Phones CA"}});
    str ca = build_certificate(cert_fields(name, name, true, basic_constraints(true)), key, key);
    seed_certificates();
    auto listed = [&] {
        std::vector<str> names = tls_client_authority_names();
        return std::count_if(names.begin(), names.end(),
                             [&](const str& n) { return str_equals(n, name); });
    };
    EXPECT_EQ(listed(), 0);

    int32_t row = new_row(certificates, true);
    set_cell(certificates, row, "subject", str("Lab Phones CA"), false, false);
    set_cell(certificates, row, "public", pem_block("CERTIFICATE", ca), false, false);
    set_cell(certificates, row, "type", str("client"), true, true);
    EXPECT_TRUE(has_certificate(str("client"), str("lab phones ca")));
    EXPECT_EQ(listed(), 1);
    ASSERT_EQ(client_ca_names.size(), 1u);
    EXPECT_EQ(to_hex(der_name({{cn(), 19, "Lab Phones CA"}})),
              to_hex(der_element(0x30, client_ca_names[0])));

    // Another type: the "client" entry goes, a "server" one comes.
    set_cell(certificates, row, "type", str("server"), true, true);
    EXPECT_FALSE(has_certificate(str("client"), str("lab phones ca")));
    EXPECT_TRUE(has_certificate(str("server"), str("lab phones ca")));
    EXPECT_EQ(listed(), 0);
    set_cell(certificates, row, "type", str("client"), true, true);
    EXPECT_EQ(listed(), 1);

    delete_row(certificates, row);
    EXPECT_FALSE(has_certificate(str("client"), str("lab phones ca")));
    EXPECT_FALSE(has_certificate(str("server"), str("lab phones ca")));
    EXPECT_EQ(listed(), 0);
    EXPECT_TRUE(client_ca_names.empty());
}

TEST_F(certificate_table, weak_roots_are_not_added) {
    rsa_key weak;
    ASSERT_TRUE(rsa_generate_key(weak, 1024));
    str name = der_name({{cn(), 19, "Weak Root"}});
    str weak_pem = pem_block("CERTIFICATE", build_certificate(cert_fields(name, name), weak, weak));
    add_builtin_authority(weak_pem);
    EXPECT_EQ(count_rows(certificates), 0);
}

}  // namespace store_certificate_table
}  // namespace
