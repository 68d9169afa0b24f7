// The engine against itself in memory: full handshakes with name checks and
// client certificates, the strict order of messages, version and suite
// negotiation, and the refusals that end a connection with an alert.
#include "crypto/tls_handshake.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/certificate.h"
#include "crypto/certificate_store.h"
#include "crypto/own_certificate.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_keys.h"
#include "crypto/tls_record.h"
#include "crypto/tls_session_cache.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "tls_test_material.h"

namespace {
namespace crypto_tls_handshake {

// Runs two engine connections against each other in memory: the bytes tls_send returns for one
// side are handed to tls_receive of the other, which returns the application data it decrypted.
// Tests that want a finished handshake call pump; tests that look at one flight, change it or stop
// halfway pass the bytes by hand and read the record headers themselves. A few feed handwritten
// records to a single side. Credentials, trusted roots, the session cache and the certificate
// store outlive a connection, so they are set up or cleared around the tests that use them.
class tls_pair : public ::testing::Test {
  protected:
    void SetUp() override {
        // Credentials and roots are shared by the whole process, so what an earlier test added has
        // to go first.
        tls_clear_credentials();
        tls_clear_trusted_roots();
        tls_add_trusted_root(tls_pem_blocks(str(test_ca_certificate), "CERTIFICATE")[0]);
        std::vector<str> server_chain = tls_pem_blocks(str(test_server_certificate), "CERTIFICATE");
        str server_key =
            tls_read_ec_private_key(tls_pem_blocks(str(test_server_key), "EC PRIVATE KEY")[0]);
        // The empty name is the default entry, served when no other credentials match the client's
        // server name.
        tls_add_credentials(str(), server_chain, server_key);
        // Only loaded here. Tests that want a client certificate add it under "phone" themselves,
        // so in the others the client has none to present.
        client_chain = tls_pem_blocks(str(test_client_certificate), "CERTIFICATE");
        client_key =
            tls_read_ec_private_key(tls_pem_blocks(str(test_client_key), "EC PRIVATE KEY")[0]);
        // 32 bytes is the length of a private key on a 256-bit curve. A key that was not read
        // stops the test here, before its body runs.
        ASSERT_EQ(str_length(server_key), 32);
        ASSERT_EQ(str_length(client_key), 32);
    }

    // Moves bytes both ways until neither side has anything to say.
    void pump() {
        // A round in which both sides are silent ends the loop. The bound of 20 keeps two sides
        // that go on answering each other from hanging the test.
        for (int i = 0; i < 20; i++) {
            str to_server = tls_send(client, str());
            if (!str_is_empty(to_server)) str_append(server_got, tls_receive(server, to_server));
            str to_client = tls_send(server, str());
            if (!str_is_empty(to_client)) str_append(client_got, tls_receive(client, to_client));
            if (str_is_empty(to_server) && str_is_empty(to_client)) return;
        }
    }

    // The last alert description found in a run of plaintext records.
    static int alert_in(const str& records) {
        int found = -1;
        // A record is a type byte, two version bytes, two length bytes and the body; an alert body
        // is level, then description. For 21 3 3 0 2 2 46 the length is 2, the byte at 6 gives 46,
        // and i moves on to 7. Encrypted alerts are longer than 2 bytes and are passed over; with
        // no alert the result is -1.
        for (int i = 0; i + 5 <= str_length(records);) {
            int length = str_char_at(records, i + 3) << 8 | str_char_at(records, i + 4);
            if (str_char_at(records, i) == 21 && length == 2) found = str_char_at(records, i + 6);
            i += 5 + length;
        }
        return found;
    }

