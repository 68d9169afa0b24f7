// G.729 linear prediction analysis: windowed autocorrelation, lag window,
// Levinson-Durbin recursion and the LPC to LSP root search.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

static constexpr int window_length = 240;

void g729_autocorrelation(const int16_t* x, int16_t* r_high, int16_t* r_low) {
    int16_t y[window_length];
    for (int i = 0; i < window_length; i++) {
        y[i] = mult_r(x[i], g729_lpc_window[i]);
    }
    int64_t sum;
    for (;;) {
        sum = 1;
        bool overflow = false;
        for (int i = 0; i < window_length; i++) {
            sum += 2 * int32_t{y[i]} * y[i];
            if (sum > max32) {
                overflow = true;
                break;
            }
        }
        if (!overflow) {
            break;
        }
        for (auto& v : y) {
            if constexpr (g729_standard_form) {
                v = static_cast<int16_t>(v >> 2);
            } else {
                v = static_cast<int16_t>(v / 4);
            }
        }
    }
    int norm = norm_l(static_cast<int32_t>(sum));
    l_extract(static_cast<int32_t>(sum) << norm, r_high[0], r_low[0]);
    // With the doubled energy within 32 bits no partial correlation can
    // leave them (each is at most the energy), so the plain sums are exact.
    for (int k = 1; k <= g729_order; k++) {
        int32_t s = 2 * dot(y, y + k, window_length - k);
        l_extract(l_shl(s, norm), r_high[k], r_low[k]);
    }
}

void g729_lag_window(int order, int16_t* r_high, int16_t* r_low) {
    for (int i = 1; i <= order; i++) {
        int32_t x = mpy_32(r_high[i], r_low[i], g729_lag_window_high[i - 1], g729_lag_window_low[i - 1]);
        l_extract(x, r_high[i], r_low[i]);
    }
}

int32_t g729_div32(int32_t numerator, int16_t denominator_high, int16_t denominator_low) {
    int16_t approx = div_s(0x3fff, denominator_high);
    int32_t t = mpy_32_16(denominator_high, denominator_low, approx);
    t = l_sub(max32, t);
    int16_t hi, lo, n_hi, n_lo;
    l_extract(t, hi, lo);
    t = mpy_32_16(hi, lo, approx);
    l_extract(t, hi, lo);
    l_extract(numerator, n_hi, n_lo);
    t = mpy_32(n_hi, n_lo, hi, lo);
    return l_shl(t, 2);
}

void g729_levinson(g729_state& state, const int16_t* r_high, const int16_t* r_low, int16_t* a, int16_t* rc) {
    int16_t ah[g729_order + 1], al[g729_order + 1];
    int16_t anh[g729_order + 1], anl[g729_order + 1];
    int16_t kh, kl, hi, lo, alp_h, alp_l;

    int32_t t1 = l_comp(r_high[1], r_low[1]);
    int32_t t2 = l_abs(t1);
    int32_t t0 = g729_div32(t2, r_high[0], r_low[0]);
    if (t1 > 0) {
        t0 = l_negate(t0);
    }
    l_extract(t0, kh, kl);
    rc[0] = kh;
    l_extract(t0 >> 4, ah[1], al[1]);
    t0 = l_abs(mpy_32(kh, kl, kh, kl));
    t0 = l_sub(max32, t0);
    l_extract(t0, hi, lo);
    t0 = mpy_32(r_high[0], r_low[0], hi, lo);
    int alp_exp = norm_l(t0);
    l_extract(l_shl(t0, alp_exp), alp_h, alp_l);

    for (int i = 2; i <= g729_order; i++) {
        t0 = 0;
        for (int j = 1; j < i; j++) {
            t0 = l_add(t0, mpy_32(r_high[j], r_low[j], ah[i - j], al[i - j]));
        }
        t0 = l_shl(t0, 4);
        t0 = l_add(t0, l_comp(r_high[i], r_low[i]));
        t1 = l_abs(t0);
        t2 = g729_div32(t1, alp_h, alp_l);
        if (t0 > 0) {
            t2 = l_negate(t2);
        }
        t2 = l_shl(t2, alp_exp);
        l_extract(t2, kh, kl);
        rc[i - 1] = kh;
        if (abs_s(kh) > 32750) {
            std::memcpy(a, state.prev_lpc, sizeof state.prev_lpc);
            rc[0] = state.prev_reflection[0];
            rc[1] = state.prev_reflection[1];
            return;
        }
        for (int j = 1; j < i; j++) {
            t0 = mpy_32(kh, kl, ah[i - j], al[i - j]);
            t0 = l_add(t0, l_comp(ah[j], al[j]));
            l_extract(t0, anh[j], anl[j]);
        }
        l_extract(t2 >> 4, anh[i], anl[i]);
        t0 = l_abs(mpy_32(kh, kl, kh, kl));
        t0 = l_sub(max32, t0);
        l_extract(t0, hi, lo);
        t0 = mpy_32(alp_h, alp_l, hi, lo);
        int n = norm_l(t0);
        l_extract(l_shl(t0, n), alp_h, alp_l);
        alp_exp += n;
        for (int j = 1; j <= i; j++) {
            ah[j] = anh[j];
            al[j] = anl[j];
        }
    }
    a[0] = 4096;
    for (int i = 1; i <= g729_order; i++) {
        a[i] = round16(l_shl(l_comp(ah[i], al[i]), 1));
    }
    std::memcpy(state.prev_lpc, a, sizeof state.prev_lpc);
    state.prev_reflection[0] = rc[0];
    state.prev_reflection[1] = rc[1];
}

