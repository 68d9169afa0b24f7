// G.722 at 64 kbit/s (six bits for the lower band, two for the higher band).
// All arithmetic is 16-bit and saturating, so loud input clips instead of
// wrapping round to the other sign.
#include "media/g722.h"

namespace {

// Quadrature mirror filter coefficients; the 24 taps are these mirrored.
const int qmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

// Lower band: decision levels of the 6-bit quantiser (indices 1 to 29), the
// codes for negative and positive differences by level, the inverse
// quantiser outputs for 6-bit and 4-bit codes, the log scale-factor
// multipliers and their map from the 4-bit code.
const int q6[31] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                    473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                    1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0};
const int iln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                     18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
const int ilp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                     46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
const int qm6[64] = {-136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704,
                     -14984, -13512, -12280, -11192, -10232, -9360,  -8576,  -7856,
                     -7192,  -6576,  -6000,  -5456,  -4944,  -4464,  -4008,  -3576,
                     -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,
                     24808,  21904,  19008,  16704,  14984,  13512,  12280,  11192,
                     10232,  9360,   8576,   7856,   7192,   6576,   6000,   5456,
                     4944,   4464,   4008,   3576,   3168,   2776,   2400,   2032,
                     1688,   1360,   1040,   728,    432,    136,    -432,   -136};
const int qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                     20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int wl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
const int rl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};

// Higher band: 2-bit inverse quantiser outputs, codes by magnitude index for
// negative and positive differences, multipliers and their map.
const int qm2[4] = {-7408, -1616, 7408, 1616};
const int ihn[3] = {0, 1, 0};
const int ihp[3] = {0, 3, 2};
const int wh[3] = {0, -214, 798};
const int rh2[4] = {2, 1, 2, 1};

// Antilog of the fractional part of the log scale factor.
const int ilb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383, 2435, 2489, 2543,
                     2599, 2656, 2714, 2774, 2834, 2896, 2960, 3025, 3091, 3158, 3228,
                     3298, 3371, 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

int saturate(int v) {
    return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

int limit(int v, int low, int high) {
    return v > high ? high : v < low ? low : v;
}

bool same_sign(int a, int b) {
    return (a >> 15) == (b >> 15);
}

// Quantiser step from the log scale factor; base is 8 for the lower band and
// 10 for the higher.
int scale_factor(int nb, int base) {
    int mantissa = ilb[(nb >> 6) & 31];
    int shift = base - (nb >> 11);
    return (shift < 0 ? mantissa << -shift : mantissa >> shift) << 2;
}

int adapt_log_scale(int nb, int multiplier, int maximum) {
    return limit(saturate(((nb * 127) >> 7) + multiplier), 0, maximum);
}

// Takes the band's new quantised difference, adapts the predictor and
// returns its prediction of the next sample.
int update_predictor(g722_band_predictor& p, int dx) {
    int r = saturate(p.s + dx);
    int partial = saturate(p.sz + dx);

    int wd1 = saturate(p.a1 * 4);
    int wd2 = saturate(same_sign(partial, p.p1) ? -wd1 : wd1);
    int wd3 = (wd2 >> 7) + (same_sign(partial, p.p2) ? 128 : -128);
    int a2 = limit(saturate(wd3 + ((p.a2 * 127) >> 7)), -12288, 12288);

    int a1 = saturate((same_sign(partial, p.p1) ? 192 : -192) + ((p.a1 * 255) >> 8));
    a1 = limit(a1, a2 - 15360, 15360 - a2);

    int step = dx == 0 ? 0 : 128;
    for (int i = 0; i < 6; i++)
        p.b[i] = saturate((same_sign(dx, p.d[i]) ? step : -step) + ((p.b[i] * 255) >> 8));
    for (int i = 5; i > 0; i--) p.d[i] = p.d[i - 1];
    p.d[0] = dx;
    p.a1 = a1;
    p.a2 = a2;
    p.r2 = p.r1;
    p.r1 = r;
    p.p2 = p.p1;
    p.p1 = partial;

    int pole = saturate(((p.a1 * saturate(2 * p.r1)) >> 15) + ((p.a2 * saturate(2 * p.r2)) >> 15));
    int zero = 0;
    for (int i = 0; i < 6; i++) zero = saturate(zero + ((p.b[i] * saturate(2 * p.d[i])) >> 15));
    p.sz = zero;
    p.s = saturate(pole + zero);
    return p.s;
}

}  // namespace

