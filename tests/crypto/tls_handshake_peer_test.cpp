// The engine against independent TLS 1.2 peers on loopback: openssl
// s_client, curl and gnutls-cli against it as a server, openssl s_server
// against it as a client; exported keys compared on both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "crypto/tls_keys.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tls_peer_util.h"

namespace {
namespace crypto_tls_handshake_peer {

// Runs handshakes over loopback sockets between the engine and command line TLS programs, and
// judges them by the program's output and the engine's connection state. As a server, the engine
// runs in a thread started by serve; the test runs a client against port, joins the thread with
// finish, and only then reads served and requests, which the thread fills without a lock. The
// derived fixture swaps the roles: the program listens and run_server drives one engine connection
// on the test's thread. Certificates and keys come from a temporary folder made for each test.
class tls_peer : public ::testing::Test {
  protected:
    // The commands below name ca.pem, client.pem, server.pem, rsa.pem and their keys in this
    // folder, so it has to be filled before a peer starts.
    void SetUp() override {
        folder = make_temp_folder();
        install_test_material(folder);
    }
    void TearDown() override { remove_folder(folder); }

    // Serves count connections on a fresh port with the engine; setup runs on
    // every new connection, the reply answers a request ending in marker.
    template <class Setup, class Reply>
    void serve(int count, Setup setup, const char* marker, Reply reply) {
        // Bound before the thread starts, so port is known when serve returns. The thread calls
        // accept without a listen of its own, so the socket must come back listening; a client
        // that connects early waits in the backlog.
        listen_fd = bound_socket(SOCK_STREAM, port);
        // Captured by value because serve returns while the thread still runs. For marker that
        // copies only the pointer, so the text must outlive the thread, as string literals do.
        server_thread = std::thread([this, count, setup, marker, reply] {
            // Each connection is waited for 10 seconds at most. If a client never connects the
            // loop ends, finish can still join, and the test sees a served that is too short.
            for (int i = 0; i < count && wait_readable(listen_fd, 10000); i++) {
                int fd = accept(listen_fd, nullptr, nullptr);
                tls_connection c;
                // Options must be set before the first bytes are read, since they shape the answer
                // to the ClientHello.
                setup(c);
                str request = drive_tls(c, fd, marker, reply);
                close(fd);
                // Kept after a failed handshake too: the refusal test reads established == 0 from
                // this copy.
                served.push_back(c);
                requests.push_back(request);
            }
        });
    }
    void finish() {
        // The thread still uses listen_fd, so it is joined before the socket is closed.
        if (server_thread.joinable()) server_thread.join();
        close(listen_fd);
    }

    // Runs s_client to its end and returns its output with the error stream mixed in. echo adds
    // the newline, so "ping" arrives as "ping\n" and meets the marker "\n". The input ends right
    // after that line, which by default makes s_client quit, so callers that expect a reply pass
    // -ign_eof.
    std::string openssl_client(const std::string& options, const std::string& input = "ping") {
        return run_command("echo " + input + " | timeout 20 openssl s_client -connect 127.0.0.1:" +
                           std::to_string(port) + " -CAfile " + folder + "/ca.pem " + options +
                           " 2>&1");
    }

    // The TLS keying material exporter without a context: the PRF over the master secret, the
    // label, then the client's random before the server's, the reverse of the order used for the
    // record keys. Label and length must match the -keymatexport and -keymatexportlen options
    // given to openssl.
    static str export_keys(const tls_connection& c) {
        return tls_prf(c, c.params.master_secret, str("EXTRACTOR-dtls_srtp"),
                       c.params.client_random + c.params.server_random, 60);
    }

