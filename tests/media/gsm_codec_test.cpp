// GSM round trips: frames this system encodes decode in libgsm as its own,
// and libgsm's frames decode here as in libgsm.
#include "media/gsm_codec.h"

#include <gsm.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/payload_conversion.h"

namespace {
namespace media_gsm_codec {

std::vector<int16_t> speech_like(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double envelope = 0.6 + 0.4 * std::sin(i * 2 * M_PI * 3 / 8000);
        v[size_t(i)] = int16_t(envelope * (9000 * std::sin(i * 2 * M_PI * 300 / 8000) +
                                           5000 * std::sin(i * 2 * M_PI * 1250 / 8000)));
    }
    return v;
}

class GsmRoundTrip : public testing::Test {
  protected:
    void SetUp() override { init_codecs(); }
};

TEST_F(GsmRoundTrip, OurFramesThroughLibgsm) {
    std::vector<int16_t> input = speech_like(16000);
    codec_state state;
    gsm decoder = gsm_create();
    gsm encoder = gsm_create();
    double signal = 0, noise = 0;
    for (int i = 0; i < 100; i++) {
        // Sent as a call port sends: 10 ms at a time.
        str payload;
        for (int half = 0; half < 2; half++)
            payload = payload + encode_from_linear(state, codec_gsm,
                                                   str(input.data() + 160 * i + 80 * half, 160));
        ASSERT_EQ(str_length(payload), 33);
        gsm_byte frame[33];
        memcpy(frame, str_data(payload), 33);
        gsm_byte expected_frame[33];
        gsm_signal source[160];
        memcpy(source, input.data() + 160 * i, sizeof source);
        gsm_encode(encoder, source, expected_frame);
        ASSERT_EQ(memcmp(frame, expected_frame, 33), 0) << i;
        gsm_signal decoded[160];
        ASSERT_EQ(gsm_decode(decoder, frame, decoded), 0);
        if (i < 10) continue;
        for (int k = 0; k < 160; k++) {
            double x = input[size_t(160 * i + k)];
            signal += x * x;
            noise += (x - decoded[k]) * (x - decoded[k]);
        }
    }
    gsm_destroy(decoder);
    gsm_destroy(encoder);
    // A full-rate coder keeps a steady two-tone signal well above its noise.
    EXPECT_GT(10 * std::log10(signal / noise), 5.0);
}

TEST_F(GsmRoundTrip, LibgsmFramesDecodeAsInLibgsm) {
    std::vector<int16_t> input = speech_like(3200);
    gsm encoder = gsm_create();
    gsm decoder = gsm_create();
    codec_state state;
    for (int i = 0; i < 20; i++) {
        gsm_signal source[160];
        memcpy(source, input.data() + 160 * i, sizeof source);
        gsm_byte frame[33];
        gsm_encode(encoder, source, frame);
        gsm_signal expected[160];
        ASSERT_EQ(gsm_decode(decoder, frame, expected), 0);
        str samples = decode_to_linear(state, codec_gsm, str(frame, 33), true);
        ASSERT_EQ(str_length(samples), 320);
        ASSERT_EQ(memcmp(str_data(samples), expected, 320), 0) << i;
    }
    gsm_destroy(encoder);
    gsm_destroy(decoder);
}

// WAV49 blocks made by libgsm's own WAV49 packing decode to libgsm's samples.
TEST_F(GsmRoundTrip, Wav49BlocksDecodeAsInLibgsm) {
    std::vector<int16_t> input = speech_like(3200);
    gsm encoder = gsm_create();
    gsm decoder = gsm_create();
    int on = 1;
    gsm_option(encoder, GSM_OPT_WAV49, &on);
    gsm_option(decoder, GSM_OPT_WAV49, &on);
    codec_state state;
    for (int i = 0; i < 10; i++) {
        gsm_byte block[65];
        gsm_signal source[160];
        memcpy(source, input.data() + 320 * i, sizeof source);
        gsm_encode(encoder, source, block);
        memcpy(source, input.data() + 320 * i + 160, sizeof source);
        gsm_encode(encoder, source, block + 33);
        gsm_signal expected[320];
        ASSERT_EQ(gsm_decode(decoder, block, expected), 0);
        ASSERT_EQ(gsm_decode(decoder, block + 33, expected + 160), 0);
        str samples = decode_to_linear(state, codec_gsm, str(block, 65), true);
        ASSERT_EQ(str_length(samples), 640);
        ASSERT_EQ(memcmp(str_data(samples), expected, 640), 0) << i;
    }
    gsm_destroy(encoder);
    gsm_destroy(decoder);
}

}  // namespace media_gsm_codec
}  // namespace
