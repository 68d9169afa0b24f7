#include "sip/stun.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace sip_stun {

std::string hex(const str& v) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < str_length(v); i++) {
        unsigned char c = str_data(v)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

str bytes(std::initializer_list<unsigned char> list) {
    std::string b(list.begin(), list.end());
    return str(b.data(), int(b.size()));
}

// RFC 5769 test vectors, with their short-term password.
const str password("VOkJxbRl1RmTxUk/WvJxBt");

str sample_request() {
    return bytes({0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01,
                  0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10,
                  0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
                  0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
                  0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36,
                  0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
                  0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c,
                  0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
                  0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf});
}

str sample_ipv4_response() {
    return bytes({0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01,
                  0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b,
                  0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
                  0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
                  0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3,
                  0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
                  0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96});
}

str sample_ipv6_response() {
    return bytes({0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01,
                  0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b,
                  0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
                  0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
                  0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9,
                  0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1,
                  0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41,
                  0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c});
}

TEST(stun, rfc5769_vectors_check) {
    struct {
        const char* name;
        str data;
    } vectors[] = {{"request", sample_request()},
                   {"ipv4 response", sample_ipv4_response()},
                   {"ipv6 response", sample_ipv6_response()}};
    for (auto& v : vectors) {
        stun_message m(v.data, true);
        EXPECT_TRUE(stun_has_magic_cookie(v.data)) << v.name;
        EXPECT_TRUE(stun_check_fingerprint(m)) << v.name;
        EXPECT_TRUE(stun_check_integrity(m, password)) << v.name;
        EXPECT_FALSE(stun_check_integrity(m, str("wrong"))) << v.name;
        EXPECT_EQ(hex(m.transaction_id), "b7e7a701bc34d686fa87dfae") << v.name;
        // One flipped bit anywhere breaks both checks.
        str tampered = v.data;
        str_set_char_at(tampered, 25, str_char_at(tampered, 25) ^ 1);
        stun_message t(tampered, true);
        EXPECT_FALSE(stun_check_fingerprint(t)) << v.name;
        EXPECT_FALSE(stun_check_integrity(t, password)) << v.name;
    }
    stun_message request(sample_request(), true);
    EXPECT_EQ(request.type, 1);
    EXPECT_EQ(std::string(str_data(stun_get_attribute(request, 0x0006)), 9), "evtj:h6vY");
    EXPECT_EQ(hex(stun_get_attribute(request, 0x0024)), "6e0001ff");
    EXPECT_EQ(hex(stun_get_attribute(request, 0x8029)), "932ff9b151263b36");
    EXPECT_EQ(hex(request.unknown_types), "");  // SOFTWARE is comprehension-optional

    stun_message v4(sample_ipv4_response(), true);
    str mapped = stun_get_attribute(v4, 0x0020);
    EXPECT_EQ(hex(mapped), "0001a147e112a643");
    // The user takes the XOR off: 192.0.2.1 port 32853.

    unsigned char b[8];
    for (int i = 0; i < 8; i++)
        b[i] = str_char_at(mapped, i);
    b[2] ^= 0x21, b[3] ^= 0x12, b[4] ^= 0x21, b[5] ^= 0x12, b[6] ^= 0xa4, b[7] ^= 0x42;
    str address;
    int port = 0;
    stun_extract_address(str(b, 8), address, port);
    EXPECT_EQ(port, 32853);
    EXPECT_EQ(hex(address), "c0000201");
}

TEST(stun, encodes_answers_that_check) {
    // The ICE answer: same id and mode, attributes in their order, integrity
    // over a length that already counts it, fingerprint last.
    stun_message request(sample_request(), true);
    stun_message answer(0x0101, request.transaction_id, true);
    stun_set_attribute(answer, 0x0020,
                       stun_address_value(1, bytes({0xe1, 0x12, 0xa6, 0x43}), 0xa147));
    stun_set_attribute(answer, 0x0006, str("evtj:h6vY"));
    stun_set_attribute(answer, 0x8029, bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    stun_set_integrity_key(answer, password);
    stun_request_fingerprint(answer);
    str encoded = stun_message_encode(answer);
    EXPECT_EQ(hex(str_left(encoded, 20)),
              "0101" + std::string("0048") + "2112a442b7e7a701bc34d686fa87dfae");
    // XOR-MAPPED-ADDRESS, then USERNAME padded with zero bytes, ICE-CONTROLLED.
    EXPECT_EQ(hex(str_substr(encoded, 20, 12)), "002000080001a147e112a643");
    EXPECT_EQ(hex(str_substr(encoded, 32, 4)), "00060009");
    EXPECT_EQ(hex(str_substr(encoded, 45, 3)), "000000");
    stun_message back(encoded, true);
    EXPECT_TRUE(stun_check_integrity(back, password));
    EXPECT_TRUE(stun_check_fingerprint(back));
    EXPECT_EQ(str_length(encoded), 20 + 0x48);

    // Without a fingerprint the integrity is the last attribute.
    stun_message plain(0x0101, request.transaction_id, true);
    stun_set_attribute(plain, 0x0001, stun_address_value(1, bytes({10, 0, 0, 1}), 5060));
    stun_set_integrity_key(plain, password);
    stun_message plain_back(stun_message_encode(plain), true);
    EXPECT_TRUE(stun_check_integrity(plain_back, password));
    EXPECT_FALSE(stun_check_fingerprint(plain_back));
}

TEST(stun, classic_mode_and_attribute_rules) {
    // RFC 3489 request with a 16-byte id: the answer carries the id back.
    str id("0123456789abcdef");
    stun_message request(1, id, false);
    stun_set_attribute(request, 0x0003, bytes({0, 0, 0, 0}));
    str encoded = stun_message_encode(request);
    EXPECT_EQ(str_length(encoded), 20 + 8);
    stun_message parsed(encoded, false);
    EXPECT_EQ(std::string(str_data(parsed.transaction_id), 16), "0123456789abcdef");
    stun_message answer(0x0101, parsed.transaction_id, false);
    stun_set_attribute(answer, 0x0001, stun_address_value(1, bytes({192, 0, 2, 1}), 5060));
    str reply = stun_message_encode(answer);
    EXPECT_EQ(stun_message_type(reply), 0x0101);
    EXPECT_EQ(hex(str_substr(reply, 2, 2)), "000c");
    EXPECT_TRUE(stun_has_magic_cookie(str_left(sample_request(), 8)));
    EXPECT_FALSE(stun_has_magic_cookie(reply));

    // A 5-byte value is padded with three zero bytes and the next attribute
    // is read from the padded offset; unknown types below 0x8000 are listed.
    stun_message m(1, str("abcdefghijkl"), true);
    stun_set_attribute(m, 0x0006, str("abcde"));
    stun_set_attribute(m, 0x0007, str("pw"));
    stun_set_attribute(m, 0x0025, str("use-candidate"));
    str out = stun_message_encode(m);
    EXPECT_EQ(hex(str_substr(out, 20, 12)), "000600056162636465000000");
    str with_unknown = out + bytes({0x00, 0x30, 0x00, 0x00, 0x80, 0x22, 0x00, 0x00});
    str_set_char_at(with_unknown, 3, (unsigned char)(str_length(with_unknown) - 20));
    stun_message back(with_unknown, true);
    EXPECT_EQ(std::string(str_data(stun_get_attribute(back, 0x0007)), 2), "pw");
    EXPECT_EQ(std::string(str_data(stun_get_attribute(back, 0x0025)), 13), "use-candidate");
    EXPECT_EQ(hex(back.unknown_types), "0030");
    EXPECT_EQ(hex(str_right(out, 4)), "00250000");  // re-encoded with an empty value

    str address;
    int port = -1;
    stun_extract_address(stun_address_value(2, str_repeat(char(1), 16), 5060), address, port);
    EXPECT_EQ(port, -1);
    stun_extract_address(bytes({0, 2, 0, 1, 1, 2, 3, 4}), address, port);
    EXPECT_EQ(port, -1);
}

TEST(stun, hostile_lengths_end_the_parse) {
    str good = sample_request();
    struct {
        const char* name;
        int cut;
    } cuts[] = {{"empty", 0},
                {"three bytes", 3},
                {"header only", 20},
                {"inside an attribute", 30},
                {"inside integrity", 90}};
    for (auto& c : cuts) {
        stun_message m(str_left(good, c.cut), true);
        EXPECT_FALSE(stun_check_integrity(m, password)) << c.name;
        EXPECT_FALSE(stun_check_fingerprint(m)) << c.name;
    }
    // An attribute whose length runs past the end stops the parse there.
    str bad =
        bytes({0x00, 0x01, 0x00, 0x08, 0x21, 0x12, 0xa4, 0x42, 1,    2,    3,    4,    5,    6,
               7,    8,    9,    10,   11,   12,   0x00, 0x06, 0xff, 0xff, 0x61, 0x62, 0x63, 0x64});
    stun_message m(bad, true);
    EXPECT_TRUE(str_is_empty(stun_get_attribute(m, 0x0006)));
    // A length field larger than the data gives no id and no attributes.
    stun_message classic(bytes({0x00, 0x01, 0xff, 0xff, 0x00, 0x06, 0x00, 0x00}), false);
    EXPECT_TRUE(str_is_empty(classic.transaction_id));
}

TEST(stun, whole_messages_and_bounds) {
    // XOR-MAPPED-ADDRESS of both RFC 5769 responses; SOFTWARE is kept.
    stun_message v4(sample_ipv4_response(), true);
    str address;
    int port = 0;
    ASSERT_TRUE(
        stun_extract_xor_address(stun_get_attribute(v4, 0x0020), v4.transaction_id, address, port));
    EXPECT_EQ(hex(address), "c0000201");
    EXPECT_EQ(port, 32853);
    stun_message v6(sample_ipv6_response(), true);
    ASSERT_TRUE(
        stun_extract_xor_address(stun_get_attribute(v6, 0x0020), v6.transaction_id, address, port));
    EXPECT_EQ(hex(address), "20010db8123456780011223344556677");
    EXPECT_EQ(port, 32853);
    EXPECT_FALSE(stun_extract_xor_address(bytes({0, 3, 0, 1}), v6.transaction_id, address, port));
    stun_message request(sample_request(), true);
    EXPECT_EQ(std::string(str_data(stun_get_attribute(request, 0x8022)), 16), "STUN test client");

    // The length must be a multiple of 4 and count exactly what arrived.
    str good = sample_request();
    str longer = good + bytes({0, 0, 0, 0});
    str odd = good;
    str_set_char_at(odd, 3, str_char_at(odd, 3) + 2);
    for (const str& bad : {longer, odd}) {
        stun_message m(bad, true);
        EXPECT_FALSE(m.well_formed);
        EXPECT_TRUE(str_is_empty(stun_get_attribute(m, 0x0006)));
        EXPECT_FALSE(stun_check_integrity(m, password));
        EXPECT_FALSE(stun_check_fingerprint(m));
    }
    EXPECT_TRUE(request.well_formed);

    // A USERNAME above 512 bytes breaks the message; unknown types are
    // listed up to their bound; more attributes than allowed break it.
    auto message = [](const str& attributes) {
        str m = bytes({0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42}) + str_repeat('i', 12) + attributes;
        str_set_char_at(m, 2, (unsigned char)(str_length(attributes) >> 8));
        str_set_char_at(m, 3, (unsigned char)str_length(attributes));
        return m;
    };
    EXPECT_FALSE(
        stun_message(message(bytes({0, 6, 2, 4}) + str_repeat('u', 516)), true).well_formed);
    str unknown;
    for (int i = 0; i < 40; i++)
        unknown = unknown + bytes({0x00, (unsigned char)(0x30 + i), 0, 0});
    stun_message listed(message(unknown), true);
    EXPECT_TRUE(listed.well_formed);
    EXPECT_EQ(str_length(listed.unknown_types), 2 * stun_max_unknown_types);
    str crowd;
    for (int i = 0; i <= stun_max_attributes; i++)
        crowd = crowd + bytes({0x80, 0x77, 0, 0});
    EXPECT_FALSE(stun_message(message(crowd), true).well_formed);
}

}  // namespace sip_stun
}  // namespace
