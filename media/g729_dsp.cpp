// G.729 signal processing shared by encoder and decoder: power, logarithm
// and inverse square root by table, the LPC filters, LSP/LPC conversions,
// the adaptive codebook, gain prediction and the input high-pass filter.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

// table[i] in the upper half, less the step to table[i + 1] times the
// fraction a (Q15): the linear interpolation of the power, logarithm and
// inverse square root tables.
static int32_t interpolate(const int16_t* table, int16_t i, int16_t a) {
    return l_msu(l_deposit_h(table[i]), sub(table[i], table[i + 1]), a);
}

int32_t g729_pow2(int16_t exponent, int16_t fraction) {
    int32_t x = l_mult(fraction, 32);
    int16_t i = extract_h(x);
    int16_t a = static_cast<int16_t>(extract_l(x >> 1) & 0x7fff);
    return l_shr_r(interpolate(g729_pow2_table, i, a), 30 - exponent);
}

void g729_log2(int32_t value, int16_t& exponent, int16_t& fraction) {
    if (value <= 0) {
        exponent = 0;
        fraction = 0;
        return;
    }
    int n = norm_l(value);
    value <<= n;
    exponent = static_cast<int16_t>(30 - n);
    value >>= 9;
    int16_t i = static_cast<int16_t>(extract_h(value) - 32);
    int16_t a = static_cast<int16_t>(extract_l(value >> 1) & 0x7fff);
    fraction = extract_h(interpolate(g729_log2_table, i, a));
}

int32_t g729_inv_sqrt(int32_t value) {
    if (value <= 0) {
        return 0x3fffffff;
    }
    int n = norm_l(value);
    value <<= n;
    int exp = 30 - n;
    if ((exp & 1) == 0) {
        value >>= 1;
    }
    exp = (exp >> 1) + 1;
    value >>= 9;
    int16_t i = static_cast<int16_t>(extract_h(value) - 16);
    int16_t a = static_cast<int16_t>(extract_l(value >> 1) & 0x7fff);
    return l_shr(interpolate(g729_inv_sqrt_table, i, a), exp);
}

// The doubled 32-bit sum of a filter shifted left by 3 and rounded to its
// upper half, saturating as the reference does; `overflow` is set when
// either step saturates.
static inline int16_t shift3_round(int32_t s, bool& overflow) {
    if (s > (max32 >> 3)) {
        overflow = true;
        return 32767;
    }
    if (s < (min32 >> 3)) {
        overflow = true;
        s = min32;
    } else {
        s *= 8;
    }
    if (s > max32 - 0x8000) {
        overflow = true;
        return 32767;
    }
    return static_cast<int16_t>((s + 0x8000) >> 16);
}

void g729_residual(const int16_t* a, const int16_t* x, int16_t* y, int length) {
    bool overflow = false;
    int64_t bound = int64_t{magnitude_sum(a, g729_order + 1)} * max_magnitude(x - g729_order, length + g729_order);
    if (2 * bound <= max32) {
        // No partial sum can leave 32 bits: the plain sums are the
        // reference's.
        for (int i = 0; i < length; i++) {
            const int16_t* v = x + i;
            int32_t s = int32_t{a[0]} * v[0] + int32_t{a[1]} * v[-1] + int32_t{a[2]} * v[-2] +
                        int32_t{a[3]} * v[-3] + int32_t{a[4]} * v[-4] + int32_t{a[5]} * v[-5] +
                        int32_t{a[6]} * v[-6] + int32_t{a[7]} * v[-7] + int32_t{a[8]} * v[-8] +
                        int32_t{a[9]} * v[-9] + int32_t{a[10]} * v[-10];
            y[i] = shift3_round(2 * s, overflow);
        }
        return;
    }
    for (int i = 0; i < length; i++) {
        int32_t s = l_mult(x[i], a[0]);
        for (int j = 1; j <= g729_order; j++) {
            s = l_mac(s, a[j], x[i - j]);
        }
        y[i] = shift3_round(s, overflow);
    }
}