// The reference's Mpy_32_16(hi, lo, n) over 64 bits: only hi = n = -32768
// makes its first product saturate.
static inline int64_t times_x(int16_t hi, int16_t lo, int16_t n) {
    int64_t p = int64_t{2} * hi * n;
    return sat32((p > max32 ? max32 : p) + 2 * ((int32_t{lo} * n) >> 15));
}

// Chebyshev polynomial of the fifth degree at x, coefficients in Q11 (or Q10
// when `q10`), computed in Q24 (Q23) with the recurrence's values kept as
// 16-bit halves; result in Q14. Each step saturates where the reference's
// operators do: the sums are taken over 64 bits and clamped after each.
static int16_t chebyshev(int16_t x, const int16_t* f, bool q10) {
    int16_t b2_h = q10 ? 128 : 256, b2_l = 0;
    int32_t t = sat32(int64_t{2} * x * (q10 ? 256 : 512) + int64_t{8192} * f[1]);
    int16_t b1_h = static_cast<int16_t>(t >> 16);
    int16_t b1_l = static_cast<int16_t>((t >> 1) - b1_h * 32768);
    for (int i = 2; i < 5; i++) {
        int64_t u = sat32(2 * times_x(b1_h, b1_l, x));
        u = sat32(u + sat32(int64_t{-65536} * b2_h));
        u = sat32(u - 2 * int64_t{b2_l});
        t = sat32(u + int64_t{8192} * f[i]);
        b2_h = b1_h;
        b2_l = b1_l;
        b1_h = static_cast<int16_t>(t >> 16);
        b1_l = static_cast<int16_t>((t >> 1) - b1_h * 32768);
    }
    int64_t u = times_x(b1_h, b1_l, x);
    u = sat32(u + sat32(int64_t{-65536} * b2_h));
    u = sat32(u - 2 * int64_t{b2_l});
    t = sat32(u + int64_t{4096} * f[5]);
    t = l_shl(t, q10 ? 7 : 6);
    int16_t cheb = extract_h(t);
    return cheb == -32768 ? int16_t{-32767} : cheb;
}

void g729_lpc_to_lsp(const int16_t* a, int16_t* lsp, const int16_t* prev_lsp) {
    int16_t f1[6], f2[6];
    bool q10 = false;
    f1[0] = 2048;
    f2[0] = 2048;
    for (int i = 0; i < 5; i++) {
        int32_t sum = (int32_t{a[i + 1]} + a[10 - i]) >> 1;
        int32_t diff = (int32_t{a[i + 1]} - a[10 - i]) >> 1;
        int32_t v1 = sum - f1[i];
        int32_t v2 = diff + f2[i];
        if (v1 > 32767 || v1 < -32768 || v2 > 32767 || v2 < -32768) {
            q10 = true;
        }
        f1[i + 1] = sat16(v1);
        f2[i + 1] = sat16(v2);
    }
    if (g729_standard_form && q10) {
        f1[0] = 1024;
        f2[0] = 1024;
        for (int i = 0; i < 5; i++) {
            int16_t x = extract_h(l_mac(l_mult(a[i + 1], 8192), a[10 - i], 8192));
            f1[i + 1] = sub(x, f1[i]);
            x = extract_h(l_msu(l_mult(a[i + 1], 8192), a[10 - i], 8192));
            f2[i + 1] = add(x, f2[i]);
        }
    } else {
        q10 = false;
    }

    int found = 0;
    const int16_t* coef = f1;
    int16_t xlow = g729_lsp_grid[0];
    int16_t ylow = chebyshev(xlow, coef, q10);
    for (int j = 1; found < g729_order && j <= 50; j++) {
        int16_t xhigh = xlow;
        int16_t yhigh = ylow;
        xlow = g729_lsp_grid[j];
        ylow = chebyshev(xlow, coef, q10);
        if (l_mult(ylow, yhigh) > 0) {
            continue;
        }
        for (int i = 0; i < 2; i++) {
            int16_t xmid = add(shr(xlow, 1), shr(xhigh, 1));
            int16_t ymid = chebyshev(xmid, coef, q10);
            if (l_mult(ylow, ymid) <= 0) {
                yhigh = ymid;
                xhigh = xmid;
            } else {
                ylow = ymid;
                xlow = xmid;
            }
        }
        int16_t x = sub(xhigh, xlow);
        int16_t y = sub(yhigh, ylow);
        int16_t xint;
        if (y == 0) {
            xint = xlow;
        } else {
            int16_t sign = y;
            y = abs_s(y);
            int e = norm_s(y);
            y = shl(y, e);
            y = div_s(16383, y);
            int32_t t = l_shr(l_mult(x, y), 20 - e);
            y = extract_l(t);
            if (sign < 0) {
                y = negate(y);
            }
            t = l_shr(l_mult(ylow, y), 11);
            xint = sub(xlow, extract_l(t));
        }
        lsp[found++] = xint;
        xlow = xint;
        coef = coef == f1 ? f2 : f1;
        ylow = chebyshev(xlow, coef, q10);
    }
    if (found < g729_order) {
        std::memcpy(lsp, prev_lsp, g729_order * sizeof(int16_t));
    }
}
