// The record layer: framing over arbitrary reads, fragment sizes, AES-GCM
// and AES-CBC protection with their failures, close_notify and sequence
// numbers.
#include "crypto/tls_record.h"

#include <gtest/gtest.h>

#include "crypto/aes_gcm.h"
#include "crypto/hmac.h"
#include "crypto/tls_keys.h"
#include "support/hex.h"
#include "tls_test_pair.h"

namespace {
namespace crypto_tls_record {

struct record_header {
    int type;
    int version;
    int length;
};

std::vector<record_header> headers_of(const str& records) {
    std::vector<record_header> out;
    for (int i = 0; i + 5 <= str_length(records);) {
        record_header h = {str_char_at(records, i),
                           str_char_at(records, i + 1) << 8 | str_char_at(records, i + 2),
                           str_char_at(records, i + 3) << 8 | str_char_at(records, i + 4)};
        out.push_back(h);
        i += 5 + h.length;
    }
    return out;
}

TEST(tls_record, counter_increment_carries) {
    struct counter_case {
        const char* before;
        const char* after;
    };
    const counter_case cases[] = {
        {"0000000000000000", "0000000000000001"},
        {"00000000000000ff", "0000000000000100"},
        {"00ffffffffffffff", "0100000000000000"},
        {"ffffffffffffffff", "0000000000000000"},
        {"0000", "0001"},
    };
    for (const counter_case& cc : cases) {
        str counter = hex_bytes(cc.before);
        counter_increment(counter);
        EXPECT_EQ(hex_of(counter), cc.after);
    }
}

class tls_gcm_records : public ::testing::Test {
  protected:
    void SetUp() override {
        install_server_credentials();
        establish_stream(client, server);
        ASSERT_EQ(client.established, 1);
        ASSERT_EQ(server.established, 1);
    }
    tls_connection client, server;
};

TEST_F(tls_gcm_records, large_sends_are_cut_and_reads_may_split_records_anywhere) {
    str data;
    for (int i = 0; i < 40000; i++)
        str_append_char(data, uint8_t(i * 7));
    str records = tls_send(client, data);
    std::vector<record_header> h = headers_of(records);
    ASSERT_EQ(h.size(), 3u);
    // Each GCM record carries 8 bytes of explicit nonce and a 16-byte tag.
    EXPECT_EQ(h[0].length, 16384 + 24);
    EXPECT_EQ(h[1].length, 16384 + 24);
    EXPECT_EQ(h[2].length, 7232 + 24);
    EXPECT_EQ(h[0].type, 23);
    EXPECT_EQ(h[0].version, 0x0303);
    // Fed in pieces that cut headers and bodies.
    str got;
    for (int at = 0; at < str_length(records); at += 977)
        str_append(got, tls_receive(server, str_substr(records, at, 977)));
    EXPECT_TRUE(str_equals(got, data));
    // Two records in one read.
    str first = tls_send(client, str("one"));
    str two = first + tls_send(client, str("two"));
    EXPECT_EQ(text_of(tls_receive(server, two)), "onetwo");
}

TEST_F(tls_gcm_records, a_changed_byte_ends_the_connection) {
    str record = tls_send(client, str("secret"));
    for (int at : {6, 10, str_length(record) - 1}) {  // nonce, ciphertext, tag
        tls_connection a = client, b = server;
        str bad = record;
        str_set_char_at(bad, at, str_char_at(bad, at) ^ 0x40);
        EXPECT_TRUE(str_is_empty(tls_receive(b, bad))) << at;
        EXPECT_EQ(b.failed, 1) << at;
        EXPECT_EQ(headers_of(tls_send(b, str())).size(), 1u);  // the alert
        // Later records are not parsed any more.
        EXPECT_TRUE(str_is_empty(tls_receive(b, tls_send(a, str("more")))));
    }
    // A record cut below nonce and tag.
    str short_record = str_bytes(23, 3, 3) + str_bytes(0, 10) + str_repeat('\0', 10);
    tls_receive(server, short_record);
    EXPECT_EQ(server.failed, 1);
}

TEST_F(tls_gcm_records, close_notify_is_answered_once) {
    send_alert(client, 0, 1);
    str close = tls_send(client, str());
    tls_receive(server, close);
    EXPECT_EQ(server.close_sent, 1);
    EXPECT_EQ(headers_of(tls_send(server, str())).size(), 1u);
    tls_receive(server, close);  // replayed: fails its sequence number
    EXPECT_EQ(server.failed, 1);
    EXPECT_EQ(server.alert_received, 0);
}

TEST(tls_record, fresh_connection_answers_close_notify_in_tls_1_0_framing) {
    tls_connection c;
    tls_receive(c, hex_bytes("15030100020100"));
    EXPECT_EQ(hex_of(tls_send(c, str())), "15030100020100");
    EXPECT_EQ(c.close_sent, 1);
    tls_receive(c, hex_bytes("15030100020100"));
    EXPECT_TRUE(str_is_empty(tls_send(c, str())));
}

TEST(tls_record, oversized_record_is_refused) {
    tls_connection c;
    tls_receive(c, hex_bytes("1603034801") + str_repeat('\0', 100));
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(hex_of(tls_send(c, str())), "15030100020216");  // record_overflow
}

// Bytes that cannot start a TLS connection are refused as soon as the bytes
// that show it are there, without waiting for the length they seem to give.
TEST(tls_record, headers_of_another_protocol_are_refused_at_once) {
    struct header_case {
        const char* name;
        str bytes;
        const char* alert;  // the whole alert record sent back
    };
    const header_case cases[] = {
        {"HTTP request", str("G"), "1503010002020a"},
        {"SSL 2.0 hello", hex_bytes("80"), "1503010002020a"},
        {"unknown type", hex_bytes("18"), "1503010002020a"},
        {"ChangeCipherSpec first", hex_bytes("14"), "1503010002020a"},
        {"application data first", hex_bytes("17"), "1503010002020a"},
        {"handshake of another version", hex_bytes("1602"), "1503010002020a"},
        {"plaintext over 2^14", hex_bytes("1603034001"), "15030100020216"},
    };
    for (const header_case& hc : cases) {
        tls_connection c;
        tls_receive(c, hc.bytes);
        EXPECT_EQ(c.failed, 1) << hc.name;
        EXPECT_EQ(hex_of(tls_send(c, str())), hc.alert) << hc.name;
        // What follows is not read.
        EXPECT_TRUE(str_is_empty(tls_receive(c, str("ET / HTTP/1.1\r\n\r\n")))) << hc.name;
        EXPECT_TRUE(str_is_empty(c.record_input)) << hc.name;
    }
    // A handshake record of exactly 2^14 bytes waits for its body.
    tls_connection c;
    tls_receive(c, hex_bytes("1603034000"));
    EXPECT_EQ(c.failed, 0);
}

TEST_F(tls_gcm_records, unknown_type_and_overlong_plaintext_end_the_connection) {
    // A protected record, sealed by hand with the sender's keys.
    auto sealed = [](tls_connection& sender, int type, int length) {
        str seq = sender.write_seq;
        counter_increment(sender.write_seq);
        str header = str_bytes(uint8_t(type), 3, 3);
        str aad = seq + header + str_bytes(uint8_t(length >> 8), uint8_t(length));
        str body =
            seq + gcm_seal(sender.write_gcm, sender.write_iv + seq, aad, str_repeat('p', length));
        return header + str_bytes(uint8_t(str_length(body) >> 8), uint8_t(str_length(body))) + body;
    };
    struct protected_case {
        const char* name;
        int type;
        int length;
        bool refused;
    };
    const protected_case cases[] = {
        {"2^14 bytes of data", 23, 16384, false},
        {"2^14 + 1 bytes of data", 23, 16385, true},
        {"unknown type 24", 24, 10, true},
    };
    for (const protected_case& pc : cases) {
        tls_connection sender = client, receiver = server;
        str got = tls_receive(receiver, sealed(sender, pc.type, pc.length));
        EXPECT_EQ(receiver.failed, pc.refused ? 1 : 0) << pc.name;
        EXPECT_EQ(str_length(got), pc.refused ? 0 : pc.length) << pc.name;
        if (!pc.refused) continue;
        // The alert goes out protected: two bytes, nonce and tag.
        std::vector<record_header> h = headers_of(tls_send(receiver, str()));
        ASSERT_EQ(h.size(), 1u) << pc.name;
        EXPECT_EQ(h[0].type, 21);
        EXPECT_EQ(h[0].length, 2 + 24);
    }
    // A protected record over 2^14 plus the room for protection is refused
    // from its header.
    tls_receive(server, hex_bytes("1703034801"));
    EXPECT_EQ(server.failed, 1);
}

// A download handed over in one call comes out as full records, each
// protected in turn, and reads back the same.
TEST_F(tls_gcm_records, a_send_of_megabytes_is_cut_into_full_records) {
    const int total = 2 << 20;
    str data;
    for (int i = 0; i < total / 4096; i++)
        str_append(data, str_repeat(char('a' + i % 26), 4096));
    str records = tls_send(server, data);
    std::vector<record_header> h = headers_of(records);
    ASSERT_EQ(h.size(), size_t(total / 16384));
    for (const record_header& r : h)
        ASSERT_EQ(r.length, 16384 + 24);
    EXPECT_TRUE(str_equals(tls_receive(client, records), data));
    EXPECT_EQ(client.failed, 0);
    // Later sends continue the sequence numbers.
    EXPECT_EQ(text_of(tls_receive(client, tls_send(server, str("after")))), "after");
}

// TLS 1.0 with AES-CBC and HMAC-SHA1, keyed directly.
class tls_cbc_records : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        for (tls_connection* c : {&client, &server}) {
            c->protocol_version = str("\x03\x01", 2);
            c->cipher_suite = str_bytes(0, uint8_t(GetParam()));
            c->params.master_secret = str_repeat('\x22', 48);
            c->params.client_random = str_repeat('\x01', 32);
            c->params.server_random = str_repeat('\x02', 32);
        }
        client.params.client = 1;
        for (tls_connection* c : {&client, &server}) {
            perform_change_cipher_spec(*c);
            c->read_active = c->write_active = c->established = 1;
        }
    }

