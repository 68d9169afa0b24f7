// A client authority an administrator adds to the certificates table while
// the system runs, made with openssl: the engine names it in its
// CertificateRequest and accepts a phone certificate it issued, as
// openssl s_client sees and presents them; once the row is deleted, neither.
// The P-256 certificate of browser calls as openssl reads, verifies and
// fingerprints it, and served by the engine to s_client.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "crypto/own_certificate.h"
#include "store/certificate_table.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"
#include "store/table_loading.h"
#include "support/hex.h"
#include "tests/crypto/tls_peer_util.h"

namespace {
namespace store_certificate_table_peer {

class client_authority_peer : public ::testing::Test {
  protected:
    // The table's row files and the PEM files go to a folder of their own.
    void SetUp() override {
        std::filesystem::current_path(folder);
        if (column_count(certificates) == 0) register_tables();
        delete_all_rows(certificates);
        install_test_material(folder);
        seed_certificates();
    }
    void TearDown() override {
        delete_all_rows(certificates);
        tls_clear_trusted_roots();
        std::filesystem::current_path(previous);
        remove_folder(folder);
    }

    // One connection served by the engine, which asks for a client
    // certificate, against s_client presenting the phone's; returns what
    // s_client printed and the served connection.
    std::string connect_phone(tls_connection& served) {
        int port = 0;
        int listen_fd = bound_socket(SOCK_STREAM, port);
        std::thread server([&] {
            if (!wait_readable(listen_fd, 10000)) return;
            int fd = accept(listen_fd, nullptr, nullptr);
            tls_set_request_client_certificate(served, 1);
            drive_tls(served, fd, "\n", [](const str&) { return str("pong\n"); });
            close(fd);
        });
        std::string out = run_command(
            "echo ping | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
            " -servername pbx.example.com -CAfile " + folder + "/ca.pem -cert " + folder +
            "/phone.pem -key " + folder + "/phone.key -ign_eof 2>&1");
        server.join();
        close(listen_fd);
        return out;
    }

    std::string folder = make_temp_folder();
    std::filesystem::path previous = std::filesystem::current_path();
};

TEST_F(client_authority_peer, added_authority_is_named_and_its_phones_accepted) {
    std::string made = run_command(
        "cd " + folder +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Lab Phones CA' "
        "-keyout lab.key -out lab.pem 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -subj '/CN=phone7.lab.example.net' "
        "-keyout phone.key -out phone.csr 2>&1"
        " && openssl x509 -req -days 2 -in phone.csr -CA lab.pem -CAkey lab.key "
        "-CAcreateserial -out phone.pem 2>&1 && echo made");
    ASSERT_NE(made.find("made"), std::string::npos) << made;

    int32_t row = new_row(certificates, true);
    set_cell(certificates, row, "subject", str("Lab Phones CA"), false, false);
    set_cell(certificates, row, "public", from_std(read_text(folder + "/lab.pem")), false, false);
    set_cell(certificates, row, "type", str("client"), true, true);

    tls_connection accepted;
    std::string out = connect_phone(accepted);
    size_t names = out.find("Acceptable client certificate CA names");
    ASSERT_NE(names, std::string::npos) << out;
    EXPECT_NE(out.find("CN = Lab Phones CA", names), std::string::npos) << out;
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
    EXPECT_EQ(text_of(accepted.client_domain), "phone7.lab.example.net") << out;

    delete_row(certificates, row);
    tls_connection refused;
    out = connect_phone(refused);
    EXPECT_EQ(out.find("CN = Lab Phones CA"), std::string::npos) << out;
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
    EXPECT_TRUE(str_is_empty(refused.client_domain)) << out;
}

// The same start-up: an empty table seeded, the own certificates made.
class browser_certificate_peer : public client_authority_peer {};

TEST_F(browser_certificate_peer, openssl_reads_verifies_fingerprints_and_meets_it) {
    int32_t row = find_row(certificates, str("type"), str("browser"));
    ASSERT_NE(row, 0);
    std::string cert = folder + "/browser.pem", key = folder + "/browser.key";
    write_text(cert, text_of(get(certificates, row, "public")));
    write_text(key, text_of(get(certificates, row, "private")));

    std::string text = run_command("openssl x509 -noout -text -in " + cert + " 2>&1");
    EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:" + text_of(get(certificates, row, "subject"))), std::string::npos)
        << text;
    std::string verified =
        run_command("openssl verify -x509_strict -CAfile " + cert + " " + cert + " 2>&1");
    EXPECT_EQ(verified, cert + ": OK\n");
    std::string from_key = run_command("openssl pkey -in " + key + " -pubout 2>&1");
    std::string from_cert = run_command("openssl x509 -noout -pubkey -in " + cert + " 2>&1");
    EXPECT_NE(from_key.find("BEGIN PUBLIC KEY"), std::string::npos) << from_key;
    EXPECT_EQ(from_key, from_cert);
    std::string check = run_command("openssl ec -check -noout -in " + key + " 2>&1");
    EXPECT_NE(check.find("EC Key valid."), std::string::npos) << check;

    // "SHA256 Fingerprint=AB:CD:..." against "sha-256 AB:CD:...".
    std::string printed = run_command("openssl x509 -noout -fingerprint -sha256 -in " + cert);
    size_t equals = printed.find('=');
    ASSERT_NE(equals, std::string::npos) << printed;
    std::string hex = printed.substr(equals + 1, 95);
    EXPECT_EQ(text_of(browser_certificate_fingerprint()), "sha-256 " + hex);

    // Served by the engine under its name, with an ECDSA suite of TLS 1.2.
    int port = 0;
    int listen_fd = bound_socket(SOCK_STREAM, port);
    tls_connection served;
    std::thread server([&] {
        if (!wait_readable(listen_fd, 10000)) return;
        int fd = accept(listen_fd, nullptr, nullptr);
        tls_set_certificate_domain(served, str(browser_credentials_name));
        drive_tls(served, fd, "\n", [](const str&) { return str("pong\n"); });
        close(fd);
    });
    std::string out = run_command(
        "echo ping | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
        " -tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256 -CAfile " + cert +
        " -verify_return_error -ign_eof 2>&1");
    server.join();
    close(listen_fd);
    EXPECT_NE(out.find("Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos) << out;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
}

}  // namespace store_certificate_table_peer
}  // namespace
