// G.729 Annex A gain quantisation: the joint 7-bit vector quantisation of
// the adaptive and fixed codebook gains with MA-predicted code gain.
#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

void g729_gain_correlations(const int16_t* x, const int16_t* y1, const int16_t* y2, int16_t* c, int16_t* e) {
    int16_t z[g729_subframe];
    for (int i = 0; i < g729_subframe; i++) {
        z[i] = static_cast<int16_t>(y2[i] >> 3);
    }
    int32_t zz = 1, xz = 1, yz = 1;
    for (int i = 0; i < g729_subframe; i++) {
        zz = l_mac(zz, z[i], z[i]);
        xz = l_mac(xz, x[i], z[i]);
        yz = l_mac(yz, y1[i], z[i]);
    }
    int n = g729_norm_l(zz);
    c[2] = round16(l_shl(zz, n));
    e[2] = static_cast<int16_t>(n + 3);
    n = g729_norm_l(xz);
    c[3] = negate(round16(l_shl(xz, n)));
    e[3] = static_cast<int16_t>(n - 7);
    n = g729_norm_l(yz);
    c[4] = round16(l_shl(yz, n));
    e[4] = static_cast<int16_t>(n - 7);
}

// Start indices of the 4 x 8 candidates around the best gains (Q9, Q2),
// with the predicted code gain in Q4.
static void preselect(const int16_t* best, int16_t g0, int& start1, int& start2) {
    int32_t cfbg = l_mult(g729_gain_preselect_coef[0][0], best[0]);
    int32_t acc = l_add(cfbg, l_shr(g729_gain_preselect_coef32[1][1], 15));
    int16_t acc_h = extract_h(acc);
    int32_t preg = l_mult(acc_h, g0);
    acc = l_shl(int32_t{best[1]}, 7);
    acc = l_sub(acc, preg);
    acc_h = extract_h(l_shl(acc, 2));
    int32_t tmp_x = l_mult(acc_h, -17103);

    acc = l_sub(cfbg, l_shr(g729_gain_preselect_coef32[0][1], 10));
    acc_h = mult(extract_h(acc), g0);
    int32_t tmp = l_mult(acc_h, g729_gain_preselect_coef[1][0]);
    preg = l_mult(g729_gain_preselect_coef[0][0], best[1]);
    acc = l_sub(tmp, l_shr(preg, 3));
    acc_h = extract_h(l_shl(acc, 2));
    int32_t tmp_y = l_mult(acc_h, -17103);

    start1 = 0;
    start2 = 0;
    if (g0 > 0) {
        while (start1 < 4 && l_sub(tmp_y, l_shr(l_mult(g729_gain_threshold1[start1], g0), 3)) > 0) {
            start1++;
        }
        while (start2 < 8 && l_sub(tmp_x, l_shr(l_mult(g729_gain_threshold2[start2], g0), 5)) > 0) {
            start2++;
        }
    } else {
        while (start1 < 4 && l_sub(tmp_y, l_shr(l_mult(g729_gain_threshold1[start1], g0), 3)) < 0) {
            start1++;
        }
        while (start2 < 8 && l_sub(tmp_x, l_shr(l_mult(g729_gain_threshold2[start2], g0), 5)) < 0) {
            start2++;
        }
    }
}

// (a * b with exponent exp_a + exp_b) minus (c * d with its exponent), the
// larger-exponent side shifted to the other, each side halved first when
// `halve`; normalised to a mantissa and exponent.
static int16_t aligned_difference(int32_t left, int exp_left, int32_t right, int exp_right, bool halve,
                                  int& exponent) {
    int32_t t;
    int h = halve ? 1 : 0;
    if (exp_left > exp_right) {
        t = l_sub(l_shr(left, exp_left - exp_right + h), l_shr(right, h));
        exponent = exp_right - h;
    } else {
        t = l_sub(l_shr(left, h), l_shr(right, exp_right - exp_left + h));
        exponent = exp_left - h;
    }
    int n = g729_norm_l(t);
    exponent = exponent + n - 16;
    return extract_h(l_shl(t, n));
}

