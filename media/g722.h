// G.722 sub-band ADPCM at 64 kbit/s, wrapped to take and give 8 kHz samples:
// one payload byte per 8 kHz sample.
#pragma once

#include <cstdint>

// The adaptive predictor of one band: two poles, six zeros.
struct g722_band_predictor {
    int s = 0;       // predictor output
    int sz = 0;      // zero-section output
    int p1 = 0, p2 = 0;  // last two partially reconstructed signals
    int a1 = 0, a2 = 0;  // pole coefficients
    int r1 = 0, r2 = 0;  // last two reconstructed signals
    int d[6] = {};   // last six quantised differences, newest first
    int b[6] = {};   // zero coefficients
};

struct g722_decoder {
    int detl = 32, deth = 8;  // quantiser steps of the lower and higher band
    int sl = 0, sh = 0;       // predictions of the next sample of each band
    int nbl = 0, nbh = 0;     // log scale factors
    int difference_line[12] = {};  // receive filter history, newest first
    int sum_line[12] = {};
    g722_band_predictor lower, higher;
};

struct g722_encoder {
    int sl = 0, sh = 0;
    int detl = 32, deth = 8;
    int nbl = 0, nbh = 0;
    int history[24] = {};  // transmit filter input at 16 kHz, newest first
    g722_band_predictor lower, higher;
};

struct g722_codec {
    g722_decoder decoder;
    g722_encoder encoder;
    int16_t last_input = 0;  // the previous 8 kHz input already divided by 4
};

void g722_init(g722_codec& codec);
// count 8 kHz samples into count bytes, and back.
void g722_encode(g722_codec& codec, int count, const int16_t* samples, uint8_t* bytes);
void g722_decode(g722_codec& codec, int count, int16_t* samples, const uint8_t* bytes);

// The 16 kHz level, in the 16-bit scale of the standard's test signals: two
// input samples give one byte, one byte gives two output samples.
uint8_t g722_encode_pair(g722_encoder& encoder, int first, int second);
void g722_decode_pair(g722_decoder& decoder, uint8_t byte, int out[2]);