    std::string folder;
    int listen_fd = -1;
    int port = 0;
    // Destroying or assigning over a thread that is still joinable ends the whole program, so each
    // serve needs its finish before the next serve and before the test returns.
    std::thread server_thread;
    // In the order of accept, and not emptied by serve; tests that loop clear it first so that
    // served[0] is the connection of the current case.
    std::vector<tls_connection> served;
    std::vector<str> requests;
};

auto plain_setup = [](tls_connection&) {};
// Sent only once a request ending in the marker was read, so a client that prints pong shows that
// application data passed in both directions.
auto pong = [](const str&) { return str("pong\n"); };

// The client is held to one TLS 1.2 suite per case but to no version, so one that also offers TLS
// 1.3 must still settle on 1.2. With -verify_return_error a chain that does not verify ends the
// handshake instead of only being printed.
TEST_F(tls_peer, openssl_client_with_each_suite_and_group) {
    struct suite_case {
        const char* cipher;
        // The first case prefers X25519; the second leaves P-256 as the only group, so the key
        // exchange has to work there as well.
        const char* group;
        int suite;
    };
    const suite_case cases[] = {
        {"ECDHE-ECDSA-AES128-GCM-SHA256", "X25519:P-256", 0xc02b},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", "P-256", 0xc02c},
    };
    for (const suite_case& sc : cases) {
        served.clear();
        serve(1, plain_setup, "\n", pong);
        std::string out = openssl_client(std::string("-servername pbx.example.com -cipher ") +
                                         sc.cipher + " -groups " + sc.group +
                                         " -verify_return_error -ign_eof -keymatexport "
                                         "EXTRACTOR-dtls_srtp -keymatexportlen 60");
        finish();
        ASSERT_EQ(served.size(), 1u) << out;
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("Cipher is ") + sc.cipher), std::string::npos) << out;
        EXPECT_NE(out.find("pong"), std::string::npos) << out;
        EXPECT_EQ(text_of(requests[0]), "ping\n");
        EXPECT_EQ(suite_value(served[0].cipher_suite), sc.suite);
        // Equal only if both ends hold the same master secret and the same two randoms and use the
        // same PRF hash, which is SHA-256 for the first case and SHA-384 for the second.
        EXPECT_EQ(keying_material(out), hex_of(export_keys(served[0]))) << out;
    }
}

TEST_F(tls_peer, openssl_client_resumes_a_cached_session) {
    // Each connection object is new, so the option is set on each one; what is resumed has to live
    // outside the connection.
    auto cached = [](tls_connection& c) { tls_set_session_cache(c, 1); };
    serve(6, cached, "\n", pong);
    std::string out =
        run_command("timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                    " -CAfile " + folder +
                    "/ca.pem -servername pbx.example.com -tls1_2 -reconnect "
                    "</dev/null 2>&1");
    // s_client makes six connections: one new, five resumed.
    finish();
    size_t reused = 0;
    // Searching again from at + 1 steps past the match just counted. The first connection prints
    // New instead, so six connections give five matches.
    for (size_t at = out.find("Reused, TLSv1.2"); at != std::string::npos;
         at = out.find("Reused, TLSv1.2", at + 1))
        reused++;
    EXPECT_EQ(reused, 5u) << out;
}

// A session saved by openssl resumes under its own server name only; under
// another name the handshake is full and the first connection's client
// certificate identity stays with the first name.
TEST_F(tls_peer, openssl_session_resumes_only_under_its_server_name) {
    auto cached = [](tls_connection& c) {
        tls_set_session_cache(c, 1);
        tls_set_request_client_certificate(c, 1);
    };
    struct name_case {
        const char* name;
        const char* expected;
        // The second client passes no certificate, so a name here can come only from the resumed
        // session: phone1.example.com when it resumes, empty after the full handshake.
        const char* client_domain;
    };
    const name_case cases[] = {
        {"pbx.example.com", "Reused, TLSv1.2", "phone1.example.com"},
        {"phones.example.org", "New, TLSv1.2", ""},
    };
    for (const name_case& nc : cases) {
        served.clear();
        // Both clients go to one serve call. The first has ended and written session.pem before
        // the second starts, because openssl_client returns only with the full output.
        serve(2, cached, "\n", pong);
        std::string session = folder + "/session.pem";
        std::string first =
            openssl_client("-servername pbx.example.com -tls1_2 -ign_eof -cert " + folder +
                           "/client.pem -key " + folder + "/client.key -sess_out " + session);
        std::string second = openssl_client(std::string("-servername ") + nc.name +
                                            " -tls1_2 -ign_eof -sess_in " + session);
        finish();
        ASSERT_EQ(served.size(), 2u) << first << second;
        // Shows that the first connection did gain an identity; otherwise the empty name expected
        // in the second case would prove nothing.
        EXPECT_EQ(text_of(served[0].client_domain), "phone1.example.com");
        EXPECT_NE(second.find(nc.expected), std::string::npos) << nc.name << second;
        EXPECT_NE(second.find("pong"), std::string::npos) << second;
        EXPECT_EQ(text_of(served[1].client_domain), nc.client_domain) << nc.name;
    }
}

