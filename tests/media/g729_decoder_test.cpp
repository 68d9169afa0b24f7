// G.729 decoder, concealment and post-filter: edge cases of the frame
// parameters, erased frames, channel independence and robustness.
#include <gtest/gtest.h>

#include <cstring>

#include "media/g729.h"
#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"
#include "tests/media/g729_fixtures.h"

using namespace g729_test;

TEST(G729Bits, PackAndUnpackAreInverses) {
    std::mt19937 rng(3);
    for (int n = 0; n < 1000; n++) {
        int16_t params[11], back[11];
        for (int p = 0; p < 11; p++) {
            params[p] = static_cast<int16_t>(rng() & ((1u << g729_parameter_bits[p]) - 1));
        }
        uint8_t frame[10];
        g729_pack_bits(params, frame);
        g729_unpack_bits(frame, back);
        ASSERT_EQ(0, std::memcmp(params, back, sizeof params));
    }
    struct {
        uint8_t fill;
        int16_t expected[11];
    } cases[] = {
        {0x00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0xff, {255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127}},
    };
    for (auto& c : cases) {
        uint8_t frame[10];
        std::memset(frame, c.fill, sizeof frame);
        int16_t params[11];
        g729_unpack_bits(frame, params);
        EXPECT_EQ(0, std::memcmp(params, c.expected, sizeof params)) << int(c.fill);
    }
}

TEST(G729Decoder, PitchLagsOfEveryIndexPairStayInRange) {
    // Lags run from 19 (subframe-1 index 0) to 144 (subframe-2 index 31
    // against 134..143); every read of the excitation and residual
    // histories stays inside its buffer (the sanitizer build checks).
    g729_state state;
    int16_t out[80];
    for (int p1 = 0; p1 < 256; p1++) {
        init_g729_state(state);
        for (int p2 = 0; p2 < 32; p2++) {
            int16_t params[11] = {17, 300, static_cast<int16_t>(p1), g729_pitch_parity(static_cast<int16_t>(p1)),
                                  1234, 5, 100, static_cast<int16_t>(p2), 4321, 10, 90};
            uint8_t frame[10];
            g729_pack_bits(params, frame);
            g729_decode_bytes(state, frame, out);
            ASSERT_GE(state.pitch_lags[0], 19);
            ASSERT_LE(state.pitch_lags[0], 143);
            ASSERT_GE(state.pitch_lags[1], 19);
            ASSERT_LE(state.pitch_lags[1], 144);
        }
    }
}

TEST(G729Decoder, PitchLagDecoding) {
    struct {
        int subframe, index, previous, lag, fraction;
    } cases[] = {
        {0, 0, 0, 19, 1},      {0, 196, 0, 85, -1},     {0, 197, 0, 85, 0},   {0, 255, 0, 143, 0},
        {40, 0, 24, 19, 1}, {40, 31, 22, 30, -1}, {40, 2, 139, 134, 0}, {40, 31, 143, 144, -1},
    };
    for (auto& c : cases) {
        int lag = c.previous, fraction = 7;
        g729_decode_pitch_lag(c.index, 20, 143, c.subframe, lag, fraction);
        EXPECT_EQ(lag, c.lag) << c.subframe << " " << c.index;
        EXPECT_EQ(fraction, c.fraction) << c.subframe << " " << c.index;
    }
}

// Decodes `frames` with the given erasure and parity-error pattern.
static samples decode_pattern(g729_state& state, const bytes& frames, const std::vector<int>& erased,
                              const std::vector<int>& parity_error) {
    samples out;
    for (size_t f = 0; f * 10 < frames.size(); f++) {
        int16_t s[80];
        g729_decode_with_flags(state, frames.data() + f * 10, erased[f % erased.size()] != 0,
                               parity_error[f % parity_error.size()] != 0, s);
        out.insert(out.end(), s, s + 80);
    }
    return out;
}

