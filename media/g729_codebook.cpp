// G.729 Annex A fixed codebook: the depth-first search of four signed
// pulses (tracks of positions i mod 5) with pitch sharpening.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"

using namespace g729op;

namespace {

constexpr int L = g729_subframe;

// The correlation between positions of different tracks takes the signs
// of the two pulses' target correlations (`sign` the product of the two, +1
// or -1): unchanged when they agree, negated when not (in the standard's
// form, multiplied by 32767 or -32768 in Q15). Branch-free: the signs are
// as good as random.
inline int16_t signed_entry(int16_t v, int32_t sign) {
    if constexpr (g729_standard_form) {
        return sat16((int32_t{v} * (sign > 0 ? 32767 : -32768)) >> 15);
    } else {
        int32_t w = int32_t{v} * sign;
        return static_cast<int16_t>(w > 32767 ? 32767 : w);
    }
}

// Correlations of the impulse response between every two positions, as the
// reference computes them: running sums along each diagonal, high words;
// entries of two different tracks signed by `negative`.
void correlation_matrix(const int16_t* h_in, const bool* negative, int16_t (*rr)[L]) {
    int32_t sign[L];
    for (int i = 0; i < L; i++) {
        sign[i] = negative[i] ? -1 : 1;
    }
    int16_t h[L];
    int32_t energy = energy_sum(0, h_in, L);
    if (extract_h(energy) > 32000) {
        for (int i = 0; i < L; i++) {
            h[i] = shr(h_in[i], 1);
        }
    } else {
        int k = norm_l(energy) >> 1;
        for (int i = 0; i < L; i++) {
            h[i] = shl(h_in[i], k);
        }
    }
    // When the doubled energy of h fits, no running sum can saturate
    // (each is bounded by that energy).
    int64_t exact = 0;
    for (int i = 0; i < L; i++) {
        exact += 2 * int32_t{h[i]} * h[i];
    }
    bool plain = exact <= max32;
    for (int lag = 0; lag < L; lag++) {
        bool across = lag % 5 != 0;
        if (!across && lag != 0) {
            continue;  // two positions of one track never meet in a sum
        }
        int32_t c = 0;
        for (int k = 0; k + lag < L; k++) {
            c = plain ? c + 2 * int32_t{h[k]} * h[k + lag] : l_mac(c, h[k], h[k + lag]);
            int high = L - 1 - k;  // the later of the two positions
            int low = high - lag;
            int16_t v = extract_h(c);
            if (across) {
                v = signed_entry(v, sign[low] * sign[high]);
            }
            rr[low][high] = v;
            rr[high][low] = v;
        }
    }
}

struct candidate {
    int16_t sq = -1;
    int16_t alp = 1;
    // True when (sq2, alp2) beats this one: sq2 / alp2 > sq / alp. The
    // reference's saturating difference keeps the sign of the exact one (no
    // square is -32768), so the exact products decide.
    bool beaten_by(int16_t sq2, int16_t alp2) const { return int32_t{alp} * sq2 > int32_t{sq} * alp2; }
};

}  // namespace

