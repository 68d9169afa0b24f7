// DTLS in memory: the engine against itself with lost, repeated and
// reordered datagrams, flights and their epochs, fragmentation, the
// HelloVerifyRequest, the replay window, and what a failure leaves to send.
#include "crypto/dtls.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/tls_keys.h"
#include "support/hex.h"
#include "tls_test_pair.h"

namespace {
namespace crypto_dtls {

struct dtls_header {
    int type;
    int epoch;
    int64_t sequence;
};

dtls_header header_of(const str& datagram) {
    dtls_header h = {str_char_at(datagram, 0),
                     str_char_at(datagram, 3) << 8 | str_char_at(datagram, 4), 0};
    for (int i = 5; i < 11; i++)
        h.sequence = h.sequence << 8 | str_char_at(datagram, i);
    return h;
}

class dtls_pair : public ::testing::Test {
  protected:
    void SetUp() override {
        install_server_credentials();
        tls_reset(client);
        tls_reset(server);
        dtls_reset(server, 0);
        dtls_reset(client, 1);
    }
    tls_connection client, server;
};

TEST_F(dtls_pair, handshake_exports_the_same_keys_and_proven_fingerprints) {
    pump_datagrams(client, server);
    ASSERT_EQ(client.srtp_keys_ready, 1);
    ASSERT_EQ(server.srtp_keys_ready, 1);
    EXPECT_EQ(str_length(client.srtp_key_material), 60);
    EXPECT_EQ(hex_of(client.srtp_key_material), hex_of(server.srtp_key_material));
    EXPECT_EQ(hex_of(client.srtp_profile), "0001");
    EXPECT_EQ(hex_of(server.srtp_profile), "0001");
    // Both present the default certificate here.
    str fingerprint =
        certificate_fingerprint(tls_pem_blocks(str(test_server_certificate), "CERTIFICATE")[0]);
    EXPECT_EQ(str_length(fingerprint), 95);
    EXPECT_TRUE(dtls_fingerprint_matches(client, str_lower(fingerprint)));
    EXPECT_TRUE(dtls_fingerprint_matches(server, fingerprint));
    EXPECT_FALSE(dtls_fingerprint_matches(server, str_left(fingerprint, 94) + str("0")));
    tls_connection fresh;
    EXPECT_FALSE(dtls_fingerprint_matches(fresh, str()));
}

TEST_F(dtls_pair, repeated_and_reordered_datagrams_still_complete) {
    for (int round = 0; round < 10 && !(client.srtp_keys_ready && server.srtp_keys_ready);
         round++) {
        for (tls_connection* from : {&client, &server}) {
            tls_connection* to = from == &client ? &server : &client;
            if (!from->flight_ready) continue;
            from->flight_ready = 0;
            std::map<int, str> flight = dtls_get_flight(*from);
            std::vector<str> datagrams;
            for (auto& d : flight)
                datagrams.push_back(d.second);
            // Backwards first (later messages are dropped until the earlier
            // ones came), then as a resend in order, each twice.
            std::reverse(datagrams.begin(), datagrams.end());
            for (const str& d : datagrams)
                dtls_receive(*to, d);
            std::reverse(datagrams.begin(), datagrams.end());
            for (const str& d : datagrams) {
                dtls_receive(*to, d);
                dtls_receive(*to, d);
            }
        }
    }
    EXPECT_EQ(client.srtp_keys_ready, 1);
    EXPECT_EQ(server.srtp_keys_ready, 1);
    EXPECT_EQ(client.failed + server.failed, 0);
    EXPECT_EQ(hex_of(client.srtp_key_material), hex_of(server.srtp_key_material));
}

TEST_F(dtls_pair, a_resent_flight_continues_both_epochs) {
    std::vector<std::map<int, str>> flights = pump_datagrams(client, server);
    ASSERT_EQ(client.srtp_keys_ready, 1);
    // The client's second flight: its handshake messages and
    // ChangeCipherSpec in epoch 0, Finished in epoch 1.
    // Builds: client hello, server flight, client flight, server finish,
    // and the client flight again once the keys are out.
    ASSERT_GE(flights.size(), 5u);
    std::map<int, str> first = flights[2];
    std::map<int, str> again = flights[4];
    ASSERT_EQ(first.size(), again.size());
    int n = int(first.size());
    dtls_header last0 = header_of(first[n - 2]);
    dtls_header fin = header_of(first[n - 1]);
    EXPECT_EQ(last0.epoch, 0);
    EXPECT_EQ(last0.type, 20);
    EXPECT_EQ(fin.epoch, 1);
    EXPECT_EQ(fin.sequence, 0);
    for (int i = 0; i < n - 1; i++) {
        dtls_header h = header_of(again[i]);
        EXPECT_EQ(h.epoch, 0);
        EXPECT_EQ(h.sequence, last0.sequence + 1 + i);
    }
    dtls_header fin_again = header_of(again[n - 1]);
    EXPECT_EQ(fin_again.epoch, 1);
    EXPECT_EQ(fin_again.sequence, 1);
    // The server drops the repeat silently.
    for (auto& d : again)
        dtls_receive(server, d.second);
    EXPECT_EQ(server.failed, 0);
}

TEST(dtls, long_message_is_cut_into_fragments_and_kept_whole_in_the_transcript) {
    tls_connection c;
    dtls_reset(c, 0);
    str body = str_repeat('\x5a', 3000);
    dtls_send_handshake(c, 11, body);
    ASSERT_EQ(c.flight.size(), 3u);
    const int offsets[] = {0, 1400, 2800};
    const int lengths[] = {1400, 1400, 200};
    int i = 0;
    for (auto& e : c.flight) {
        const str& f = e.second.data;
        EXPECT_EQ(hex_of(str_left(f, 6)), "0b000bb80000");
        int offset = str_char_at(f, 6) << 16 | str_char_at(f, 7) << 8 | str_char_at(f, 8);
        int length = str_char_at(f, 9) << 16 | str_char_at(f, 10) << 8 | str_char_at(f, 11);
        EXPECT_EQ(offset, offsets[i]);
        EXPECT_EQ(length, lengths[i]);
        EXPECT_EQ(str_length(f), 12 + lengths[i]);
        i++;
    }
    EXPECT_EQ(str_length(c.transcript), 3012);
    EXPECT_EQ(hex_of(str_left(c.transcript, 12)), "0b000bb80000000000000bb8");
}

TEST(dtls, hello_verify_request_restarts_the_hello_with_the_cookie) {
    install_server_credentials();
    tls_connection c;
    dtls_reset(c, 1);
    std::map<int, str> first = dtls_get_flight(c);
    ASSERT_EQ(first.size(), 1u);
    str cookie = hex_bytes("c0ffee0123");
    str body = hex_bytes("fefd05") + cookie;
    str message = hex_bytes(
                      "03000008"
                      "0000"
                      "000000"
                      "000008") +
                  body;
    str record =
        hex_bytes("16fefd0000000000000000") + str_bytes(0, uint8_t(str_length(message))) + message;
    c.flight_ready = 0;
    dtls_receive(c, record);
    EXPECT_EQ(c.flight_ready, 1);
    std::map<int, str> second = dtls_get_flight(c);
    ASSERT_EQ(second.size(), 1u);
    str hello = str_from(second[0], 13);
    EXPECT_EQ(str_char_at(hello, 5), 1);  // message_seq 1
    // version, random, empty session id, then the cookie
    str client_hello = str_from(hello, 12);
    EXPECT_EQ(hex_of(str_substr(client_hello, 35, 6)), "05c0ffee0123");
    // The transcript starts afresh with the second hello.
    EXPECT_EQ(str_length(c.transcript), str_length(hello));
    EXPECT_EQ(c.failed, 0);
}

// A record of epoch 0 carrying one fragment of a handshake message.
str fragment_record(int type, int length, int offset, const str& data) {
    str message = str_bytes(uint8_t(type), uint8_t(length >> 16), uint8_t(length >> 8)) +
                  str_bytes(uint8_t(length), 0, 0) +
                  str_bytes(uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)) +
                  str_bytes(uint8_t(str_length(data) >> 16), uint8_t(str_length(data) >> 8),
                            uint8_t(str_length(data))) +
                  data;
    return hex_bytes("16fefd0000000000000000") +
           str_bytes(uint8_t(str_length(message) >> 8), uint8_t(str_length(message))) + message;
}

TEST_F(dtls_pair, fragments_that_disagree_on_type_or_length_are_dropped) {
    std::map<int, str> hello = dtls_get_flight(client);
    str body = str_from(hello[0], 25);
    int n = str_length(body), half = n / 2;
    dtls_receive(server, fragment_record(1, n, 0, str_left(body, half)));
    // The rest, announced as a shorter message, then as another type.
    dtls_receive(server, fragment_record(1, n - 10, half, str_substr(body, half, n - 10 - half)));
    dtls_receive(server, fragment_record(2, n, half, str_from(body, half)));
    EXPECT_EQ(server.flight_ready, 0);
    EXPECT_EQ(server.failed, 0);
    dtls_receive(server, fragment_record(1, n, half, str_from(body, half)));
    EXPECT_EQ(server.flight_ready, 1);
    EXPECT_EQ(server.failed, 0);
}

TEST_F(dtls_pair, failure_sends_only_the_alert) {
    // A ClientHello offering only DTLS 1.0.
    std::map<int, str> hello = dtls_get_flight(client);
    str d = hello[0];
    str_set_char_at(d, 26, 0xff);  // client_version FE FF in the handshake body
    tls_connection s;
    tls_reset(s);
    dtls_reset(s, 0);
    dtls_receive(s, d);
    EXPECT_EQ(s.failed, 1);
    std::map<int, str> out = dtls_get_flight(s);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(header_of(out[0]).type, 21);
    EXPECT_EQ(hex_of(str_from(out[0], 13)), "0246");  // fatal protocol_version
    EXPECT_TRUE(dtls_get_flight(s).empty());
}

// The server answers a ClientHello at once with its flight: it never asks
// for a cookie.
TEST_F(dtls_pair, server_sends_no_hello_verify_request) {
    std::map<int, str> hello = dtls_get_flight(client);
    for (auto& d : hello)
        dtls_receive(server, d.second);
    ASSERT_EQ(server.flight_ready, 1);
    std::map<int, str> answer = dtls_get_flight(server);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(str_char_at(answer[0], 13), 2);  // ServerHello
    for (auto& d : answer)
        EXPECT_NE(str_char_at(d.second, 13), 3);  // no HelloVerifyRequest
}

// Protected records once the handshake is done: each sequence number is
// taken once, a late one within 64 of the highest still is, an older one
// never; a record that fails its check leaves the window as it was.
TEST_F(dtls_pair, replayed_records_dropped) {
    pump_datagrams(client, server);
    ASSERT_EQ(server.srtp_keys_ready, 1);
    ASSERT_EQ(client.read_active, 1);
    std::vector<str> records;
    dtls_start_flight(server);  // its last flight is no longer resent
    for (int i = 0; i < 70; i++) {
        dtls_queue_record(server, 23, str(std::to_string(i).c_str()), 0);
        std::map<int, str> out = dtls_get_flight(server);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(header_of(out[0]).type, 23);
        records.push_back(out[0]);
    }
    auto receive = [&](int i) { return hex_of(dtls_receive(client, records[size_t(i)])); };
    auto text = [](int i) { return hex_of(str(std::to_string(i).c_str())); };
    EXPECT_EQ(receive(5), text(5));
    EXPECT_EQ(receive(5), "");
    EXPECT_EQ(receive(3), text(3));
    EXPECT_EQ(receive(3), "");
    // A changed byte fails the record's check and takes no place.
    str forged = records[4];
    str_set_char_at(forged, str_length(forged) - 1,
                    str_char_at(forged, str_length(forged) - 1) ^ 1);
    EXPECT_EQ(hex_of(dtls_receive(client, forged)), "");
    EXPECT_EQ(receive(4), text(4));
    EXPECT_EQ(receive(69), text(69));
    EXPECT_EQ(receive(2), "");  // 67 below the highest
    EXPECT_EQ(receive(6), text(6));
    EXPECT_EQ(receive(6), "");
    EXPECT_EQ(receive(68), text(68));
    EXPECT_EQ(receive(69), "");
    EXPECT_EQ(client.failed, 0);
}

}  // namespace crypto_dtls
}  // namespace