int16_t g729_quantize_gains(g729_state& state, const int16_t* code, const int16_t* c, const int16_t* e,
                            int length, int16_t& pitch_gain, int16_t& code_gain, int taming) {
    int16_t g0, exp_g;
    g729_gain_predict(state.enc_energy_history, code, length, g0, exp_g);

    int16_t best[2] = {0, 0};
    int exp_denom;
    int16_t denom = aligned_difference(l_mult(c[0], c[2]), e[0] + e[2] - 1, l_mult(c[4], c[4]), 2 * e[4] + 1,
                                       false, exp_denom);
    if (denom > 0) {
        int16_t inv_denom = negate(div_s(16384, denom));
        int exp_inv = 29 - exp_denom;
        int exp_num;
        int16_t num = aligned_difference(l_mult(c[2], c[1]), e[2] + e[1], l_mult(c[3], c[4]), e[3] + e[4] + 1,
                                         true, exp_num);
        best[0] = extract_h(l_shr(l_mult(num, inv_denom), exp_num + exp_inv - 24));
        num = aligned_difference(l_mult(c[0], c[3]), e[0] + e[3], l_mult(c[1], c[4]), e[1] + e[4] + 1, true,
                                 exp_num);
        best[1] = extract_h(l_shr(l_mult(num, inv_denom), exp_num + exp_inv - 17));
    }
    if (taming == 1 && best[0] > 481) {
        best[0] = 481;
    }

    int16_t g0_q4;
    if (exp_g >= 4) {
        g0_q4 = shr(g0, exp_g - 4);
    } else {
        g0_q4 = extract_h(l_shl(int32_t{g0}, 20 - exp_g));
    }
    int start1, start2;
    preselect(best, g0_q4, start1, start2);

    int exp_min[5] = {e[0] + 13, e[1] + 14, e[2] + 2 * exp_g - 21, e[3] + exp_g - 3, e[4] + exp_g - 4};
    int e_min = exp_min[0];
    for (int i = 1; i < 5; i++) {
        if (exp_min[i] < e_min) {
            e_min = exp_min[i];
        }
    }
    int16_t coeff[5], coeff_low[5];
    for (int i = 0; i < 5; i++) {
        l_extract(l_shr(l_deposit_h(c[i]), exp_min[i] - e_min), coeff[i], coeff_low[i]);
    }

    int32_t best_distance = max32;
    int index1 = start1, index2 = start2;
    for (int i = start1; i < start1 + 4; i++) {
        for (int j = start2; j < start2 + 8; j++) {
            int16_t gp = add(g729_gain_codebook1[i][0], g729_gain_codebook2[j][0]);
            if (taming == 1 && gp >= 16383) {
                continue;
            }
            int16_t sum = extract_l((int32_t{g729_gain_codebook1[i][1]} + g729_gain_codebook2[j][1]) >> 1);
            int16_t gc = mult(g0, sum);
            int16_t gp2 = mult(gp, gp);
            int16_t gc2 = mult(gc, gc);
            int16_t gpc = mult(gc, gp);
            int32_t d = mpy_32_16(coeff[0], coeff_low[0], gp2);
            d = l_add(d, mpy_32_16(coeff[1], coeff_low[1], gp));
            d = l_add(d, mpy_32_16(coeff[2], coeff_low[2], gc2));
            d = l_add(d, mpy_32_16(coeff[3], coeff_low[3], gc));
            d = l_add(d, mpy_32_16(coeff[4], coeff_low[4], gpc));
            if (l_sub(d, best_distance) < 0) {
                best_distance = d;
                index1 = i;
                index2 = j;
            }
        }
    }
    pitch_gain = add(g729_gain_codebook1[index1][0], g729_gain_codebook2[index2][0]);
    int32_t gain_sum = int32_t{g729_gain_codebook1[index1][1]} + g729_gain_codebook2[index2][1];
    int32_t acc = l_mult(extract_l(gain_sum >> 1), g0);
    code_gain = extract_h(l_shl(acc, 4 - exp_g));
    g729_gain_update(state.enc_energy_history, gain_sum);
    return static_cast<int16_t>(g729_gain_map1[index1] * 16 + g729_gain_map2[index2]);
}
