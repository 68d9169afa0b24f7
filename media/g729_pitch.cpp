// G.729 Annex A pitch analysis: open-loop lag on the weighted speech,
// closed-loop lag with 1/3 fraction per subframe, lag coding and pitch gain.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"

using namespace g729op;

// The scaled weighted speech of the open-loop search (samples -143 to 79)
// split by parity, so that the correlations over every second sample read
// contiguous runs: sample n is by_parity[n & 1][(n + 144 - (n & 1)) / 2].
struct open_loop_signal {
    int16_t by_parity[2][112] = {};
    bool plain = false;

    explicit open_loop_signal(const int16_t* s) {
        for (int n = -g729_pitch_max; n < 80; n++) {
            int p = n & 1;
            by_parity[p][(n + 144 - p) / 2] = s[n];
        }
        // Cauchy-Schwarz: no partial correlation of the frame's even
        // samples with a run of either parity exceeds the root of the
        // product of their energies; when that fits, the plain sums are the
        // reference's saturating ones.
        int64_t frame = 0, even = 0, odd = 0;
        for (int i = 0; i < 40; i++) {
            frame += int32_t{by_parity[0][72 + i]} * by_parity[0][72 + i];
        }
        for (int m = 0; m < 112; m++) {
            even += int32_t{by_parity[0][m]} * by_parity[0][m];
            odd += int32_t{by_parity[1][m]} * by_parity[1][m];
        }
        int64_t other = even > odd ? even : odd;
        plain = frame <= max32 && other <= max32 && frame * other <= int64_t{max32} * max32 / 4;
    }
    // The 40 samples n = 2i - lag.
    const int16_t* delayed(int lag) const {
        int p = lag & 1;
        return by_parity[p] + (144 - lag - p) / 2;
    }
    // Correlation of the frame's even samples with those `lag` earlier.
    int32_t correlation(int lag) const {
        const int16_t* frame = by_parity[0] + 72;
        return plain ? 2 * dot(frame, delayed(lag), 40) : mac_sum(0, frame, delayed(lag), 40);
    }
    // The lag from `from` to `to` (by `step`) of the largest correlation,
    // the first of equals; `max` takes that correlation.
    int best_lag(int from, int to, int step, int32_t& max) const {
        max = min32;
        int best = from;
        for (int i = from; i <= to; i += step) {
            int32_t c = correlation(i);
            if (l_sub(c, max) > 0) {
                max = c;
                best = i;
            }
        }
        return best;
    }
    // max / sqrt(energy of the samples `lag` earlier), on 16 bits.
    int16_t normalised_maximum(int lag, int32_t max) const {
        int32_t energy = energy_sum(1, delayed(lag), 40);
        int32_t inverse = g729_inv_sqrt(energy);
        int16_t max_h, max_l, e_h, e_l;
        l_extract(max, max_h, max_l);
        l_extract(inverse, e_h, e_l);
        return extract_l(mpy_32(max_h, max_l, e_h, e_l));
    }
};

int g729_pitch_open_loop(const int16_t* weighted, int max_lag, int length) {
    int16_t scaled_buffer[80 + g729_pitch_max];
    int16_t* s = scaled_buffer + max_lag;
    int64_t sum = 0;
    bool overflow = false;
    for (int i = -max_lag; i < length; i += 2) {
        sum += 2 * int32_t{weighted[i]} * weighted[i];
        if (sum > max32) {
            overflow = true;
            break;
        }
    }
    if (overflow) {
        for (int i = -max_lag; i < length; i++) {
            s[i] = static_cast<int16_t>(weighted[i] >> 3);
        }
    } else if (sum < 1048576) {
        for (int i = -max_lag; i < length; i++) {
            s[i] = shl(weighted[i], 3);
        }
    } else {
        std::memcpy(s - max_lag, weighted - max_lag, static_cast<size_t>(max_lag + length) * sizeof(int16_t));
    }

    const open_loop_signal signal(s);
    int32_t max;
    int t1 = signal.best_lag(20, 39, 1, max);
    int16_t max1 = signal.normalised_maximum(t1, max);
    int t2 = signal.best_lag(40, 79, 1, max);
    int16_t max2 = signal.normalised_maximum(t2, max);
    int t3 = signal.best_lag(80, 142, 2, max);
    int centre = t3;
    int32_t c = signal.correlation(centre + 1);
    if (l_sub(c, max) > 0) {
        max = c;
        t3 = centre + 1;
    }
    c = signal.correlation(centre - 1);
    if (l_sub(c, max) > 0) {
        max = c;
        t3 = centre - 1;
    }
    int16_t max3 = signal.normalised_maximum(t3, max);

    int i = 2 * t2 - t3;
    if (i < 5 && i > -5) {
        max2 = add(max2, shr(max3, 2));
    }
    i += t2;
    if (i < 7 && i > -7) {
        max2 = add(max2, shr(max3, 2));
    }
    i = 2 * t1 - t2;
    if (i < 5 && i > -5) {
        max1 = add(max1, mult(max2, 6554));
    }
    i += t1;
    if (i < 7 && i > -7) {
        max1 = add(max1, mult(max2, 6554));
    }
    if (max1 < max2) {
        max1 = max2;
        t1 = t2;
    }
    if (max1 < max3) {
        t1 = t3;
    }
    return t1;
}