    tls_connection client, server;
    str client_got, server_got;
    std::vector<str> client_chain;
    str client_key;
};

TEST_F(tls_pair, full_handshake_checks_the_name_and_carries_data_both_ways) {
    struct name_case {
        const char* server_name;
        // The name as the certificate has it, not as it was asked for: the comparison ignores
        // case, and phones.example.org is matched by the wildcard entry.
        const char* expected_peer;
    };
    const name_case cases[] = {{"pbx.example.com", "pbx.example.com"},
                               {"PBX.Example.COM", "pbx.example.com"},
                               {"phones.example.org", "*.example.org"}};
    for (const name_case& nc : cases) {
        // Options are set after the reset and before tls_start_handshake, so the hello is built
        // from the values of this case.
        tls_reset(client);
        tls_reset(server);
        client_got = server_got = str();
        tls_set_server_name(client, str(nc.server_name));
        tls_start_handshake(client);
        // Data given before the handshake is held and goes out afterwards.
        str early = tls_send(client, str("early request"));
        // The server has only the hello at this point. The held data arrives during pump, which
        // appends it to server_got.
        str_append(server_got, tls_receive(server, early));
        pump();
        EXPECT_EQ(client.established, 1) << nc.server_name;
        EXPECT_EQ(server.established, 1) << nc.server_name;
        EXPECT_EQ(text_of(tls_peer_name(client)), nc.expected_peer);
        EXPECT_EQ(text_of(server_got), "early request");
        str reply = tls_send(server, str("response"));
        EXPECT_EQ(text_of(tls_receive(client, reply)), "response");
        EXPECT_EQ(suite_value(client.cipher_suite), 0xc02b);
        EXPECT_EQ(hex_of(client.protocol_version), "0303");
        EXPECT_EQ(client.extended_master_secret, 1);
        EXPECT_TRUE(str_is_empty(server.client_domain));
    }
}

TEST_F(tls_pair, rsa_certificate_from_the_store_by_server_name) {
    certificate imported;
    certificate_store::import(imported, str("domain"), str("rsa.example.com"),
                              str(test_rsa_certificate), str(test_rsa_key));
    // An import that failed would leave the default ECDSA credentials in use, and the checks below
    // would fail for a less obvious reason.
    ASSERT_FALSE(imported.chain.empty());
    tls_set_server_name(client, str("rsa.example.com"));
    tls_start_handshake(client);
    pump();
    EXPECT_EQ(client.established, 1);
    EXPECT_EQ(server.established, 1);
    EXPECT_EQ(text_of(server.certificate_domain), "rsa.example.com");
    // 0xc02f signs with RSA while the default credentials are ECDSA and give 0xc02b, so the suite
    // also shows that the store's entry was chosen.
    EXPECT_EQ(suite_value(server.cipher_suite), 0xc02f);
    EXPECT_EQ(text_of(tls_peer_name(client)), "rsa.example.com");
    // The store outlives the fixture, so the entry is taken out again for the tests that follow.
    certificate_store::remove(str("domain"), str("rsa.example.com"));
}

// The store's RSA key is parsed once and shared by the handshakes that use
// it, until the store changes: then the new key signs.
TEST_F(tls_pair, rsa_key_is_kept_parsed_until_the_store_changes) {
    certificate imported;
    certificate_store::import(imported, str("domain"), str("rsa.example.com"),
                              str(test_rsa_certificate), str(test_rsa_key));
    // Runs a full handshake between the given server and a new client and returns the public key
    // the client was shown. The server belongs to the caller, so that its own_rsa can be examined
    // afterwards.
    auto handshake = [&](tls_connection& s) {
        tls_connection c;
        tls_set_server_name(c, str("rsa.example.com"));
        // The certificate made further down is self-signed and not under the test root, so a
        // checking client would refuse it.
        tls_set_check_flag(c, 0);
        tls_start_handshake(c);
        for (int i = 0; i < 20; i++) {
            str a = tls_send(c, str());
            if (!str_is_empty(a)) tls_receive(s, a);
            str b = tls_send(s, str());
            if (!str_is_empty(b)) tls_receive(c, b);
            if (str_is_empty(a) && str_is_empty(b)) break;
        }
        EXPECT_EQ(c.established, 1);
        EXPECT_EQ(s.established, 1);
        return c.server_certificate.public_key;
    };
    tls_connection first, second, third;
    handshake(first);
    handshake(second);
    // Compares addresses, not contents: two separately parsed copies of the key would hold equal
    // digits in different buffers, so only a shared parse passes.
    EXPECT_EQ(str_data(first.own_rsa.prime_p.magnitude),
              str_data(second.own_rsa.prime_p.magnitude));

    str pem, key_pem;
    ASSERT_TRUE(make_self_signed_certificate(str("rsa.example.com"), 2048, pem, key_pem));
    // Imported under the same name, so it replaces the entry whose parsed key the first two
    // handshakes shared.
    certificate_store::import(imported, str("domain"), str("rsa.example.com"), pem, key_pem);
    str presented = handshake(third);
    // Both values go through a number and back, which drops leading zero bytes, so the comparison
    // does not depend on how each one was padded.
    EXPECT_TRUE(
        str_equals(to_bytes(from_bytes(presented), 0), to_bytes(from_bytes(imported.modulus), 0)));
    // Checks the signing side as well: a new certificate served with the old parsed key would pass
    // the check above but not this one.
    EXPECT_TRUE(
        str_equals(to_bytes(third.own_rsa.modulus, 0), to_bytes(from_bytes(imported.modulus), 0)));
    certificate_store::remove(str("domain"), str("rsa.example.com"));
}

TEST_F(tls_pair, wrong_or_missing_server_name_is_refused_with_an_alert) {
    // The wildcard *.example.org covers exactly one label, so neither a.b.example.org nor
    // example.org itself matches. With the empty name a checking client has nothing to compare and
    // refuses as well.
    for (const char* name : {"other.example.com", "a.b.example.org", "example.org", ""}) {
        tls_reset(client);
        tls_reset(server);
        tls_set_server_name(client, str(name));
        tls_start_handshake(client);
        str hello = tls_send(client, str());
        tls_receive(server, hello);
        str flight = tls_send(server, str());
        tls_receive(client, flight);
        // Passed by hand instead of with pump, because the alert has to be read before the server
        // takes it. The client has not switched to encryption yet, so alert_in can see it; 46 is
        // certificate_unknown.
        str answer = tls_send(client, str());
        EXPECT_EQ(alert_in(answer), 46) << name;
        EXPECT_EQ(client.failed, 1);
        EXPECT_EQ(client.established, 0);
        EXPECT_TRUE(str_is_empty(tls_peer_name(client)));
        tls_receive(server, answer);
        EXPECT_EQ(server.alert_received, 1);
        EXPECT_EQ(server.established, 0);
    }
}

TEST_F(tls_pair, unchecked_client_takes_the_first_name) {
    tls_set_check_flag(client, 0);
    tls_start_handshake(client);
    pump();
    EXPECT_EQ(client.established, 1);
    EXPECT_EQ(text_of(tls_peer_name(client)), "pbx.example.com");
}

TEST_F(tls_pair, client_certificate_names_the_client_once_its_signature_checks) {
    tls_add_credentials(str("phone"), client_chain, client_key);
    // Both halves are needed: the server has to ask, and the client has to be told which
    // credentials to present.
    tls_set_request_client_certificate(server, 1);
    tls_set_server_name(client, str("pbx.example.com"));
    tls_set_certificate_domain(client, str("phone"));
    tls_start_handshake(client);
    pump();
    EXPECT_EQ(server.established, 1);
    EXPECT_EQ(text_of(server.client_domain), "phone1.example.com");
}

TEST_F(tls_pair, client_certificate_with_a_wrong_key_is_ignored) {
    // The chain of the client but the server's private key: the chain
    // verifies, the CertificateVerify does not.
    std::vector<str> chain;
    str server_key;
    // Looks up the default entry made in SetUp just to get its private key; the chain that comes
    // with it is not used.
    ASSERT_TRUE(tls_find_credentials(str(), chain, server_key));
    tls_add_credentials(str("phone"), client_chain, server_key);
    tls_set_request_client_certificate(server, 1);
    tls_set_check_flag(client, 0);
    tls_set_certificate_domain(client, str("phone"));
    tls_start_handshake(client);
    pump();
    // A failed proof does not end the handshake; the client merely stays without a name, as if it
    // had sent no certificate.
    EXPECT_EQ(server.established, 1);
    EXPECT_TRUE(str_is_empty(server.client_domain));
}

// Handshake messages out of their place end the connection.
TEST_F(tls_pair, strict_order_of_messages) {
    struct order_case {
        const char* name;
        str records;
        int alert;
    };
    // A complete ChangeCipherSpec record: type 20, version 3.3, length 1 and the single byte 1.
    str ccs = str_bytes(20, 3, 3) + str_bytes(0, 1) + str_one_byte;
    str data = str_bytes(23, 3, 3) + str_bytes(0, 2) + str("hi");
    str finished = str_bytes(22, 3, 3) + str_bytes(0, 16) + str_bytes(20, 0, 0) +
                   str_bytes(12, 0, 0, 0) + str_repeat('\0', 11);
    // Record length 6 covers the message header 16 0 0 2, a ClientKeyExchange with a body of 2
    // bytes, and the body 1 4. It is turned away for its place, before its content could matter.
    str key_exchange =
        str_bytes(22, 3, 3) + str_bytes(0, 6) + str_bytes(16, 0, 0) + str_bytes(2, 1, 4);
    // Alert 10 is unexpected_message. After a reset the server waits for a ClientHello, so each of
    // these comes too early.
    const order_case cases[] = {
        {"ChangeCipherSpec first", ccs, 10},
        {"application data first", data, 10},
        {"finished first", finished, 10},
        {"key exchange first", key_exchange, 10},
    };
    for (const order_case& oc : cases) {
        tls_reset(server);
        tls_receive(server, oc.records);
        EXPECT_EQ(alert_in(tls_send(server, str())), oc.alert) << oc.name;
        EXPECT_EQ(server.failed, 1) << oc.name;
        // Nothing goes out after the failure.
        EXPECT_TRUE(str_is_empty(tls_send(server, str("more")))) << oc.name;
    }
}

// SSL 3.0 and older hellos, and a hello that offers only RC4.
TEST_F(tls_pair, old_versions_and_rc4_are_refused) {
    struct hello_case {
        const char* version;
        const char* suites;
        int alert;
    };
    // 70 is protocol_version and 40 is handshake_failure. The first two offer 002f, a suite the
    // engine does speak in TLS 1.0, so it is the version that fails. The last has a good version
    // but a suite that is not served.
    const hello_case cases[] = {
        {"0300", "002f", 70},
        {"0200", "002f", 70},
        {"0301", "00040005", 40},
        {"0303", "003c", 40},
    };
    for (const hello_case& hc : cases) {
        tls_reset(server);
        str suites = hex_bytes(hc.suites);
        // A minimal ClientHello: version, 32 bytes of random, an empty session id, the suites with
        // their length, and one compression method, null. With two suites that is 2 + 32 + 1 + 2 +
        // 4 + 2 = 43 bytes, and 47 with the message header, so the low length byte is enough.
        str body = hex_bytes(hc.version) + str_repeat('\x01', 32) + str_nul +
                   str_bytes(0, uint8_t(str_length(suites))) + suites + hex_bytes("0100");
        str message = str_bytes(1, 0, 0, uint8_t(str_length(body))) + body;
        str record = str_bytes(22, 3, 1) + str_bytes(0, uint8_t(str_length(message))) + message;
        tls_receive(server, record);
        EXPECT_EQ(alert_in(tls_send(server, str())), hc.alert) << hc.version << " " << hc.suites;
        EXPECT_EQ(server.failed, 1);
    }
}

// An RSA key whose Chinese-remainder half is faulty makes signatures that do
// not check: neither the server's key exchange nor the client's
// CertificateVerify goes out, and the handshake ends with internal_error.
TEST_F(tls_pair, a_signature_that_does_not_check_never_leaves) {
    certificate imported;
    certificate_store::import(imported, str("domain"), str("rsa.example.com"),
                              str(test_rsa_certificate), str(test_rsa_key));
    std::vector<str> rsa_chain;
    rsa_key faulty;
    ASSERT_TRUE(certificate_store::get_domain_key(str("rsa.example.com"), rsa_chain, faulty));
    // One wrong exponent spoils the result modulo one prime only. Such a signature, if sent, would
    // let anyone who has the public key work out the factors of the modulus, which is why it must
    // be checked before it leaves.
    faulty.exponent_q = faulty.exponent_q + bignum_one;
    // Handshake message types of the plaintext records in bytes.
    auto handshake_types = [](const str& records) {
        std::vector<int> types;
        // Reads the byte after the 5-byte header, hence the strict bound: a bare header at the end
        // has no message type to read.
        for (int i = 0; i + 5 < str_length(records);) {
            int length = str_char_at(records, i + 3) << 8 | str_char_at(records, i + 4);
            if (str_char_at(records, i) == 22) types.push_back(str_char_at(records, i + 5));
            i += 5 + length;
        }
        return types;
    };
    for (bool server_signs : {true, false}) {
        tls_reset(client);
        tls_reset(server);
        tls_connection& signer = server_signs ? server : client;
        // Placed directly on the connection, after the reset and before the first message. When
        // the client signs, the server takes the sound key from the store, so the handshake gets
        // far enough for the client's turn.
        signer.own_chain = rsa_chain;
        signer.own_rsa = faulty;
        tls_set_check_flag(client, 0);
        // Without the request the client would send no CertificateVerify, and its round would have
        // nothing to sign.
        tls_set_request_client_certificate(server, 1);
        tls_set_server_name(client, str("rsa.example.com"));
        tls_start_handshake(client);
        tls_receive(server, tls_send(client, str()));
        str from_server = tls_send(server, str());
        tls_receive(client, from_server);
        str from_client = tls_send(client, str());
        std::vector<int> sent = handshake_types(server_signs ? from_server : from_client);
        // 12 is ServerKeyExchange and 15 is CertificateVerify, the messages in which each side's
        // signature travels.
        int signed_message = server_signs ? 12 : 15;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), signed_message), 0) << server_signs;
        EXPECT_EQ(alert_in(server_signs ? from_server : from_client), 80) << server_signs;
        EXPECT_EQ(signer.failed, 1) << server_signs;
        EXPECT_EQ(client.established, 0);
    }
    certificate_store::remove(str("domain"), str("rsa.example.com"));
}

