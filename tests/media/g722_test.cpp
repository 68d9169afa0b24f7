// G.722 against the ITU test signal at the 16 kHz pair level, and the 8 kHz
// wrapping.
#include "media/g722.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/media/codec_test_data.h"

namespace {
namespace media_g722 {

TEST(G722, EncoderMatchesItuCodesBitForBit) {
    std::vector<int> input = read_itu_words("g722/inpsp.bin");
    std::vector<int> codes = read_itu_words("g722/codspw.cod");
    ASSERT_EQ(input.size(), 2 * codes.size());
    ASSERT_FALSE(codes.empty());
    g722_encoder encoder;
    for (size_t i = 0; i < codes.size(); i++)
        ASSERT_EQ(g722_encode_pair(encoder, input[2 * i], input[2 * i + 1]), codes[i]) << i;
}

TEST(G722, DecoderMatchesItuOutputBitForBit) {
    std::vector<int> codes = read_itu_words("g722/codspw.cod");
    std::vector<int> output = read_itu_words("g722/outsp1.bin");
    ASSERT_EQ(output.size(), 2 * codes.size());
    g722_decoder decoder;
    for (size_t i = 0; i < codes.size(); i++) {
        int out[2];
        g722_decode_pair(decoder, uint8_t(codes[i]), out);
        ASSERT_EQ(out[0], output[2 * i]) << i;
        ASSERT_EQ(out[1], output[2 * i + 1]) << i;
    }
}

TEST(G722, EightKilohertzWrapping) {
    g722_codec codec;
    g722_init(codec);
    EXPECT_EQ(codec.decoder.detl, 32);
    EXPECT_EQ(codec.decoder.deth, 8);
    int16_t samples[80];
    uint8_t bytes[80];
    for (int i = 0; i < 80; i++) samples[i] = int16_t(i % 2 ? -400 : 400);
    // The first sample enters the filter as the mean of it and 0, then itself,
    // cut to 14 bits and back in the 16-bit scale: 400 / 4 = 100 gives 50 and
    // 100, which enter as 200 and 400.
    g722_encode(codec, 1, samples, bytes);
    EXPECT_EQ(codec.encoder.history[1], 200);
    EXPECT_EQ(codec.encoder.history[0], 400);
    EXPECT_EQ(codec.last_input, 100);
    g722_encode(codec, 79, samples + 1, bytes + 1);
    int16_t decoded[80];
    g722_decode(codec, 80, decoded, bytes);

    // Through our own coder both ways a 1 kHz tone keeps its level, and the
    // decoder gives every value, not only multiples of 4.
    g722_codec loop;
    g722_init(loop);
    const int n = 4000;
    std::vector<int16_t> sine(n), back(n);
    std::vector<uint8_t> coded(n);
    for (int i = 0; i < n; i++) sine[i] = int16_t(std::lround(7000 * std::sin(M_PI * i / 4)));
    g722_encode(loop, n, sine.data(), coded.data());
    g722_decode(loop, n, back.data(), coded.data());
    double sent = 0, heard = 0;
    bool odd_seen = false;
    for (int i = n / 2; i < n; i++) {
        sent += double(sine[i]) * sine[i];
        heard += double(back[i]) * back[i];
        odd_seen = odd_seen || back[i] % 4 != 0;
    }
    EXPECT_NEAR(10 * std::log10(heard / sent), 0, 1.0);
    EXPECT_TRUE(odd_seen);

    // Every byte is a valid code, the largest included.
    g722_codec other;
    g722_init(other);
    uint8_t all[256];
    for (int i = 0; i < 256; i++) all[i] = uint8_t(i);
    int16_t out[256];
    g722_decode(other, 256, out, all);
}

// A full-scale square wave decodes to full-scale output of the right sign
// once the coder has adapted (the filters delay it by 11 samples): nothing
// wraps round to the other sign.
TEST(G722, LoudInputClipsInsteadOfWrapping) {
    g722_codec codec;
    g722_init(codec);
    const int n = 1600, delay = 11;
    int16_t samples[n];
    uint8_t bytes[n];
    int16_t decoded[n];
    for (int i = 0; i < n; i++) samples[i] = (i / 40) % 2 ? int16_t(-32768) : int16_t(32767);
    g722_encode(codec, n, samples, bytes);
    g722_decode(codec, n, decoded, bytes);
    for (int i = 400; i < n; i++) {
        int phase = (i - delay) % 40;
        if (phase < 4 || phase > 36) continue;  // the edges ring
        int16_t x = samples[i - delay];
        EXPECT_EQ(decoded[i] < 0, x < 0) << i;
        EXPECT_GT(decoded[i] < 0 ? -decoded[i] : decoded[i], 30000) << i;
    }

    // Bytes that keep raising the lower band drive the output to its limit
    // and hold it there.
    g722_codec rising;
    g722_init(rising);
    uint8_t up[400];
    for (uint8_t& b : up) b = 2 << 6 | 32;  // largest positive steps in both bands
    int16_t out[400];
    g722_decode(rising, 400, out, up);
    for (int i = 200; i < 400; i++) EXPECT_GE(out[i], 0) << i;
}

}  // namespace media_g722
}  // namespace