TEST(G729Decoder, ErasedFramesAreConcealed) {
    bytes frames = random_frames(4, 21);
    g729_state state;
    init_g729_state(state);
    int16_t out[80];
    g729_decode_bytes(state, frames.data(), out);
    int16_t lag = state.last_pitch_lag;
    int16_t gp = state.pitch_gain, gc = state.code_gain;
    int16_t lsf[10];
    std::memcpy(lsf, state.last_lsf, sizeof lsf);
    int16_t seed = state.random_seed;
    ASSERT_EQ(seed, 21845);

    g729_decode_with_flags(state, frames.data() + 10, true, false, out);
    EXPECT_EQ(state.pitch_lags[0], lag);
    EXPECT_EQ(state.pitch_lags[1], std::min(lag + 1, 143));
    EXPECT_EQ(state.last_pitch_lag, std::min(lag + 2, 143));
    EXPECT_EQ(0, std::memcmp(lsf, state.last_lsf, sizeof lsf));
    int16_t gp_expected = std::min<int16_t>(g729op::mult(g729op::mult(gp, 29491), 29491), 29491);
    EXPECT_EQ(state.pitch_gain, gp_expected);
    EXPECT_EQ(state.code_gain, g729op::mult(g729op::mult(gc, 32111), 32111));
    EXPECT_NE(state.random_seed, seed);  // four draws for the random pulses

    // A parity error replaces only subframe 1's lag.
    int16_t before = state.last_pitch_lag;
    g729_decode_with_flags(state, frames.data() + 20, false, true, out);
    EXPECT_EQ(state.pitch_lags[0], before);
}

TEST(G729Decoder, ReinitialisedRecordDecodesAsFresh) {
    bytes frames = random_frames(50, 5);
    std::vector<int> erased = {0, 0, 1, 0, 1, 1, 0};
    std::vector<int> parity = {0, 1, 0, 0, 0};
    g729_state fresh;
    init_g729_state(fresh);
    samples expected = decode_pattern(fresh, frames, erased, parity);

    g729_state used;
    std::memset(&used, 0xa5, sizeof used);
    init_g729_state(used);
    EXPECT_EQ(decode_pattern(used, frames, erased, parity), expected);
    init_g729_state(used);  // after a whole stream
    EXPECT_EQ(decode_pattern(used, frames, erased, parity), expected);
}

TEST(G729Decoder, InterleavedChannelsEqualTheirSoloOutput) {
    bytes a = random_frames(60, 1), b = random_frames(60, 2);
    std::vector<int> erased_a = {0, 1, 0, 0}, erased_b = {0, 0, 1, 1, 0};
    std::vector<int> none = {0};
    g729_state solo;
    init_g729_state(solo);
    samples solo_a = decode_pattern(solo, a, erased_a, none);
    init_g729_state(solo);
    samples solo_b = decode_pattern(solo, b, erased_b, none);

    g729_state ca, cb;
    init_g729_state(ca);
    init_g729_state(cb);
    samples got_a, got_b;
    for (size_t f = 0; f < 60; f++) {
        int16_t s[80];
        g729_decode_with_flags(ca, a.data() + f * 10, erased_a[f % 4] != 0, false, s);
        got_a.insert(got_a.end(), s, s + 80);
        g729_decode_with_flags(cb, b.data() + f * 10, erased_b[f % 5] != 0, false, s);
        got_b.insert(got_b.end(), s, s + 80);
    }
    EXPECT_EQ(got_a, solo_a);
    EXPECT_EQ(got_b, solo_b);
}

TEST(G729Decoder, LoudSpeechDecodesWithoutSignFlips) {
    // Saturating arithmetic: where the reference decoder is loud, ours is
    // loud with the same sign, never wrapped to the other one.
    samples loud = whole_frames(raised_and_clipped(voice_fixture()));
    bytes stream = encode_all(loud);
    samples out = decode_all(stream);
    reference_decoder decoder;
    samples expected = decoder.decode(stream);
    size_t loud_samples = 0, flips = 0;
    for (size_t i = 0; i < out.size(); i++) {
        if (std::abs(int(expected[i])) > 20000) {
            loud_samples++;
            if ((expected[i] > 0) != (out[i] > 0)) {
                flips++;
            }
        }
    }
    EXPECT_GT(loud_samples, 100u);
    EXPECT_EQ(flips, 0u);
}