bool g729_synthesis_filter(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory,
                           bool update) {
    int16_t work[g729_order + 80];
    std::memcpy(work, memory, g729_order * sizeof(int16_t));
    int16_t* out = work + g729_order;
    bool overflow = false;
    // Every value the sums read is at most `largest`, so while
    // |a0 x| + sum|a_j| largest stays within half the 32-bit range the
    // plain sum is the reference's saturating one.
    int64_t coefficients = magnitude_sum(a + 1, g729_order);
    int32_t a0 = a[0] < 0 ? -int32_t{a[0]} : a[0];
    int32_t largest = max_magnitude(work, g729_order);
    // What |a0 x| may add, kept up to date as `largest` grows.
    int64_t room = max32 / 2 - coefficients * largest;
    int32_t newest = work[g729_order - 1];
    for (int i = 0; i < length; i++) {
        int32_t xi = x[i] < 0 ? -int32_t{x[i]} : x[i];
        int32_t s;
        if (a0 * xi <= room) {
            const int16_t* v = out + i;
            // The newest output enters last, from a register, so the sum
            // over the older ones does not wait for it.
            int32_t older = (int32_t{a[2]} * v[-2] + int32_t{a[3]} * v[-3]) + (int32_t{a[4]} * v[-4] + int32_t{a[5]} * v[-5]) +
                            (int32_t{a[6]} * v[-6] + int32_t{a[7]} * v[-7]) + (int32_t{a[8]} * v[-8] + int32_t{a[9]} * v[-9]) +
                            int32_t{a[10]} * v[-10];
            s = 2 * (int32_t{x[i]} * a[0] - older - a[1] * newest);
        } else {
            // The reference's step-by-step sum, saturating where it does.
            int64_t t = l_mult(x[i], a[0]);
            for (int j = 1; j <= g729_order; j++) {
                t -= l_mult(a[j], out[i - j]);
                if (t > max32 || t < min32) {
                    overflow = true;
                    t = sat32(t);
                }
            }
            s = static_cast<int32_t>(t);
        }
        int16_t o = shift3_round(s, overflow);
        out[i] = o;
        newest = o;
        int32_t m = o < 0 ? -int32_t{o} : o;
        if (m > largest) {
            largest = m;
            room = max32 / 2 - coefficients * largest;
        }
    }
    std::memcpy(y, out, static_cast<size_t>(length) * sizeof(int16_t));
    if (update) {
        std::memcpy(memory, y + length - g729_order, g729_order * sizeof(int16_t));
    }
    return overflow;
}

void g729_synthesis_filter_saturating(g729_state& state, const int16_t* a, const int16_t* x, int16_t* y,
                                      int length, int16_t* memory, bool update) {
    if (g729_synthesis_filter(a, x, y, length, memory, update)) {
        state.overflow = 1;
    }
}

void g729_weight_lpc(const int16_t* a, int16_t factor, int order, int16_t* out) {
    out[0] = a[0];
    int16_t f = factor;
    for (int i = 1; i < order; i++) {
        out[i] = round16(l_mult(a[i], f));
        f = round16(l_mult(f, factor));
    }
    out[order] = round16(l_mult(a[order], f));
}

// Coefficients of one LSP polynomial (Q24) from every second LSP.
static void lsp_polynomial(const int16_t* lsp, int32_t* f) {
    f[0] = l_mult(4096, 2048);
    f[1] = l_msu(0, lsp[0], 512);
    for (int i = 2; i <= 5; i++) {
        int16_t q = lsp[2 * (i - 1)];
        f[i] = f[i - 2];
        for (int j = i; j > 1; j--) {
            int16_t hi, lo;
            l_extract(f[j - 1], hi, lo);
            int32_t t = l_shl(mpy_32_16(hi, lo, q), 1);
            f[j] = l_sub(l_add(f[j], f[j - 2]), t);
        }
        f[1] = l_msu(f[1], q, 512);
    }
}