// The client speaks TLS 1.2 only: a ServerHello in an older version ends the
// handshake with protocol_version and a line that names the server.
TEST_F(tls_pair, server_hello_in_an_older_version_is_refused_with_a_line) {
    logging_active = true;
    set_log_level(LOG_TLS, str("5"));
    set_log_max_entries(-1);
    const char* versions[][2] = {{"0301", "TLS 1.0"}, {"0300", "SSL 3.0"}, {"0302", "TLS 1.1"}};
    for (auto& v : versions) {
        tls_reset(client);
        restart_log_capture();
        tls_set_server_name(client, str("sip.carrier.example"));
        tls_start_handshake(client);
        // The hello is taken out and dropped, as no server takes part; what the next tls_send
        // returns is then only the answer to the forged ServerHello.
        tls_send(client, str());
        // Version, 32 bytes of random, an empty session id, suite c02f and null compression: 38
        // bytes, or 42 with the message header. The suite is one the client accepts in TLS 1.2,
        // which leaves the version as the reason to refuse.
        str body = hex_bytes(v[0]) + str_repeat('\x02', 32) + str_nul + hex_bytes("c02f00");
        str message = str_bytes(2, 0, 0, uint8_t(str_length(body))) + body;
        tls_receive(client,
                    str_bytes(22, 3, 1) + str_bytes(0, uint8_t(str_length(message))) + message);
        EXPECT_EQ(alert_in(tls_send(client, str())), 70) << v[0];
        EXPECT_EQ(client.failed, 1);
        std::string wanted = std::string("Server sip.carrier.example answered in ") + v[1] +
                             "; this side speaks TLS 1.2 only";
        // Compares the whole log, so the refusal must write this line once and nothing else; no
        // log prefix is set on this client.
        EXPECT_EQ(captured_log_lines(), std::vector<std::string>{wanted});
    }
    // The flag is global, so it is switched off again for later tests.
    logging_active = false;
}

