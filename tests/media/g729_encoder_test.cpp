// G.729 encoder: the departures from the reference built as designed (each
// pinned in both builds), the gain quantiser's degenerate denominator, and
// channel independence.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/g729.h"
#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "tests/media/g729_fixtures.h"

using namespace g729_test;

TEST(G729Departures, NormalisationCountOfNegativePowersOfTwo) {
    struct {
        int32_t value;
        int product, standard;
    } cases[] = {
        {-1, 30, 31}, {-2, 29, 30}, {-(1 << 20), 10, 11}, {-(1 << 30), 0, 1},
        {-3, 29, 29}, {5, 28, 28},  {0, 0, 0},            {g729op::min32, 0, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(g729_norm_l(c.value), g729_standard_form ? c.standard : c.product) << c.value;
    }
}

TEST(G729Departures, QuarteringAfterWindowEnergyOverflow) {
    // Full-scale alternating input overflows the window energy; the windowed
    // samples are then divided by 4 toward zero (shifted right by 2 in the
    // reference's form), which moves r[0] and r[1].
    int16_t x[240];
    for (int i = 0; i < 240; i++) {
        x[i] = static_cast<int16_t>(i % 2 ? -32767 : 32767);
    }
    int16_t high[11], low[11];
    g729_autocorrelation(x, high, low);
    struct {
        int16_t high0, low0, high1, low1;
    } expected[2] = {{25493, 14827, -25489, 31536}, {25508, 26117, -25504, 20480}};
    auto& e = expected[g729_standard_form ? 1 : 0];
    EXPECT_EQ(high[0], e.high0);
    EXPECT_EQ(low[0], e.low0);
    EXPECT_EQ(high[1], e.high1);
    EXPECT_EQ(low[1], e.low1);
}

TEST(G729Departures, CodebookCorrelationSigns) {
    // Opposite-signed pulses negate their correlation exactly; the
    // standard's Q15 multiplications also take one off every positive
    // same-signed entry, which here moves the chosen pulses.
    std::mt19937 rng(166);
    int16_t x[40], h[40], code[40], y[40], sign = 0;
    for (auto& v : x) {
        v = static_cast<int16_t>(int(rng() % 4001) - 2000);
    }
    h[0] = 4096;
    for (int i = 1; i < 40; i++) {
        h[i] = static_cast<int16_t>((int(rng() % 3001) - 1500) / (1 + i / 4));
    }
    int16_t index = g729_fixed_codebook_search(x, h, 60, 3277, code, y, sign);
    EXPECT_EQ(index, g729_standard_form ? 2326 : 1814);
    EXPECT_EQ(sign, g729_standard_form ? 15 : 7);
}

TEST(G729Departures, RootSearchOnCoefficientsBeyondQ11) {
    // The sums of this sharp predictor overflow Q11: as designed the search
    // goes on with the clamped sums, finds fewer than ten roots and keeps the
    // previous LSP; the standard's form redoes it in Q10 and finds them.
    const int16_t a[11] = {4096, -11401, 18756, -24094, 25688, -23517, 18399, -12098, 6337, -2361, 475};
    const int16_t previous[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
    const int16_t found[10] = {32314, 30350, 26423, 21113, 15107, 7658, 656, -7399, -14395, -20595};
    int16_t lsp[10];
    g729_lpc_to_lsp(a, lsp, previous);
    EXPECT_EQ(0, std::memcmp(lsp, g729_standard_form ? found : previous, sizeof lsp));
}

TEST(G729Encoder, ZeroDenominatorTakesBestGainsAsZero) {
    g729_state state;
    init_g729_state(state);
    int16_t code[40] = {};
    code[0] = 8191;
    code[13] = -8192;
    // c0 = c4 = 0 makes the aligned denominator 4 c0 c2 - c4^2 zero.
    int16_t c[5] = {0, -12000, 20000, -9000, 0};
    int16_t e[5] = {10, 8, 12, 4, 6};
    int16_t gp = -1, gc = -1;
    int16_t index = g729_quantize_gains(state, code, c, e, 40, gp, gc, 0);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 128);
    EXPECT_GE(gp, 0);
    EXPECT_NE(state.enc_energy_history[0], -14336);  // shifted in a new entry
}

TEST(G729Encoder, SilenceAndChannelsAreIndependent) {
    samples voice = whole_frames(voice_fixture());
    voice.resize(80 * 200);
    samples tone = whole_frames(sox_signal("sine 440", 2.0, 0.5));
    tone.resize(voice.size(), 0);
    bytes solo_voice = encode_all(voice), solo_tone = encode_all(tone);

    g729_state a, b;
    std::memset(&a, 0x5a, sizeof a);
    init_g729_state(a);
    init_g729_state(b);
    bytes got_voice, got_tone;
    for (size_t f = 0; f < voice.size() / 80; f++) {
        uint8_t out[10];
        g729_encode_bytes(a, voice.data() + f * 80, out);
        got_voice.insert(got_voice.end(), out, out + 10);
        g729_encode_bytes(b, tone.data() + f * 80, out);
        got_tone.insert(got_tone.end(), out, out + 10);
    }
    EXPECT_EQ(got_voice, solo_voice);
    EXPECT_EQ(got_tone, solo_tone);

    // Silence: the open-loop search keeps its first lag, the zero memory stays zero.
    g729_state silent;
    init_g729_state(silent);
    int16_t zeros[80] = {};
    uint8_t out[10];
    for (int n = 0; n < 10; n++) {
        g729_encode_bytes(silent, zeros, out);
    }
    for (int16_t v : silent.zero_memory) {
        EXPECT_EQ(v, 0);
    }
    int16_t weighted[223] = {};
    EXPECT_EQ(g729_pitch_open_loop(weighted + 143, 143, 80), 20);
}