void g729_lsp_to_lpc(const int16_t* lsp, int16_t* a) {
    int32_t f1[6], f2[6];
    lsp_polynomial(lsp, f1);
    lsp_polynomial(lsp + 1, f2);
    for (int i = 5; i > 0; i--) {
        f1[i] = l_add(f1[i], f1[i - 1]);
        f2[i] = l_sub(f2[i], f2[i - 1]);
    }
    a[0] = 4096;
    for (int i = 1, j = 10; i <= 5; i++, j--) {
        a[i] = extract_l(l_shr_r(l_add(f1[i], f2[i]), 13));
        a[j] = extract_l(l_shr_r(l_sub(f1[i], f2[i]), 13));
    }
}

void g729_interpolate_lpc(const int16_t* prev_lsp, const int16_t* lsp, int16_t* a) {
    int16_t mid[g729_order];
    for (int i = 0; i < g729_order; i++) {
        mid[i] = add(shr(lsp[i], 1), shr(prev_lsp[i], 1));
    }
    g729_lsp_to_lpc(mid, a);
    g729_lsp_to_lpc(lsp, a + g729_order + 1);
}

void g729_lsf_to_lsp(const int16_t* lsf, int16_t* lsp, int count) {
    for (int i = 0; i < count; i++) {
        int16_t freq = mult(lsf[i], 20861);
        int ind = freq >> 8;
        int16_t offset = static_cast<int16_t>(freq & 0xff);
        if (ind > 63) {
            ind = 63;
        }
        int32_t t = l_mult(g729_cos_slope[ind], offset);
        lsp[i] = add(g729_cos_table[ind], extract_l(t >> 13));
    }
}

void g729_lsp_to_lsf(const int16_t* lsp, int16_t* lsf, int count) {
    int ind = 63;
    for (int i = count - 1; i >= 0; i--) {
        while (g729_cos_table[ind] < lsp[i]) {
            ind--;
            if (ind <= 0) {
                break;
            }
        }
        int16_t offset = sub(lsp[i], g729_cos_table[ind]);
        int32_t t = l_mult(g729_acos_slope[ind], offset);
        int16_t freq = add(static_cast<int16_t>(ind << 9), extract_l(l_shr(t, 12)));
        lsf[i] = mult(freq, 25736);
    }
}

void g729_adaptive_codebook(int16_t* excitation, int lag, int fraction, int length) {
    const int16_t* x0 = excitation - lag;
    int frac = -fraction;
    if (frac < 0) {
        frac += 3;
        x0--;
    }
    const int16_t* c1 = g729_interpolation_filter + frac;
    const int16_t* c2 = g729_interpolation_filter + (3 - frac);
    // The 20 taps in the order of the samples they weigh, from x0[j - 9].
    int16_t taps[20];
    for (int i = 0; i < 10; i++) {
        taps[9 - i] = c1[3 * i];
        taps[10 + i] = c2[3 * i];
    }
    int64_t tap_sum = magnitude_sum(taps, 20);
    // The past excitation read (lags are at least 19, so the reads of this
    // subframe's own samples come after they are written); `largest` bounds
    // every value read.
    const int16_t* first = x0 - 9;
    int32_t largest = max_magnitude(first, static_cast<int>(excitation - first));
    for (int j = 0; j < length; j++) {
        const int16_t* x1 = x0 + j;
        int32_t sum;
        if (2 * tap_sum * largest <= max32) {
            sum = 2 * dot(taps, x1 - 9, 20);
        } else {
            const int16_t* x2 = x1 + 1;
            sum = 0;
            for (int i = 0, k = 0; i < 10; i++, k += 3) {
                sum = l_mac(sum, x1[-i], c1[k]);
                sum = l_mac(sum, x2[i], c2[k]);
            }
        }
        int16_t v = round16(sum);
        excitation[j] = v;
        int32_t m = v < 0 ? -int32_t{v} : v;
        largest = m > largest ? m : largest;
    }
}

