// The G.729 filters and sums take plain 32-bit sums where bounds show that
// the reference's step-by-step saturating sums equal them. Each routine here
// is checked against that step-by-step form, on quiet, loud and full-scale
// signals, with predictors from real LSPs and with extreme coefficients that
// force saturation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/g729.h"
#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

namespace {
namespace media_g729_arithmetic {

// The reference's saturating operators that also report saturation.
struct flagged {
    bool overflow = false;
    int32_t fit(int64_t v) {
        if (v > max32 || v < min32) {
            overflow = true;
            return sat32(v);
        }
        return static_cast<int32_t>(v);
    }
    int32_t mult(int16_t a, int16_t b) {
        if (a == -32768 && b == -32768) {
            overflow = true;
            return max32;
        }
        return 2 * int32_t{a} * b;
    }
    int32_t mac(int32_t s, int16_t a, int16_t b) { return fit(int64_t{s} + mult(a, b)); }
    int32_t msu(int32_t s, int16_t a, int16_t b) { return fit(int64_t{s} - mult(a, b)); }
    int32_t shl(int32_t s, int n) {
        for (int i = 0; i < n; i++) {
            if (s > 0x3fffffff || s < -0x40000000) {
                overflow = true;
                return s > 0 ? max32 : min32;
            }
            s *= 2;
        }
        return s;
    }
    int16_t round(int32_t s) { return static_cast<int16_t>(fit(int64_t{s} + 0x8000) >> 16); }
};

void reference_residual(const int16_t* a, const int16_t* x, int16_t* y, int length) {
    flagged f;
    for (int i = 0; i < length; i++) {
        int32_t s = f.mult(x[i], a[0]);
        for (int j = 1; j <= g729_order; j++) {
            s = f.mac(s, a[j], x[i - j]);
        }
        y[i] = f.round(f.shl(s, 3));
    }
}

bool reference_synthesis(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory) {
    flagged f;
    std::vector<int16_t> work(memory, memory + g729_order);
    for (int i = 0; i < length; i++) {
        int32_t s = f.mult(x[i], a[0]);
        for (int j = 1; j <= g729_order; j++) {
            s = f.msu(s, a[j], work[size_t(g729_order + i - j)]);
        }
        work.push_back(f.round(f.shl(s, 3)));
    }
    std::memcpy(y, work.data() + g729_order, size_t(length) * sizeof(int16_t));
    std::memcpy(memory, y + length - g729_order, g729_order * sizeof(int16_t));
    return f.overflow;
}

void reference_adaptive_codebook(int16_t* exc, int lag, int fraction, int length) {
    flagged f;
    const int16_t* x0 = exc - lag;
    int frac = -fraction;
    if (frac < 0) {
        frac += 3;
        x0--;
    }
    for (int j = 0; j < length; j++) {
        const int16_t* x1 = x0++;
        const int16_t* x2 = x0;
        int32_t s = 0;
        for (int i = 0, k = 0; i < 10; i++, k += 3) {
            s = f.mac(s, x1[-i], g729_interpolation_filter[frac + k]);
            s = f.mac(s, x2[i], g729_interpolation_filter[3 - frac + k]);
        }
        exc[j] = f.round(s);
    }
}

// The high-pass filters: memory y1 hi, y1 lo, y2 hi, y2 lo, x1, x2.
void reference_high_pass(int16_t* m, const int16_t* a, const int16_t* b, int shift, bool doubled, int16_t* samples,
                         int count) {
    flagged f;
    auto mpy = [&](int16_t hi, int16_t lo, int16_t n) { return f.mac(f.mult(hi, n), g729op::mult(lo, n), 1); };
    for (int i = 0; i < count; i++) {
        int16_t x2 = m[5];
        m[5] = m[4];
        int16_t x1 = m[4];
        int16_t x0 = samples[i];
        m[4] = x0;
        int32_t t = mpy(m[0], m[1], a[1]);
        t = f.fit(int64_t{t} + mpy(m[2], m[3], a[2]));
        t = f.mac(t, x0, b[0]);
        t = f.mac(t, x1, b[1]);
        t = f.mac(t, x2, b[2]);
        t = f.shl(t, shift);
        samples[i] = f.round(doubled ? f.shl(t, 1) : t);
        m[2] = m[0];
        m[3] = m[1];
        m[0] = static_cast<int16_t>(t >> 16);
        m[1] = static_cast<int16_t>(f.msu(t >> 1, m[0], 16384));
    }
}

// Signals from quiet to full scale, -32768 included.
std::vector<int16_t> signal(std::mt19937& rng, int n, int amplitude) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (auto& s : v) {
        s = static_cast<int16_t>(int(rng() % uint32_t(2 * amplitude + 1)) - amplitude);
    }
    if (amplitude >= 32767) {
        v[rng() % v.size()] = -32768;
    }
    return v;
}

// Predictors: from random ordered LSPs, or extreme coefficients.
void predictor(std::mt19937& rng, bool extreme, int16_t* a) {
    if (extreme) {
        a[0] = 4096;
        for (int i = 1; i <= g729_order; i++) {
            a[i] = static_cast<int16_t>(int(rng() % 65536) - 32768);
        }
        return;
    }
    int16_t lsp[g729_order];
    int top = 32000;
    for (int i = 0; i < g729_order; i++) {
        top -= 600 + int(rng() % 5000);
        lsp[i] = static_cast<int16_t>(top < -32000 ? -32000 + (g729_order - i) : top);
    }
    g729_lsp_to_lpc(lsp, a);
}

const int amplitudes[] = {100, 3000, 20000, 32767};

TEST(G729Arithmetic, FiltersEqualTheStepByStepSaturatingForm) {
    std::mt19937 rng(29);
    for (int round = 0; round < 400; round++) {
        int amplitude = amplitudes[round % 4];
        bool extreme = round % 8 >= 6;
        int16_t a[g729_order + 1];
        predictor(rng, extreme, a);
        std::vector<int16_t> x = signal(rng, 50, amplitude);
        int16_t got[40], expected[40];
        g729_residual(a, x.data() + 10, got, 40);
        reference_residual(a, x.data() + 10, expected, 40);
        ASSERT_EQ(0, std::memcmp(got, expected, sizeof got)) << "residual, round " << round;

        std::vector<int16_t> memory = signal(rng, g729_order, amplitude);
        int16_t memory_got[g729_order], memory_expected[g729_order];
        std::memcpy(memory_got, memory.data(), sizeof memory_got);
        std::memcpy(memory_expected, memory.data(), sizeof memory_expected);
        bool overflow = g729_synthesis_filter(a, x.data(), got, 40, memory_got, true);
        bool overflow_expected = reference_synthesis(a, x.data(), expected, 40, memory_expected);
        ASSERT_EQ(0, std::memcmp(got, expected, sizeof got)) << "synthesis, round " << round;
        ASSERT_EQ(0, std::memcmp(memory_got, memory_expected, sizeof memory_got)) << "round " << round;
        ASSERT_EQ(overflow, overflow_expected) << "synthesis overflow, round " << round;
    }
}

TEST(G729Arithmetic, AdaptiveCodebookEqualsTheStepByStepForm) {
    std::mt19937 rng(31);
    for (int round = 0; round < 300; round++) {
        int amplitude = amplitudes[round % 4];
        std::vector<int16_t> got = signal(rng, 154 + 40, amplitude);
        std::vector<int16_t> expected = got;
        int lag = 19 + int(rng() % 125);
        int fraction = int(rng() % 3) - 1;
        g729_adaptive_codebook(got.data() + 154, lag, fraction, 40);
        reference_adaptive_codebook(expected.data() + 154, lag, fraction, 40);
        ASSERT_EQ(got, expected) << "lag " << lag << " fraction " << fraction << " round " << round;
    }
}

TEST(G729Arithmetic, HighPassFiltersEqualTheStepByStepForm) {
    std::mt19937 rng(37);
    for (bool output : {false, true}) {
        g729_state state;
        init_g729_state(state);
        int16_t memory[6] = {};
        for (int round = 0; round < 200; round++) {
            std::vector<int16_t> got = signal(rng, 80, amplitudes[(round / 10) % 4]);
            std::vector<int16_t> expected = got;
            if (output) {
                g729_post_process(state, got.data(), 80);
                reference_high_pass(memory, g729_post_process_a, g729_post_process_b, 2, true, expected.data(), 80);
            } else {
                g729_pre_process(state, got.data(), 80);
                reference_high_pass(memory, g729_pre_process_a, g729_pre_process_b, 3, false, expected.data(), 80);
            }
            ASSERT_EQ(got, expected) << (output ? "output" : "input") << " filter, round " << round;
        }
    }
}

TEST(G729Arithmetic, SumsEqualTheStepByStepForm) {
    std::mt19937 rng(41);
    for (int round = 0; round < 2000; round++) {
        int n = 1 + int(rng() % 240);
        std::vector<int16_t> x = signal(rng, n, amplitudes[round % 4]);
        std::vector<int16_t> y = signal(rng, n, amplitudes[(round / 4) % 4]);
        if (round % 5 == 0) {
            y = x;  // sums of squares, and a -32768 times itself
        }
        int32_t start = round % 3 == 0 ? 0 : static_cast<int32_t>(rng());
        int32_t expected = start;
        int32_t squares = start < 0 ? 0 : start;
        for (int i = 0; i < n; i++) {
            expected = l_mac(expected, x[size_t(i)], y[size_t(i)]);
            squares = l_mac(squares, x[size_t(i)], x[size_t(i)]);
        }
        ASSERT_EQ(mac_sum(start, x.data(), y.data(), n), expected) << "round " << round;
        ASSERT_EQ(energy_sum(start < 0 ? 0 : start, x.data(), n), squares) << "round " << round;
    }
}

}  // namespace media_g729_arithmetic
}  // namespace