// Clients that allow only RSA-PSS for an RSA key, or only the longer
// hashes for ECDSA, are served with what they allow.
TEST_F(tls_peer, openssl_client_with_only_pss_or_longer_ecdsa_hashes) {
    struct sigalg_case {
        // Selects the server's key: rsa.example.com has the RSA certificate, pbx.example.com the
        // ECDSA one.
        const char* name;
        const char* sigalgs;
        const char* signature_type;
        const char* digest;
    };
    // The last two cases ask one ECDSA key for two hashes. In TLS 1.2 these code points fix the
    // hash but not the curve, so ecdsa_secp384r1_sha384 does not need a P-384 key.
    const sigalg_case cases[] = {
        {"rsa.example.com", "rsa_pss_rsae_sha256", "RSA-PSS", "SHA256"},
        {"rsa.example.com", "rsa_pss_rsae_sha384", "RSA-PSS", "SHA384"},
        {"rsa.example.com", "rsa_pss_rsae_sha512", "RSA-PSS", "SHA512"},
        {"pbx.example.com", "ecdsa_secp384r1_sha384", "ECDSA", "SHA384"},
        {"pbx.example.com", "ecdsa_secp521r1_sha512", "ECDSA", "SHA512"},
    };
    for (const sigalg_case& sc : cases) {
        served.clear();
        serve(1, plain_setup, "\n", pong);
        std::string out =
            openssl_client(std::string("-servername ") + sc.name +
                           " -tls1_2 -verify_return_error -ign_eof -sigalgs " + sc.sigalgs);
        finish();
        ASSERT_EQ(served.size(), 1u) << out;
        EXPECT_EQ(served[0].established, 1) << sc.sigalgs << out;
        EXPECT_NE(out.find(std::string("Peer signature type: ") + sc.signature_type),
                  std::string::npos)
            << sc.sigalgs << out;
        EXPECT_NE(out.find(std::string("Peer signing digest: ") + sc.digest), std::string::npos)
            << sc.sigalgs << out;
        EXPECT_NE(out.find("pong"), std::string::npos) << out;
    }
}

TEST_F(tls_peer, openssl_client_certificate_from_the_test_ca) {
    // A client sends its certificate only when the server asks, so without this option -cert would
    // have no effect and client_domain would stay empty.
    auto request = [](tls_connection& c) { tls_set_request_client_certificate(c, 1); };
    serve(1, request, "\n", pong);
    std::string out = openssl_client("-servername pbx.example.com -ign_eof -cert " + folder +
                                     "/client.pem -key " + folder + "/client.key");
    finish();
    ASSERT_EQ(served.size(), 1u) << out;
    EXPECT_EQ(text_of(served[0].client_domain), "phone1.example.com");
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
}

TEST_F(tls_peer, old_or_downgraded_clients_are_refused) {
    struct refusal_case {
        const char* options;
        const char* alert_text;
    };
    // SECLEVEL=0 lets openssl offer the old versions at all; at a higher level it may stop before
    // sending a hello. In the second case -fallback_scsv marks the TLS 1.1 hello as a retry below
    // the client's best version, which a server that speaks TLS 1.2 answers with
    // inappropriate_fallback.
    const refusal_case cases[] = {
        // TLS 1.0 offers only suites that need an RSA server key.
        {"-tls1 -cipher DEFAULT@SECLEVEL=0", "handshake failure"},
        {"-tls1_1 -fallback_scsv -cipher DEFAULT@SECLEVEL=0", "inappropriate fallback"},
        // No suite in common.
        {"-tls1_2 -cipher AES128-SHA256", "handshake failure"},
    };
    for (const refusal_case& rc : cases) {
        served.clear();
        serve(1, plain_setup, "\n", pong);
        std::string out = openssl_client(rc.options);
        finish();
        ASSERT_EQ(served.size(), 1u);
        EXPECT_NE(out.find(rc.alert_text), std::string::npos) << rc.options << out;
        EXPECT_EQ(served[0].established, 0);
    }
}

