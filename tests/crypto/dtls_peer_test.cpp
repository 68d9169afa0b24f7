// DTLS 1.2 with use_srtp against openssl on loopback, in both roles: the
// 60 bytes exported under "EXTRACTOR-dtls_srtp" agree on both ends, and the
// peer's fingerprint is known once its signature checked.
#include <gtest/gtest.h>

#include <thread>

#include "support/hex.h"
#include "tls_peer_util.h"

namespace {
namespace crypto_dtls_peer {

class dtls_peer : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = make_temp_folder();
        install_test_material(folder);
    }
    void TearDown() override { remove_folder(folder); }

    str fingerprint_of(const char* pem) {
        return certificate_fingerprint(tls_pem_blocks(str(pem), "CERTIFICATE")[0]);
    }

    std::string folder;
};

TEST_F(dtls_peer, openssl_client_against_the_engine_as_server) {
    int port = 0;
    int fd = bound_socket(SOCK_DGRAM, port);
    tls_connection c;
    std::thread server([&] {
        tls_reset(c);
        dtls_reset(c, 0);
        sockaddr_in peer = {};
        drive_dtls(c, fd, &peer, 15000);
    });
    // The client runs until the engine has sent its last flight.
    tool_run client(
        "timeout 20 openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) +
            " -use_srtp SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80 -cert " + folder +
            "/client.pem -key " + folder +
            "/client.key -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60",
        folder);
    server.join();
    std::string out = client.finish();
    close(fd);
    ASSERT_EQ(c.srtp_keys_ready, 1) << out;
    EXPECT_EQ(keying_material(out), hex_of(c.srtp_key_material)) << out;
    // The client's order among the profiles this side speaks.
    EXPECT_EQ(hex_of(c.srtp_profile), "0002");
    EXPECT_NE(out.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_32"),
              std::string::npos)
        << out;
    str expected = fingerprint_of(test_client_certificate);
    EXPECT_EQ(text_of(c.peer_fingerprint), text_of(expected));
    EXPECT_TRUE(dtls_fingerprint_matches(c, str_lower(expected)));
    EXPECT_FALSE(dtls_fingerprint_matches(c, fingerprint_of(test_server_certificate)));
}

TEST_F(dtls_peer, no_use_srtp_answer_without_an_offer) {
    int port = 0;
    int fd = bound_socket(SOCK_DGRAM, port);
    tls_connection c;
    std::thread server([&] {
        tls_reset(c);
        dtls_reset(c, 0);
        sockaddr_in peer = {};
        drive_dtls(c, fd, &peer, 15000);
    });
    tool_run client(
        "timeout 20 openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(port) +
            " -cert " + folder + "/client.pem -key " + folder + "/client.key",
        folder);
    server.join();
    std::string out = client.finish();
    close(fd);
    EXPECT_EQ(c.srtp_keys_ready, 1) << out;
    EXPECT_TRUE(str_is_empty(c.srtp_profile));
    EXPECT_EQ(out.find("SRTP Extension negotiated"), std::string::npos) << out;
}

// Against a plain server, and one that asks for the client's certificate
// (as a browser does): there the engine's Certificate and CertificateVerify
// pass as well.
TEST_F(dtls_peer, engine_as_client_against_openssl_server) {
    const struct {
        const char* name;
        const char* certificate_domain;  // set: the server asks for it
    } cases[] = {{"plain server", nullptr}, {"client certificate asked for", "phone"}};
    for (const auto& k : cases) {
        int port = free_port(SOCK_DGRAM);
        // The server runs until the engine's handshake is over.
        tool_run server("timeout 20 openssl s_server -dtls1_2 -accept " + std::to_string(port) +
                            " -cert " + folder + "/server.pem -key " + folder +
                            "/server.key -naccept 1" +
                            (k.certificate_domain ? " -Verify 1 -CAfile " + folder + "/ca.pem"
                                                  : std::string()) +
                            " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport "
                            "EXTRACTOR-dtls_srtp -keymatexportlen 60",
                        folder);
        ASSERT_TRUE(wait_udp_bound(port)) << server.finish();
        int local_port = 0;
        int fd = bound_socket(SOCK_DGRAM, local_port);
        sockaddr_in peer = {};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(uint16_t(port));
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tls_connection c;
        tls_reset(c);
        if (k.certificate_domain) tls_set_certificate_domain(c, str(k.certificate_domain));
        dtls_reset(c, 1);
        drive_dtls(c, fd, &peer, 10000);
        std::string out = server.finish();
        close(fd);
        ASSERT_EQ(c.srtp_keys_ready, 1) << k.name << out;
        EXPECT_EQ(keying_material(out), hex_of(c.srtp_key_material)) << k.name << out;
        EXPECT_EQ(hex_of(c.srtp_profile), "0001") << k.name;
        EXPECT_EQ(text_of(c.peer_fingerprint), text_of(fingerprint_of(test_server_certificate)))
            << k.name;
        if (k.certificate_domain) {
            EXPECT_NE(out.find("verify return:1"), std::string::npos) << out;
        }
    }
}

}  // namespace crypto_dtls_peer
}  // namespace
