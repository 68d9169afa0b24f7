// G.711 against its companding rules and the ITU sweep.
#include "media/g711.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/codec_test_data.h"

namespace {
namespace media_g711 {

TEST(G711, MuLawEdgeCases) {
    EXPECT_EQ(ulaw_decode(0x80), 32124);
    EXPECT_EQ(ulaw_decode(0x00), -32124);
    EXPECT_EQ(ulaw_decode(0xFF), 0);
    EXPECT_EQ(ulaw_decode(0x7F), 0);
    EXPECT_EQ(ulaw_encode(32767), 0x80);
    EXPECT_EQ(ulaw_encode(-32768), 0x00);
    EXPECT_EQ(ulaw_encode(0), 0xFF);
    EXPECT_EQ(ulaw_encode(-3), 0xFF);
    EXPECT_EQ(ulaw_encode(-4), 0x7E);
}

// Every code expands to the ITU decoder's value; every 16-bit input
// compresses to the ITU encoder's code, except where dividing by 4 toward
// zero differs from the ITU encoder's rounding of negative values: -1 to -3
// are the 14-bit 0 (positive zero) and a negative multiple of 4 compresses as
// the ITU encoder compresses the value one below it.
TEST(G711, MuLawMatchesItuSweepForEveryInputAndCode) {
    std::vector<int> input = read_itu_words("g711/sweep.src");
    std::vector<int> codes = read_itu_words("g711/sweep-r.u");
    std::vector<int> decoded = read_itu_words("g711/sweep-r.u-u");
    ASSERT_EQ(input.size(), 65536u);
    ASSERT_EQ(codes.size(), 65536u);
    int itu_code[65536];
    for (size_t i = 0; i < input.size(); i++) {
        ASSERT_EQ(input[i], -32768 + int(i));  // the sweep is every value once, ascending
        itu_code[i] = codes[i] & 0xFF;
        EXPECT_EQ(ulaw_decode(uint8_t(itu_code[i])), decoded[i]) << i;
    }
    bool seen[256] = {};
    for (int x = -32768; x < 32768; x++) {
        int reference = itu_code[x + 32768];
        if (x < 0 && x % 4 == 0 && x > -32768) reference = itu_code[x - 1 + 32768];
        if (x >= -3 && x <= -1) reference = 0xFF;
        ASSERT_EQ(ulaw_encode(int16_t(x)), reference) << x;
        seen[reference] = true;
    }
    for (int c = 0; c < 256; c++) EXPECT_EQ(seen[c], c != 0x7F) << c;  // -0 is never sent
}

TEST(G711, ALawGoesThroughMuLaw) {
    EXPECT_EQ(alaw_to_ulaw_table[0xD5], 0xFE);
    EXPECT_EQ(alaw_decode(0xD5), 8);
    EXPECT_EQ(alaw_decode(0x55), -8);
    for (int c = 0; c < 256; c++) {
        EXPECT_EQ(alaw_decode(uint8_t(c)), ulaw_decode(alaw_to_ulaw_table[size_t(c)]));
        EXPECT_EQ(alaw_to_ulaw_table[size_t(c ^ 0x80)], alaw_to_ulaw_table[size_t(c)] ^ 0x80);
        EXPECT_EQ(ulaw_to_alaw_table[size_t(c ^ 0x80)], ulaw_to_alaw_table[size_t(c)] ^ 0x80);
    }
    for (int x = -32768; x < 32768; x++)
        ASSERT_EQ(alaw_encode(int16_t(x)), ulaw_to_alaw_table[ulaw_encode(int16_t(x))]) << x;
}

TEST(G711, TextForms) {
    str codes = str_bytes(0x80, 0x00, 0xFF);
    str samples = ulaw_to_linear(codes);
    ASSERT_EQ(str_length(samples), 6);
    int16_t v[3];
    memcpy(v, str_data(samples), 6);
    EXPECT_EQ(v[0], 32124);
    EXPECT_EQ(v[1], -32124);
    EXPECT_EQ(v[2], 0);
    // A trailing odd byte is no sample.
    EXPECT_TRUE(str_equals(linear_to_ulaw(samples + str_bytes(0x12, 0x34)), codes + str_repeat(static_cast<unsigned char>(0x95), 1)));
    EXPECT_TRUE(str_equals(linear_to_ulaw(samples + str_one_byte), codes));
    EXPECT_TRUE(str_is_empty(ulaw_to_linear(str())));
    EXPECT_TRUE(str_is_empty(linear_to_ulaw(str())));
    EXPECT_TRUE(str_equals(alaw_to_ulaw(str_bytes(0xD5, 0x55)), str_bytes(0xFE, 0x7E)));
    EXPECT_EQ(str_length(ulaw_to_alaw(codes)), 3);
    EXPECT_TRUE(str_equals(from_little_endian_samples(to_little_endian_samples(samples)), samples));
}

}  // namespace media_g711
}  // namespace
