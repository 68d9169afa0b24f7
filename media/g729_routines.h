// Routines shared by the G.729 encoder and decoder, and the stages of both.
// Each works on the record it is given; vectors are 16-bit Q-format words.
#pragma once

#include <cstdint>

#include "media/g729.h"

// Built with KORVANE_G729_STANDARD=1, the encoder takes the reference's own
// form where this codec departs from it: quartering the window by a right
// shift after an energy overflow, signs of the codebook correlations by Q15
// multiplication, the reference's 32-bit normalisation count for -2^k, and
// the Q10 root search when the LSP polynomials overflow Q11.
#ifndef KORVANE_G729_STANDARD
#define KORVANE_G729_STANDARD 0
#endif
inline constexpr bool g729_standard_form = KORVANE_G729_STANDARD != 0;

inline constexpr int g729_order = 10;
inline constexpr int g729_subframe = 40;
inline constexpr int g729_pitch_min = 20;
inline constexpr int g729_pitch_max = 143;
inline constexpr int g729_sharpening_min = 3277;
inline constexpr int g729_sharpening_max = 13017;

// The memory of the input and output high-pass filters as the record keeps
// it: the last two outputs as 16-bit halves (high, then low = (y >> 1) - high
// * 2^15), then the last two inputs.
struct g729_high_pass {
    int16_t y1_hi, y1_lo, y2_hi, y2_lo, x1, x2;
    explicit g729_high_pass(const int16_t* m)
        : y1_hi(m[0]), y1_lo(m[1]), y2_hi(m[2]), y2_lo(m[3]), x1(m[4]), x2(m[5]) {}
    // Takes the newest output y and input x.
    void push(int32_t y, int16_t x) {
        y2_hi = y1_hi;
        y2_lo = y1_lo;
        y1_hi = static_cast<int16_t>(y >> 16);
        y1_lo = static_cast<int16_t>((y >> 1) - y1_hi * 32768);
        x2 = x1;
        x1 = x;
    }
    void store(int16_t* m) const {
        m[0] = y1_hi;
        m[1] = y1_lo;
        m[2] = y2_hi;
        m[3] = y2_lo;
        m[4] = x1;
        m[5] = x2;
    }
};

// Shared signal processing.
int32_t g729_pow2(int16_t exponent, int16_t fraction);
void g729_log2(int32_t value, int16_t& exponent, int16_t& fraction);
int32_t g729_inv_sqrt(int32_t value);
void g729_residual(const int16_t* a, const int16_t* x, int16_t* y, int length);
// Returns true when a sum or the output saturated.
bool g729_synthesis_filter(const int16_t* a, const int16_t* x, int16_t* y, int length, int16_t* memory,
                           bool update);
void g729_synthesis_filter_saturating(g729_state& state, const int16_t* a, const int16_t* x, int16_t* y,
                                      int length, int16_t* memory, bool update);
void g729_weight_lpc(const int16_t* a, int16_t factor, int order, int16_t* out);
void g729_lsp_to_lpc(const int16_t* lsp, int16_t* a);
void g729_interpolate_lpc(const int16_t* prev_lsp, const int16_t* lsp, int16_t* a);
void g729_lsf_to_lsp(const int16_t* lsf, int16_t* lsp, int count);
void g729_lsp_to_lsf(const int16_t* lsp, int16_t* lsf, int count);
void g729_adaptive_codebook(int16_t* excitation, int lag, int fraction, int length);
void g729_gain_predict(const int16_t* history, const int16_t* code, int length, int16_t& gain,
                       int16_t& exponent);
void g729_gain_update(int16_t* history, int32_t gain_sum);
void g729_gain_update_erasure(int16_t* history);
int16_t g729_random(g729_state& state);
void g729_pre_process(g729_state& state, int16_t* samples, int count);

// The 32-bit normalisation count of the encoder.
int g729_norm_l(int32_t value);

// Initialisation steps.
void g729_init_decoder(g729_state& state);
void g729_reset_lsp_decoder(g729_state& state);
void g729_init_post_filter(g729_state& state);
void g729_init_post_process(g729_state& state);
void g729_init_pre_process(g729_state& state);
void g729_init_encoder(g729_state& state);
void g729_reset_lsp_encoder(g729_state& state);
void g729_init_taming(g729_state& state);

// LSP quantisation and decoding.
void g729_lsp_expand(int16_t* b, int16_t gap, int first, int last);
void g729_lsp_reconstruct(int first, int lower, int upper, int mode, int16_t (*history)[10], int16_t* lsf);
void g729_lsp_target(const int16_t* lsf, int16_t* target, int mode, const int16_t (*history)[10]);
void g729_lsp_shift_history(const int16_t* b, int16_t (*history)[10]);
void g729_lsp_weights(const int16_t* lsf, int16_t* weights);
void g729_quantize_lsp(g729_state& state, const int16_t* lsp, int16_t* lsp_q, int16_t* indices);
void g729_decode_lsp(g729_state& state, const int16_t* indices, int16_t* lsp, int erased);

// Linear prediction analysis.
void g729_autocorrelation(const int16_t* x, int16_t* r_high, int16_t* r_low);
void g729_lag_window(int order, int16_t* r_high, int16_t* r_low);
int32_t g729_div32(int32_t numerator, int16_t denominator_high, int16_t denominator_low);
void g729_levinson(g729_state& state, const int16_t* r_high, const int16_t* r_low, int16_t* a, int16_t* rc);
void g729_lpc_to_lsp(const int16_t* a, int16_t* lsp, const int16_t* prev_lsp);

// Pitch analysis.
int g729_pitch_open_loop(const int16_t* weighted, int max_lag, int length);
void g729_target_correlation(const int16_t* h, const int16_t* x, int16_t* d);
int g729_pitch_closed_loop(int16_t* excitation, const int16_t* x, const int16_t* h, int length, int min_lag,
                           int max_lag, int subframe, int& fraction);
int16_t g729_encode_pitch_lag(int lag, int fraction, int& min_lag, int& max_lag, int pitch_min, int pitch_max,
                              int subframe);
int16_t g729_pitch_gain(const int16_t* x, const int16_t* y1, int16_t* correlations, int length);

// Fixed codebook search; returns the position index.
int16_t g729_fixed_codebook_search(const int16_t* x, int16_t* h, int lag, int16_t sharpening, int16_t* code,
                                   int16_t* y, int16_t& sign_index);

// Gain quantisation.
void g729_gain_correlations(const int16_t* x, const int16_t* y1, const int16_t* y2, int16_t* c, int16_t* e);
int16_t g729_quantize_gains(g729_state& state, const int16_t* code, const int16_t* c, const int16_t* e,
                            int length, int16_t& pitch_gain, int16_t& code_gain, int taming);

// Encoder.
void g729_encode_frame(g729_state& state, int16_t* params);
int g729_taming_test(const g729_state& state, int lag, int fraction);
void g729_taming_update(g729_state& state, int16_t pitch_gain, int lag);

// Decoder.
void g729_decode_pitch_lag(int index, int pitch_min, int pitch_max, int subframe, int& lag, int& fraction);
void g729_decode_fixed_codebook(int sign, int positions, int16_t* code);
void g729_decode_gains(g729_state& state, int index, const int16_t* code, int length, int bad_frame,
                       int16_t& pitch_gain, int16_t& code_gain);