// The RSA certificate is chosen by server name; TLS 1.0 is spoken only with
// the RSA key exchange and AES-CBC, for clients that offer nothing newer.
TEST_F(tls_peer, rsa_certificate_in_tls_1_2_and_tls_1_0) {
    struct rsa_case {
        const char* options;
        const char* cipher;
        int suite;
    };
    const rsa_case cases[] = {
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256", 0xc02f},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384", 0xc030},
        {"-tls1 -cipher AES128-SHA@SECLEVEL=0", "AES128-SHA", 0x002f},
        {"-tls1 -cipher AES256-SHA@SECLEVEL=0", "AES256-SHA", 0x0035},
    };
    for (const rsa_case& rc : cases) {
        served.clear();
        requests.clear();
        serve(1, plain_setup, "\n", pong);
        std::string out = openssl_client(std::string("-servername rsa.example.com ") + rc.options +
                                         " -verify_return_error -ign_eof -keymatexport "
                                         "EXTRACTOR-dtls_srtp -keymatexportlen 60");
        finish();
        ASSERT_EQ(served.size(), 1u) << out;
        EXPECT_NE(out.find(std::string("Cipher is ") + rc.cipher), std::string::npos) << out;
        EXPECT_NE(out.find("pong"), std::string::npos) << out;
        EXPECT_EQ(suite_value(served[0].cipher_suite), rc.suite);
        // The cases need three different PRFs: SHA-256 for 0xc02f, SHA-384 for 0xc030, and MD5
        // with SHA-1 for TLS 1.0. A match in each shows that tls_prf follows the connection's
        // suite and version.
        EXPECT_EQ(keying_material(out), hex_of(export_keys(served[0]))) << out;
    }
}

TEST_F(tls_peer, curl_fetches_a_page) {
    auto page = [](const str&) {
        return str("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nhello\n");
    };
    // A blank line ends an HTTP request without a body, so that is the marker here.
    serve(1, plain_setup, "\r\n\r\n", page);
    std::string p = std::to_string(port);
    // The --resolve option sends pbx.example.com to loopback while the server name and the
    // certificate check keep using that name. With -sS curl prints nothing but the body and
    // errors, so the output can be compared as a whole.
    std::string out = run_command("timeout 20 curl -sS --tlsv1.2 --cacert " + folder +
                                  "/ca.pem --resolve pbx.example.com:" + p +
                                  ":127.0.0.1 https://pbx.example.com:" + p + "/ 2>&1");
    finish();
    EXPECT_EQ(out, "hello\n");
}

TEST_F(tls_peer, gnutls_client_checks_and_talks) {
    serve(1, plain_setup, "\n", pong);
    // The client's input stays open until the engine has answered and closed.
    tool_run client("timeout 20 gnutls-cli --x509cafile " + folder + "/ca.pem -p " +
                        std::to_string(port) +
                        " --sni-hostname pbx.example.com --verify-hostname "
                        "pbx.example.com 127.0.0.1",
                    folder);
    client.send("ping\n");
    // Joined before client.finish, so the client's input is not ended while the reply is still on
    // its way.
    finish();
    std::string out = client.finish();
    EXPECT_NE(out.find("Handshake was completed"), std::string::npos) << out;
    EXPECT_NE(out.find("pong"), std::string::npos) << out;
}

// The engine as client against openssl s_server.
class tls_peer_client : public tls_peer {
  protected:
    // With rev the server answers every line reversed; without, it prints
    // the exported keys and the client stops once established.
    std::string run_server(const std::string& options, tls_connection& c, bool rev = true,
                           const std::string& name = "server") {
        // The port is only picked here and bound later by the server process, unlike in serve,
        // where the engine holds the socket itself.
        int server_port = free_port(SOCK_STREAM);
        // The server's input stays open until the engine has closed: the
        // server prints its connection facts once its side of the handshake
        // is done, which comes before the engine's side is.
        tool_run server("timeout 20 openssl s_server -accept " + std::to_string(server_port) +
                            " -cert " + folder + "/" + name + ".pem -key " + folder + "/" + name +
                            ".key -naccept 1 -keymatexport EXTRACTOR-dtls_srtp "
                            "-keymatexportlen 60 " +
                            (rev ? "-rev " : "") + options,
                        folder);
        int fd = connect_tcp(server_port);
        // Without a connection the handshake is skipped, established stays 0 and the caller's
        // check fails with the server's output as the message.
        if (fd >= 0) {
            tls_start_handshake(c);
            reply = str();
            // The request is handed over before there are keys. This write carries the
            // ClientHello; the engine holds ping back until the handshake is done.
            write_all(fd, tls_send(c, str("ping\n")));
            while (wait_readable(fd, 5000)) {
                char buffer[16384];
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                str_append(reply, tls_receive(c, str(buffer, int(n))));
                // An empty send collects whatever the received bytes made due: the next handshake
                // flight, the held request or an alert. It comes before the check of failed, so a
                // refusal still reaches the server.
                write_all(fd, tls_send(c, str()));
                // With -rev the server turns "ping\n" into "gnip\n", so the newline marks a
                // complete reply.
                if (c.failed || str_find(reply, str("\n")) >= 0) break;
                if (!rev && c.established) break;
            }
            // The alert leaves only with the tls_send and write that follow.
            send_alert(c, 0, 1);
            write_all(fd, tls_send(c, str()));
            close(fd);
        }
        return server.finish();
    }
    str reply;
};

