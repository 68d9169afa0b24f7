// Hexadecimal, Base64, big-endian integers and Unicode transcodings.
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace {
namespace base_encoding {

TEST(Encoding, Hex) {
    EXPECT_EQ(text_of(hex_encode(str_empty, true)), "");
    EXPECT_EQ(text_of(hex_encode(str_of(std::string("\x00\xab", 2)), true)), "00AB");
    EXPECT_EQ(text_of(hex_encode(str_of(std::string("\x00\xab", 2)), false)), "00ab");

    struct {
        const char* in;
        std::string out;
    } decode[] = {
        {"aBcD01", std::string("\xab\xcd\x01", 3)},
        {"abc", std::string("\xab", 1)},  // last digit of an odd text ignored
        {"ab cd", ""},                    // a blank anywhere empties the result
        {"abcdeg", ""},                   // a letter beyond f, after valid pairs
        {"", ""},
    };
    for (auto& c : decode)
        EXPECT_EQ(text_of(hex_decode(str(c.in))), c.out) << c.in;

    struct {
        const char* in;
        uint32_t out;
    } to_uint[] = {{"ff", 255}, {"FFFFFFFF", 4294967295u}, {"100000000", 0}, {"0x10", 0}, {"", 0},
                   {" 1", 0}};
    for (auto& c : to_uint)
        EXPECT_EQ(hex_to_uint(str(c.in)), c.out) << c.in;

    EXPECT_EQ(text_of(ulong_to_hex(0, 0)), "0");
    EXPECT_EQ(text_of(ulong_to_hex(0xABC, 0)), "ABC");
    EXPECT_EQ(text_of(ulong_to_hex(0xABC, 6)), "000ABC");
    EXPECT_EQ(text_of(ulong_to_hex(0xDEADBEEF, 4)), "BEEF");
    EXPECT_EQ(text_of(ulong_to_hex(0x1, 20)),
              "00000000000000001");                   // shorter than the width: all of it
    EXPECT_EQ(text_of(ulong_to_hex(0xABC, -1)), "");  // as str_hex

    str stamp = unix_time_hex();
    ASSERT_EQ(str_length(stamp), 8);
    EXPECT_NEAR(double(hex_to_uint(stamp)), double(time(nullptr)), 2.0);
}

TEST(Encoding, IntegersAsBytes) {
    EXPECT_EQ(bytes_to_uint(str_of("\x01\x02\x03\x04\x05")), 0x02030405u);
    EXPECT_EQ(bytes_to_uint(str_empty), 0u);
    EXPECT_EQ(text_of(int_to_bytes(0x01020304, 2)), "\x03\x04");
    EXPECT_EQ(text_of(int_to_bytes(0x01020304, 4)), "\x01\x02\x03\x04");
    EXPECT_EQ(str_length(int_to_bytes(5, 0)), 0);
    EXPECT_EQ(text_of(int_to_bytes_be(0x1234, 4)), "\x12\x34");
    EXPECT_EQ(text_of(int_to_bytes_be(0x123456, 2)), "\x56");
}

TEST(Encoding, Base64) {
    // RFC 4648 test vectors, both ways.
    struct {
        const char* plain;
        const char* encoded;
    } vectors[] = {{"", ""},
                   {"f", "Zg=="},
                   {"fo", "Zm8="},
                   {"foo", "Zm9v"},
                   {"foob", "Zm9vYg=="},
                   {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        EXPECT_EQ(text_of(base64_encode(str(v.plain), 18)), v.encoded) << v.plain;
        EXPECT_EQ(text_of(base64_decode(str(v.encoded))), v.plain) << v.encoded;
    }
    std::string b54(54, 'x'), b55(55, 'x');
    str e54 = base64_encode(str_of(b54), 18);
    EXPECT_EQ(str_length(e54), 72);
    EXPECT_EQ(str_find(e54, str("\r\n")), -1);
    std::string e55 = text_of(base64_encode(str_of(b55), 18));
    ASSERT_EQ(e55.size(), 78u);
    EXPECT_EQ(e55.substr(72, 2), "\r\n");
    EXPECT_EQ(e55.substr(76), "==");
    EXPECT_EQ(text_of(base64_decode(str_of(e55))), b55);  // line ends skipped

    EXPECT_EQ(text_of(base64_decode(str("Zm9v\r\n Ym Fy"))), "foobar");
    EXPECT_EQ(text_of(base64_decode(str("Zm8=Zm9v"))), "fo");  // stops at the first "="
    EXPECT_EQ(text_of(base64_decode(str("Z"))), "");
}

TEST(Encoding, Unicode) {
    struct {
        std::string in;
        std::string refs;
        std::string utf16le;
    } cases[] = {
        {"\xc3\xa9", "&#233;", std::string("\xe9\x00", 2)},
        {"\xe2\x82\xac", "&#8364;", "\xac\x20"},
        {"\xf0\x9f\x98\x80", "&#128512;", ""},  // outside the BMP: no UTF-16 output
        {"\xc3\x41", "", ""},                   // broken two-byte sequence vanishes
        {"a&b", "a&b", std::string("a\0&\0b\0", 6)},
        {"\xc3", "", ""},  // lead byte at the very end
    };
    for (auto& c : cases) {
        EXPECT_EQ(text_of(utf8_to_char_refs(str_of(c.in))), c.refs) << c.in;
        EXPECT_EQ(text_of(utf8_to_utf16le(str_of(c.in))), c.utf16le) << c.in;
    }
    EXPECT_EQ(text_of(utf16_unit_to_utf8(0x41)), "A");
    EXPECT_EQ(text_of(utf16_unit_to_utf8(0xE9)), "\xc3\xa9");
    EXPECT_EQ(text_of(utf16_unit_to_utf8(0x20AC)), "\xe2\x82\xac");
    EXPECT_EQ(text_of(utf16be_to_utf8(str_of(std::string("\x00\x41", 2)))), "A");
    EXPECT_EQ(text_of(utf16be_to_utf8(str("A"))), "\xe4\x84\x80");  // unit 0x4100
}

}  // namespace base_encoding
}  // namespace
