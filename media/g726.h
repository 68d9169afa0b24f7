// G.726 ADPCM for uniform PCM at 16, 24, 32 and 40 kbit/s (2 to 5 bits per
// sample); the media path uses 32 kbit/s only.
#pragma once

#include <cstdint>

// DQ1..DQ6 and SR1, SR2 are kept in the standard's 11-bit floating format
// (sign, 4-bit exponent, 6-bit mantissa); 32 stands for zero.
struct g726_state {
    int rate = 4;  // bits per code, 2 to 5
    int a1 = 0, a2 = 0;
    int ap = 0;
    int b[6] = {};
    int dml = 0, dms = 0;
    int dq[6] = {32, 32, 32, 32, 32, 32};
    int pk1 = 0, pk2 = 0;
    int sr1 = 32, sr2 = 32;
    int td = 0;
    int yl = 34816;
    int yu = 544;
};

void g726_reset(g726_state& state);  // every field but the rate
void init_g726_state(g726_state& state);  // reset, 4 bits per sample

// One sample each: the sample is signed 16-bit linear; the code uses the low
// `rate` bits. Decoding gives a multiple of 4.
int g726_encode(g726_state& state, int16_t sample);
int16_t g726_decode(g726_state& state, int code);

// What the coder will use for its next sample: the signal estimate SE and
// its zero-section part SEZ (in 14-bit units), and the quantiser scale
// factor Y. Log-PCM decoders need SE and Y to adjust their output to the
// code (synchronous coding).
struct g726_estimate {
    int se;
    int sez;
    int y;
};
g726_estimate g726_predict(const g726_state& state);
// Quantises a difference from the signal estimate with scale factor y: the
// code that the encoder would send for it.
int g726_quantize(int rate, int difference, int y);