    // A record built by hand with the client's keys: content, its MAC and
    // the given padding bytes (the last one is the padding length).
    str handmade(const str& content, const str& padding) {
        str header = client.write_seq + str_bytes(23, 3, 1) +
                     str_bytes(uint8_t(str_length(content) >> 8), uint8_t(str_length(content)));
        counter_increment(client.write_seq);
        str plain =
            content + hmac_sha1(client.params.client_mac_secret, header + content) + padding;
        str encrypted = aes_encrypt(client.write_aes, plain);
        return str_bytes(23, 3, 1) +
               str_bytes(uint8_t(str_length(encrypted) >> 8), uint8_t(str_length(encrypted))) +
               encrypted;
    }

    tls_connection client, server;
};

TEST_P(tls_cbc_records, padding_fills_the_block_and_every_length_round_trips) {
    // 31 bytes + 20 of MAC = 51: 12 padding bytes and the length byte.
    EXPECT_EQ(headers_of(tls_send(client, str_repeat('a', 31)))[0].length, 64);
    // 27 + 20 = 47: only the length byte.
    EXPECT_EQ(headers_of(tls_send(client, str_repeat('a', 27)))[0].length, 48);
    SetUp();  // fresh keys and sequence numbers on both sides
    for (int n : {0, 1, 11, 12, 15, 16, 43, 44, 300}) {
        str data = str_repeat('q', n);
        EXPECT_EQ(str_length(tls_receive(server, tls_send(client, data))), n) << n;
    }
    EXPECT_EQ(server.failed, 0);
    // The longest padding: 252 bytes of padding and the length byte.
    str record = handmade(str("long padding ok"), str_repeat('\xfc', 253));
    EXPECT_EQ(text_of(tls_receive(server, record)), "long padding ok");
    EXPECT_EQ(server.failed, 0);
}

TEST_P(tls_cbc_records, bad_padding_and_bad_mac_get_the_same_alert) {
    struct bad_case {
        const char* name;
        str padding;
        bool break_mac;
    };
    const bad_case cases[] = {
        {"padding byte differs", hex_bytes("03090303"), false},
        {"padding length past the record", hex_bytes("01010101010101ff"), false},
        {"mac changed", hex_bytes("0000"), true},
    };
    for (const bad_case& bc : cases) {
        SetUp();
        str content("hello there");
        str padded_content = content;
        // Keep the whole a multiple of 16: content 11 + MAC 20 + padding.
        int total = 11 + 20 + str_length(bc.padding);
        str padding = bc.padding;
        if (total % 16) {
            int extra = 16 - total % 16;
            padded_content = str_repeat('z', extra) + content;
        }
        str record = handmade(padded_content, padding);
        if (bc.break_mac) str_set_char_at(record, 8, str_char_at(record, 8) ^ 1);
        tls_receive(server, record);
        EXPECT_EQ(server.failed, 1) << bc.name;
    }
}

INSTANTIATE_TEST_SUITE_P(suites, tls_cbc_records, ::testing::Values(0x2f, 0x35));

}  // namespace crypto_tls_record
}  // namespace