TEST_F(tls_pair, second_client_hello_is_refused) {
    tls_set_check_flag(client, 0);
    tls_start_handshake(client);
    str hello = tls_send(client, str());
    tls_receive(server, hello);
    pump();
    ASSERT_EQ(server.established, 1);
    // The same hello again, protected under the client's keys.
    str again = str_from(hello, 5);
    send_record(client, 22, again);
    tls_receive(server, tls_send(client, str()));
    EXPECT_EQ(server.failed, 1);
}

// A session is kept only once the client's Finished checked good.
TEST_F(tls_pair, session_is_kept_only_after_the_clients_finished) {
    // The changed flight goes first, then the same steps without the change, which shows that the
    // refusal comes from the flipped bit alone.
    for (bool tamper : {true, false}) {
        tls_reset(client);
        tls_reset(server);
        // Emptied in each round, so that sessions_size counts only what this handshake stored.
        tls_session_cache.clear();
        tls_set_session_cache(server, 1);
        tls_set_check_flag(client, 0);
        tls_start_handshake(client);
        tls_receive(server, tls_send(client, str()));
        tls_receive(client, tls_send(server, str()));
        // Key exchange, ChangeCipherSpec and the protected Finished.
        str flight = tls_send(client, str());
        if (tamper) {
            int last = str_length(flight) - 1;
            // The Finished is the last record of the flight, so flipping one bit of its final byte
            // breaks the authentication of that record while the messages before it stay intact.
            str_set_char_at(flight, last, uint8_t(str_char_at(flight, last) ^ 1));
        }
        tls_receive(server, flight);
        EXPECT_EQ(server.established, tamper ? 0 : 1);
        EXPECT_EQ(sessions_size(), tamper ? 0 : 1) << tamper;
    }
    tls_session_cache.clear();
}

