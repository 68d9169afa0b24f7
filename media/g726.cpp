// G.726 ADPCM, block by block after the standard's fixed-point description,
// uniform PCM only. Two sums saturate where the standard wraps them round 16
// bits, so that loud input clips rather than clicks: the signal estimate
// (a full-scale input otherwise throws the prediction to the other sign)
// and the decoded sample. Below full scale both agree with the standard bit
// for bit; the predictor's other sums wrap as the standard has them.
#include "media/g726.h"

namespace {

// Per rate, indexed by the magnitude of a code: the quantiser's decision
// levels (log domain, 7 fractional bits), the inverse quantiser output DQLN,
// the scale-factor multiplier W (times 32) and the speed-control value F.
struct g726_tables {
    const int* levels;
    int level_count;
    const int* dqln;
    const int* w;
    const int* f;
};

const int levels_16[1] = {261};
const int dqln_16[2] = {116, 365};
const int w_16[2] = {-704, 14048};
const int f_16[2] = {0, 7};

const int levels_24[3] = {8, 218, 331};
const int dqln_24[4] = {-2048, 135, 273, 373};
const int w_24[4] = {-128, 960, 4384, 18624};
const int f_24[4] = {0, 1, 2, 7};

const int levels_32[7] = {-124, 80, 178, 246, 300, 349, 400};
const int dqln_32[8] = {-2048, 4, 135, 213, 273, 323, 373, 425};
const int w_32[8] = {-384, 576, 1312, 2048, 3584, 6336, 11360, 35904};
const int f_32[8] = {0, 0, 0, 1, 1, 1, 3, 7};

const int levels_40[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
const int dqln_40[16] = {-2048, -66, 28, 104, 169, 224, 274, 318,
                         358,   395, 429, 459, 488, 514, 539, 566};
const int w_40[16] = {448,  448,  768,  1248,  1280,  1312,  1856,  3200,
                      4512, 5728, 7008, 8960, 11456, 14080, 16928, 22272};
const int f_40[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6};

const g726_tables tables[4] = {
    {levels_16, 1, dqln_16, w_16, f_16},
    {levels_24, 3, dqln_24, w_24, f_24},
    {levels_32, 7, dqln_32, w_32, f_32},
    {levels_40, 15, dqln_40, w_40, f_40},
};

int valid_rate(int rate) {
    return rate < 2 ? 2 : rate > 5 ? 5 : rate;
}

const g726_tables& tables_for(int rate) {
    return tables[valid_rate(rate) - 2];
}

// The standard's 16-bit two's complement sums.
int wrap(int v) {
    return int16_t(uint16_t(unsigned(v) & 0xFFFF));
}

int saturate(int v) {
    return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

int limit(int v, int low, int high) {
    return v > high ? high : v < low ? low : v;
}

// Number of significant bits: 0 for 0, 1 for 1, 2 for 2 and 3, ...
int bit_length(int v) {
    return v > 0 ? 32 - __builtin_clz(unsigned(v)) : 0;
}

// 11-bit floating form of a sign and a 15-bit magnitude.
int to_float(int negative, int magnitude) {
    int exponent = bit_length(magnitude);
    int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    return (negative << 10) + (exponent << 6) + mantissa;
}

// FMULT: a 16-bit predictor coefficient times a value in floating form.
int fmult(int coefficient, int value) {
    int negative = coefficient < 0;
    int quarter = coefficient >> 2;
    int magnitude = (negative ? -quarter : quarter) & 8191;
    int exponent = bit_length(magnitude);
    int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    int product_negative = ((value >> 10) & 1) ^ negative;
    int product_exponent = ((value >> 6) & 15) + exponent;
    int product_mantissa = ((value & 63) * mantissa + 48) >> 4;
    int product = product_exponent > 26
                      ? ((product_mantissa << 7) << (product_exponent - 26)) & 32767
                      : (product_mantissa << 7) >> (26 - product_exponent);
    return product_negative ? -product : product;
}

struct estimate {
    int y, se, sez;
};

estimate estimate_next(const g726_state& s) {
    int al = s.ap >= 256 ? 64 : s.ap >> 2;
    int difference = s.yu - (s.yl >> 6);
    int product = difference >= 0 ? (difference * al) >> 6 : -((-difference * al) >> 6);
    estimate e;
    e.y = (s.yl >> 6) + product;
    int zeros = 0;
    for (int i = 0; i < 6; i++) zeros += fmult(s.b[i], s.dq[i]);
    int all = zeros + fmult(s.a1, s.sr1) + fmult(s.a2, s.sr2);
    e.sez = saturate(zeros) >> 1;
    e.se = saturate(all) >> 1;
    return e;
}

int magnitude_of(int code, int rate) {
    int mask = (1 << rate) - 1;
    return (code >> (rate - 1)) & 1 ? code ^ mask : code;
}

// Codes one sample: returns the code when encoding, else the reconstructed
// signal before its wrap to 16 bits.
int step(g726_state& s, int input, bool encoding) {
    int rate = valid_rate(s.rate);
    const g726_tables& t = tables_for(rate);
    estimate e = estimate_next(s);

    int code = encoding ? g726_quantize(rate, (input >> 2) - e.se, e.y) : input & ((1 << rate) - 1);
    int magnitude = magnitude_of(code, rate);
    int negative = (code >> (rate - 1)) & 1;

    // RECONST, ADDA, ANTILOG: the quantised difference, sign and magnitude.
    int dql = t.dqln[magnitude] + (e.y >> 2);
    int dq_magnitude = dql < 0 ? 0 : ((128 + (dql & 127)) << 7) >> (14 - ((dql >> 7) & 15));

    // TRANS: a transition from a tone.
    int yl_int = s.yl >> 15, yl_frac = (s.yl >> 10) & 31;
    int threshold = yl_int > 9 ? 31 << 10 : (32 + yl_frac) << yl_int;
    threshold = (threshold + (threshold >> 1)) >> 1;
    bool transition = s.td && dq_magnitude > threshold;

    // ADDC, ADDB: signs of the partial reconstruction and the reconstruction.
    int dq = negative ? -dq_magnitude : dq_magnitude;
    int dqsez = wrap(dq + e.sez);
    int pk0 = dqsez < 0;
    bool sigpk = dqsez == 0;
    int reconstructed = dq + e.se;
    int sr = wrap(reconstructed);

    // UPA2, LIMC, UPA1, LIMD: the pole coefficients.
    int pks1 = pk0 ^ s.pk1, pks2 = pk0 ^ s.pk2;
    int fa1 = 4 * limit(s.a1, -8191, 8191);
    int uga2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + (pks1 ? fa1 : -fa1)) >> 7;
    int a2 = limit(s.a2 + uga2 - (s.a2 >> 7), -12288, 12288);
    int uga1 = sigpk ? 0 : pks1 ? -192 : 192;
    int a1 = limit(s.a1 + uga1 - (s.a1 >> 8), a2 - 15360, 15360 - a2);

    // UPB: the zero coefficients, with their leak.
    int leak = rate == 5 ? 9 : 8;
    for (int i = 0; i < 6; i++) {
        int gain = dq_magnitude == 0 ? 0 : (negative ^ ((s.dq[i] >> 10) & 1)) ? -128 : 128;
        s.b[i] = wrap(s.b[i] + gain - (s.b[i] >> leak));
    }

    // TONE, TRIGB.
    int tdp = a2 < -11776;
    if (transition) {
        a1 = a2 = 0;
        for (int& b : s.b) b = 0;
    }
    s.a1 = a1;
    s.a2 = a2;
    s.td = transition ? 0 : tdp;

    for (int i = 5; i > 0; i--) s.dq[i] = s.dq[i - 1];
    s.dq[0] = to_float(negative, dq_magnitude);
    s.sr2 = s.sr1;
    s.sr1 = sr < 0 ? to_float(1, -sr & 32767) : to_float(0, sr);
    s.pk2 = s.pk1;
    s.pk1 = pk0;

    // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA: speed control.
    int f = t.f[magnitude];
    s.dms += ((f << 9) - s.dms) >> 5;
    s.dml += ((f << 11) - s.dml) >> 7;
    int spread = (s.dms << 2) - s.dml;
    if (spread < 0) spread = -spread;
    int ax = e.y >= 1536 && spread < (s.dml >> 3) ? tdp : 1;
    s.ap = transition ? 256 : s.ap + (((ax << 9) - s.ap) >> 4);

    // FUNCTW, FILTD, LIMB, FILTE: the scale factors.
    s.yu = limit(e.y + ((t.w[magnitude] - e.y) >> 5), 544, 5120);
    s.yl += s.yu + ((-s.yl) >> 6);

    return encoding ? code : reconstructed;
}

}  // namespace

int g726_quantize(int rate, int difference, int y) {
    rate = valid_rate(rate);
    const g726_tables& t = tables_for(rate);
    // LOG: the difference's magnitude in the log domain.
    int magnitude = (difference < 0 ? -difference : difference) & 32767;
    int exponent = bit_length(magnitude >> 1);
    int dl = (exponent << 7) + (((magnitude << 7) >> exponent) & 127);
    // SUBTB, QUAN.
    int dln = dl - (y >> 2);
    int index = 0;
    while (index < t.level_count && dln >= t.levels[index]) index++;
    int mask = (1 << rate) - 1;
    if (difference < 0) return mask - index;
    if (index == 0 && rate > 2) return mask;
    return index;
}

void g726_reset(g726_state& state) {
    int rate = state.rate;
    state = g726_state();
    state.rate = rate;
}

void init_g726_state(g726_state& state) {
    state = g726_state();
    state.rate = 4;
}

g726_estimate g726_predict(const g726_state& state) {
    estimate e = estimate_next(state);
    return {e.se, e.sez, e.y};
}

int g726_encode(g726_state& state, int16_t sample) {
    return step(state, sample, true);
}

int16_t g726_decode(g726_state& state, int code) {
    return int16_t(limit(step(state, code, false), -8192, 8191) * 4);
}