void g729_gain_predict(const int16_t* history, const int16_t* code, int length, int16_t& gain,
                       int16_t& exponent) {
    int32_t t = energy_sum(0, code, length);
    int16_t exp, frac;
    g729_log2(t, exp, frac);
    t = mpy_32_16(exp, frac, -24660);
    t = l_mac(t, 32588, 32);
    t = l_shl(t, 10);
    for (int i = 0; i < 4; i++) {
        t = l_mac(t, g729_energy_prediction[i], history[i]);
    }
    int16_t g = extract_h(t);
    t = l_mult(g, 5439) >> 8;
    l_extract(t, exp, frac);
    gain = extract_l(g729_pow2(14, frac));
    exponent = sub(14, exp);
}

void g729_gain_update(int16_t* history, int32_t gain_sum) {
    for (int i = 3; i > 0; i--) {
        history[i] = history[i - 1];
    }
    int16_t exp, frac;
    g729_log2(gain_sum, exp, frac);
    int32_t acc = l_comp(sub(exp, 13), frac);
    int16_t t = extract_h(l_shl(acc, 13));
    history[0] = mult(t, 24660);
}

void g729_gain_update_erasure(int16_t* history) {
    int32_t sum = 0;
    for (int i = 0; i < 4; i++) {
        sum += history[i];
    }
    int16_t mean = sub(extract_l(sum >> 2), 4096);
    if (mean < -14336) {
        mean = -14336;
    }
    for (int i = 3; i > 0; i--) {
        history[i] = history[i - 1];
    }
    history[0] = mean;
}

int16_t g729_random(g729_state& state) {
    state.random_seed = extract_l(int32_t{state.random_seed} * 31821 + 13849);
    return state.random_seed;
}

// High-pass filter with cut-off at 140 Hz and division by 2; memory holds
// y1 high, y1 low, y2 high, y2 low, x1, x2.
void g729_pre_process(g729_state& state, int16_t* samples, int count) {
    // With these coefficients the sum of the five terms is at most
    // 1254133236 in magnitude, so it never saturates: only the shift by 3
    // and the rounding can.
    g729_high_pass m(state.input_filter_memory);
    const int32_t a1 = g729_pre_process_a[1], a2 = g729_pre_process_a[2];
    const int32_t b0 = g729_pre_process_b[0], b1 = g729_pre_process_b[1], b2 = g729_pre_process_b[2];
    for (int i = 0; i < count; i++) {
        int16_t x0 = samples[i];
        int32_t input = 2 * (int32_t{x0} * b0 + int32_t{m.x1} * b1 + int32_t{m.x2} * b2);
        int32_t t = 2 * (int32_t{m.y1_hi} * a1 + ((int32_t{m.y1_lo} * a1) >> 15) + int32_t{m.y2_hi} * a2 +
                         ((int32_t{m.y2_lo} * a2) >> 15)) +
                    input;
        t = sat32(int64_t{t} * 8);
        samples[i] = static_cast<int16_t>(sat32(int64_t{t} + 0x8000) >> 16);
        m.push(t, x0);
    }
    m.store(state.input_filter_memory);
}

int g729_norm_l(int32_t value) {
    if constexpr (g729_standard_form) {
        return norm_l(value);
    } else {
        // Counts the shifts that bring a negative value to -2^30 or below,
        // one less than the reference for -2^k.
        if (value == 0) {
            return 0;
        }
        if (value > 0 || value == min32) {
            return norm_l(value);
        }
        uint32_t magnitude = 0u - static_cast<uint32_t>(value);
        int n = __builtin_clz(magnitude) - 1;
        return (magnitude & (magnitude - 1)) == 0 ? n : norm_l(value);
    }
}