void g729_target_correlation(const int16_t* h, const int16_t* x, int16_t* d) {
    int32_t y[g729_subframe];
    int32_t max = 0;
    // Every correlation is a partial sum of the same products' kind: when
    // the energies of x and h bound them all within 32 bits, the plain sums
    // are the reference's.
    int64_t ex = 0, eh = 0;
    for (int i = 0; i < g729_subframe; i++) {
        ex += int32_t{x[i]} * x[i];
        eh += int32_t{h[i]} * h[i];
    }
    bool plain = ex <= max32 && eh <= max32 && ex * eh <= int64_t{max32} * max32 / 4;
    for (int n = 0; n < g729_subframe; n++) {
        int32_t s = plain ? 2 * dot(x + n, h, g729_subframe - n) : mac_sum(0, x + n, h, g729_subframe - n);
        y[n] = s;
        int32_t m = l_abs(s);
        if (l_sub(m, max) > 0) {
            max = m;
        }
    }
    int k = norm_l(max);
    if (k > 16) {
        k = 16;
    }
    k = 18 - k;
    for (int n = 0; n < g729_subframe; n++) {
        d[n] = extract_l(l_shr(y[n], k));
    }
}

static int32_t dot_product(const int16_t* x, const int16_t* y, int length, int32_t s = 0) {
    return mac_sum(s, x, y, length);
}

int g729_pitch_closed_loop(int16_t* excitation, const int16_t* x, const int16_t* h, int length, int min_lag,
                           int max_lag, int subframe, int& fraction) {
    int16_t d[g729_subframe];
    g729_target_correlation(h, x, d);
    int32_t max = min32;
    int lag = min_lag;
    for (int t = min_lag; t <= max_lag; t++) {
        int32_t c = dot_product(d, excitation - t, length);
        if (l_sub(c, max) > 0) {
            max = c;
            lag = t;
        }
    }
    g729_adaptive_codebook(excitation, lag, 0, length);
    max = dot_product(d, excitation, length);
    fraction = 0;
    if (subframe == 0 && lag > 84) {
        return lag;
    }
    int16_t saved[g729_subframe];
    std::memcpy(saved, excitation, static_cast<size_t>(length) * sizeof(int16_t));
    g729_adaptive_codebook(excitation, lag, -1, length);
    int32_t c = dot_product(d, excitation, length);
    if (l_sub(c, max) > 0) {
        max = c;
        fraction = -1;
        std::memcpy(saved, excitation, static_cast<size_t>(length) * sizeof(int16_t));
    }
    g729_adaptive_codebook(excitation, lag, 1, length);
    c = dot_product(d, excitation, length);
    if (l_sub(c, max) > 0) {
        fraction = 1;
    } else {
        std::memcpy(excitation, saved, static_cast<size_t>(length) * sizeof(int16_t));
    }
    return lag;
}

int16_t g729_encode_pitch_lag(int lag, int fraction, int& min_lag, int& max_lag, int pitch_min, int pitch_max,
                              int subframe) {
    if (subframe != 0) {
        return static_cast<int16_t>(3 * (lag - min_lag) + 2 + fraction);
    }
    int index = lag <= 85 ? 3 * lag - 58 + fraction : lag + 112;
    min_lag = lag - 5;
    if (min_lag < pitch_min) {
        min_lag = pitch_min;
    }
    max_lag = min_lag + 9;
    if (max_lag > pitch_max) {
        max_lag = pitch_max;
        min_lag = max_lag - 9;
    }
    return static_cast<int16_t>(index);
}

int16_t g729_pitch_parity(int16_t index) {
    int sum = 1;
    for (int i = 2; i <= 7; i++) {
        sum += (index >> i) & 1;
    }
    return static_cast<int16_t>(sum & 1);
}

// Sum of doubled products; `overflow` tells whether a partial sum left the
// 32-bit range (where the reference saturates).
static int32_t checked_sum(int32_t start, const int16_t* x, const int16_t* y, int length, bool& overflow) {
    int64_t s = start;
    overflow = false;
    for (int i = 0; i < length; i++) {
        int64_t p = int64_t{2} * x[i] * y[i];
        s += p;
        if (s > max32 || s < min32 || p > max32) {
            overflow = true;
            return 0;
        }
    }
    return static_cast<int32_t>(s);
}

int16_t g729_pitch_gain(const int16_t* x, const int16_t* y1, int16_t* correlations, int length) {
    int16_t scaled[g729_subframe];
    for (int i = 0; i < length; i++) {
        scaled[i] = static_cast<int16_t>(y1[i] >> 2);
    }
    bool overflow;
    int32_t s = checked_sum(1, y1, y1, length, overflow);
    int exp_yy;
    int16_t yy;
    if (!overflow) {
        exp_yy = norm_l(s);
        yy = round16(l_shl(s, exp_yy));
    } else {
        s = dot_product(scaled, scaled, length, 1);
        exp_yy = norm_l(s);
        yy = round16(l_shl(s, exp_yy));
        exp_yy -= 4;
    }
    s = checked_sum(0, x, y1, length, overflow);
    int exp_xy;
    int16_t xy;
    if (!overflow) {
        exp_xy = g729_norm_l(s);
        xy = round16(l_shl(s, exp_xy));
    } else {
        s = dot_product(x, scaled, length);
        exp_xy = g729_norm_l(s);
        xy = round16(l_shl(s, exp_xy));
        exp_xy -= 2;
    }
    correlations[0] = yy;
    correlations[1] = static_cast<int16_t>(15 - exp_yy);
    correlations[2] = xy;
    correlations[3] = static_cast<int16_t>(15 - exp_xy);
    if (xy <= 0) {
        correlations[3] = -15;
        return 0;
    }
    xy = shr(xy, 1);
    int16_t gain = div_s(xy, yy);
    gain = shr(gain, exp_xy - exp_yy);
    if (gain > 19661) {
        gain = 19661;
    }
    return gain;
}