// A session resumes only under the server name it was made for; under any
// other name the client gets a full handshake and the session's client
// certificate identity stays behind.
TEST_F(tls_pair, session_resumes_only_under_its_own_server_name) {
    tls_add_credentials(str("phone"), client_chain, client_key);
    struct name_case {
        const char* made_for;
        const char* asked;
        bool resumed;
    };
    // Names are compared without regard to case, and having no name counts as a name of its own:
    // "" resumes with "" but not with pbx.example.com, in either direction.
    const name_case cases[] = {
        {"pbx.example.com", "pbx.example.com", true},
        {"pbx.example.com", "PBX.Example.com", true},
        {"", "", true},
        {"pbx.example.com", "phones.example.org", false},
        {"phones.example.org", "pbx.example.com", false},
        {"pbx.example.com", "", false},
        {"", "pbx.example.com", false},
    };
    for (const name_case& nc : cases) {
        tls_session_cache.clear();
        tls_reset(client);
        tls_reset(server);
        tls_set_session_cache(server, 1);
        tls_set_request_client_certificate(server, 1);
        tls_set_check_flag(client, 0);
        tls_set_server_name(client, str(nc.made_for));
        tls_set_certificate_domain(client, str("phone"));
        tls_start_handshake(client);
        pump();
        ASSERT_EQ(server.established, 1) << nc.made_for;
        ASSERT_EQ(text_of(server.client_domain), "phone1.example.com");
        // The id the server gave out, taken while the connection still holds it; it is all the
        // second client needs to ask for the session.
        str id = server.session_id;

        // The second client offers the session under its name.
        tls_connection again, answer;
        tls_set_session_cache(answer, 1);
        tls_set_check_flag(again, 0);
        tls_set_server_name(again, str(nc.asked));
        // The client gets only the id, not the session's secret, so the handshake is not carried
        // to its end; the server's reaction to the hello is enough to judge.
        again.session_id = id;
        tls_start_handshake(again);
        tls_receive(answer, tls_send(again, str()));
        // A server that resumes takes over the offered id; for a full handshake it must not use
        // that one.
        EXPECT_EQ(str_equals(answer.session_id, id), nc.resumed)
            << nc.made_for << " -> " << nc.asked;
        // When resuming, the server sends its ChangeCipherSpec and Finished in its first flight,
        // so it already writes encrypted. In a full handshake it first has to wait for the
        // client's key exchange.
        EXPECT_EQ(answer.write_active, nc.resumed ? 1 : 0);
        // This server did not ask for a certificate, so a name can only have come with the
        // session, and it must stay empty when the session was not resumed.
        EXPECT_EQ(text_of(answer.client_domain), nc.resumed ? "phone1.example.com" : "");
    }
    tls_session_cache.clear();
}

}  // namespace crypto_tls_handshake
}  // namespace