TEST_F(tls_peer_client, talks_to_openssl_server_and_exports_the_same_keys) {
    tls_connection c;
    tls_set_server_name(c, str("pbx.example.com"));
    std::string out = run_server("", c);
    EXPECT_EQ(c.established, 1) << out;
    EXPECT_EQ(text_of(tls_peer_name(c)), "pbx.example.com");
    EXPECT_EQ(text_of(reply), "gnip\n");
    // A second connection is needed because run_server gets the exported keys only without -rev,
    // and then there is no reply to check.
    tls_connection d;
    tls_set_server_name(d, str("pbx.example.com"));
    out = run_server("", d, false);
    EXPECT_EQ(d.established, 1) << out;
    EXPECT_EQ(keying_material(out), hex_of(export_keys(d))) << out;
}

TEST_F(tls_peer_client, checks_an_rsa_server) {
    tls_connection c;
    tls_set_server_name(c, str("rsa.example.com"));
    std::string out = run_server("", c, true, "rsa");
    EXPECT_EQ(c.established, 1) << out;
    EXPECT_EQ(suite_value(c.cipher_suite), 0xc02f);
    EXPECT_EQ(text_of(reply), "gnip\n");
}

TEST_F(tls_peer_client, presents_its_certificate_when_asked) {
    tls_connection c;
    tls_set_server_name(c, str("pbx.example.com"));
    tls_set_certificate_domain(c, str("phone"));
    // With a capital V the server insists on a client certificate, so established already shows
    // that one was sent and accepted. The name "phone" selects the client's credentials, and the
    // server prints the subject found in them.
    std::string out = run_server("-Verify 1 -CAfile " + folder + "/ca.pem", c);
    EXPECT_EQ(c.established, 1) << out;
    EXPECT_EQ(text_of(reply), "gnip\n");
    EXPECT_NE(out.find("phone1.example.com"), std::string::npos) << out;
}

// The client speaks TLS 1.2 only: a server that speaks only an older
// version refuses it, and the line names that server and its version.
TEST_F(tls_peer_client, older_server_fails_with_a_line_naming_it_and_its_version) {
    struct version_case {
        const char* option;
        const char* version;
    };
    const version_case cases[] = {{"-tls1", "TLS 1.0"}, {"-tls1_1", "TLS 1.1"}};
    logging_active = true;
    set_log_level(LOG_TLS, str("5"));
    set_log_max_entries(-1);
    for (const version_case& vc : cases) {
        // Restarted for each case, so the line of the first version cannot satisfy the search for
        // the second.
        restart_log_capture();
        tls_connection c;
        tls_set_server_name(c, str("rsa.example.com"));
        tls_set_log_prefix(c, str("Trunk 7"));
        std::string out =
            run_server(std::string(vc.option) + " -cipher DEFAULT@SECLEVEL=0", c, true, "rsa");
        EXPECT_EQ(c.failed, 1) << vc.option;
        EXPECT_EQ(c.established, 0) << vc.option;
        std::vector<std::string> lines = captured_log_lines();
        std::string wanted = std::string("Trunk 7: Server rsa.example.com answered in ") +
                             vc.version + "; this side speaks TLS 1.2 only";
        // Searches for one line instead of comparing the whole log, so other lines may be present.
        EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end()) << vc.option << "\n"
                                                                              << out;
    }
    logging_active = false;
}

TEST_F(tls_peer_client, wrong_server_name_ends_with_an_alert) {
    tls_connection c;
    tls_set_server_name(c, str("wrong.example.com"));
    std::string out = run_server("", c);
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(c.established, 0);
    // This is openssl's text for the alert the engine sends, so the refusal came from the client's
    // name check and was delivered.
    EXPECT_NE(out.find("certificate unknown"), std::string::npos) << out;
}

}  // namespace crypto_tls_handshake_peer
}  // namespace