uint8_t g722_encode_pair(g722_encoder& e, int first, int second) {
    for (int i = 23; i > 1; i--) e.history[i] = e.history[i - 2];
    e.history[1] = first;
    e.history[0] = second;
    int even = 0, odd = 0;
    for (int i = 0; i < 12; i++) {
        even += qmf[i] * e.history[2 * i];
        odd += qmf[11 - i] * e.history[2 * i + 1];
    }
    int xl = saturate((even + odd) >> 14);
    int xh = saturate((even - odd) >> 14);

    int el = saturate(xl - e.sl);
    int wd = el >= 0 ? el : -(el + 1);
    int level = 1;
    while (level < 30 && wd >= (q6[level] * e.detl) >> 12) level++;
    int il = el < 0 ? iln[level] : ilp[level];
    int dlt = (e.detl * qm4[il >> 2]) >> 15;
    e.nbl = adapt_log_scale(e.nbl, wl[rl42[il >> 2]], 18432);
    e.detl = scale_factor(e.nbl, 8);
    e.sl = update_predictor(e.lower, dlt);

    int eh = saturate(xh - e.sh);
    wd = eh >= 0 ? eh : -(eh + 1);
    int magnitude = wd >= (564 * e.deth) >> 12 ? 2 : 1;
    int ih = eh < 0 ? ihn[magnitude] : ihp[magnitude];
    int dh = (e.deth * qm2[ih]) >> 15;
    e.nbh = adapt_log_scale(e.nbh, wh[rh2[ih]], 22528);
    e.deth = scale_factor(e.nbh, 10);
    e.sh = update_predictor(e.higher, dh);

    return uint8_t(il | (ih << 6));
}

void g722_decode_pair(g722_decoder& d, uint8_t byte, int out[2]) {
    int il = byte & 63, ih = byte >> 6;

    int rl = limit(d.sl + ((d.detl * qm6[il]) >> 15), -16384, 16383);
    int dlt = (d.detl * qm4[il >> 2]) >> 15;
    d.nbl = adapt_log_scale(d.nbl, wl[rl42[il >> 2]], 18432);
    d.detl = scale_factor(d.nbl, 8);
    d.sl = update_predictor(d.lower, dlt);

    int dh = (d.deth * qm2[ih]) >> 15;
    int rh = limit(d.sh + dh, -16384, 16383);
    d.nbh = adapt_log_scale(d.nbh, wh[rh2[ih]], 22528);
    d.deth = scale_factor(d.nbh, 10);
    d.sh = update_predictor(d.higher, dh);

    for (int i = 11; i > 0; i--) {
        d.difference_line[i] = d.difference_line[i - 1];
        d.sum_line[i] = d.sum_line[i - 1];
    }
    d.difference_line[0] = rl - rh;
    d.sum_line[0] = rl + rh;
    int x1 = 0, x2 = 0;
    for (int i = 0; i < 12; i++) {
        x1 += qmf[i] * d.difference_line[i];
        x2 += qmf[11 - i] * d.sum_line[i];
    }
    out[0] = saturate(x1 >> 11);
    out[1] = saturate(x2 >> 11);
}

void g722_init(g722_codec& codec) {
    codec.decoder = g722_decoder();
    codec.encoder = g722_encoder();
    codec.last_input = 0;
}

// Each 8 kHz sample, cut to 14 bits, becomes two 16 kHz samples: the mean of
// it and the one before, then itself. Both enter the filter back in the
// 16-bit scale, which is the one other G.722 endpoints code: a tone sent from
// here arrives there at the level it had here.
void g722_encode(g722_codec& codec, int count, const int16_t* samples, uint8_t* bytes) {
    for (int i = 0; i < count; i++) {
        int x = samples[i] / 4;
        int first = (x + codec.last_input) / 2;
        codec.last_input = int16_t(x);
        bytes[i] = g722_encode_pair(codec.encoder, 4 * first, 4 * x);
    }
}

// The two 16 kHz outputs of each byte are averaged into one 8 kHz sample, in
// the same 16-bit scale.
void g722_decode(g722_codec& codec, int count, int16_t* samples, const uint8_t* bytes) {
    for (int i = 0; i < count; i++) {
        int out[2];
        g722_decode_pair(codec.decoder, bytes[i], out);
        samples[i] = int16_t((out[0] + out[1]) / 2);
    }
}