int16_t g729_fixed_codebook_search(const int16_t* x, int16_t* h, int lag, int16_t sharpening, int16_t* code,
                                   int16_t* y, int16_t& sign_index) {
    int16_t sharp = shl(sharpening, 1);
    for (int i = lag; i < L; i++) {
        h[i] = add(h[i], mult(h[i - lag], sharp));
    }
    int16_t dn[L];
    g729_target_correlation(h, x, dn);
    bool negative[L];
    for (int i = 0; i < L; i++) {
        negative[i] = dn[i] < 0;
        if (negative[i]) {
            dn[i] = negate(dn[i]);
        }
    }
    int16_t rr[L][L];
    correlation_matrix(h, negative, rr);

    int16_t psk = -1, alpk = 1;
    int ip0 = 0, ip1 = 1, ip2 = 2, ip3 = 3;
    for (int track = 3; track < 5; track++) {
        // Two passes: A fixes tracks 2 and `track`, then searches 0 and 1;
        // B fixes `track` and 0, then searches 1 and 2.
        for (int path = 0; path < 2; path++) {
            int first_track = path == 0 ? 2 : track;
            int second_track = path == 0 ? track : 0;
            int outer_track = path == 0 ? 0 : 1;
            int inner_track = path == 0 ? 1 : 2;

            candidate best;
            int16_t ps = 0;
            int ix = 0, iy = 0;
            int prev = -1;
            for (int pass = 0; pass < 2; pass++) {
                int16_t max = -1;
                int i0 = first_track;
                for (int j = first_track; j < L; j += 5) {
                    if (dn[j] > max && j != prev) {
                        max = dn[j];
                        i0 = j;
                    }
                }
                prev = i0;
                // The target correlations are below 8192 in magnitude, so
                // sums of four of them and their squares never saturate; of
                // the energy sums only the last step can (each earlier
                // partial stays below 2^31), so one clamp at the end gives
                // the reference's value.
                int32_t ps1 = dn[i0];
                int64_t alp1 = int64_t{2} * rr[i0][i0] * 8192;
                for (int i1 = second_track; i1 < L; i1 += 5) {
                    int32_t ps2 = ps1 + dn[i1];
                    int32_t alp2 = sat32(alp1 + int64_t{2} * rr[i0][i1] * 16384 + int64_t{2} * rr[i1][i1] * 8192);
                    int16_t sq2 = static_cast<int16_t>((ps2 * ps2) >> 15);
                    int16_t alp16 = round16(alp2);
                    if (best.beaten_by(sq2, alp16)) {
                        best.sq = sq2;
                        best.alp = alp16;
                        ps = static_cast<int16_t>(ps2);
                        ix = i0;
                        iy = i1;
                    }
                }
            }
            int i0 = ix, i1 = iy;
            int32_t ps0 = ps;
            // As above: every partial sum but the last stays below 2^31.
            int64_t alp0 = int64_t{2} * best.alp * 8192;
            int16_t inner_sum[8];
            for (int k = 0, l = inner_track; l < L; k++, l += 5) {
                int32_t s = 2 * (int32_t{rr[i0][l]} * 8192 + int32_t{rr[i1][l]} * 8192 + int32_t{rr[l][l]} * 4096);
                inner_sum[k] = round16(s);
            }
            candidate second;
            for (int i2 = outer_track; i2 < L; i2 += 5) {
                int32_t ps1 = ps0 + dn[i2];
                int64_t a1 = alp0 + int64_t{2} * (int32_t{rr[i0][i2]} * 4096 + int32_t{rr[i1][i2]} * 4096 +
                                                  int32_t{rr[i2][i2]} * 2048);
                for (int k = 0, i3 = inner_track; i3 < L; k++, i3 += 5) {
                    int32_t ps2 = ps1 + dn[i3];
                    int32_t alp2 = sat32(a1 + int64_t{2} * rr[i2][i3] * 4096 + int64_t{2} * inner_sum[k] * 16384);
                    int16_t sq2 = static_cast<int16_t>((ps2 * ps2) >> 15);
                    int16_t alp16 = round16(alp2);
                    if (second.beaten_by(sq2, alp16)) {
                        second.sq = sq2;
                        second.alp = alp16;
                        ix = i2;
                        iy = i3;
                    }
                }
            }
            if (int32_t{alpk} * second.sq > int32_t{psk} * second.alp) {
                psk = second.sq;
                alpk = second.alp;
                if (path == 0) {
                    ip2 = i0;
                    ip3 = i1;
                    ip0 = ix;
                    ip1 = iy;
                } else {
                    ip3 = i0;
                    ip0 = i1;
                    ip1 = ix;
                    ip2 = iy;
                }
            }
        }
    }

    const int pos[4] = {ip0, ip1, ip2, ip3};
    std::memset(code, 0, L * sizeof(int16_t));
    std::memset(y, 0, L * sizeof(int16_t));
    int signs = 0;
    for (int p = 0; p < 4; p++) {
        bool positive = !negative[pos[p]];
        code[pos[p]] = positive ? int16_t{8191} : int16_t{-8192};
        if (positive) {
            signs |= 1 << p;
        }
        for (int i = pos[p], j = 0; i < L; i++, j++) {
            y[i] = positive ? add(y[i], h[j]) : sub(y[i], h[j]);
        }
    }
    sign_index = static_cast<int16_t>(signs);

    int t3 = ip3 / 5;
    int index = ip0 / 5 + 8 * (ip1 / 5) + 64 * (ip2 / 5) + 512 * (2 * t3 + (ip3 - 5 * t3 - 3));

    for (int i = lag; i < L; i++) {
        code[i] = add(code[i], mult(code[i - lag], sharp));
    }
    return static_cast<int16_t>(index);
}
