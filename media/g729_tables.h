// G.729 Annex A read-only tables. Written by tools/make_g729_tables.py; do not edit.
#pragma once

#include <cstdint>

// LPC analysis window (Q15)
extern const int16_t g729_lpc_window[240];
// lag window, high words
extern const int16_t g729_lag_window_high[12];
// lag window, low words
extern const int16_t g729_lag_window_low[12];
// cosine table (Q15)
extern const int16_t g729_cos_table[64];
// slopes of the cosine table
extern const int16_t g729_cos_slope[64];
// arc-cosine slopes
extern const int16_t g729_acos_slope[64];
// first-stage LSP codebook (Q13)
extern const int16_t g729_lsp_codebook1[128][10];
// second-stage LSP codebook (Q13)
extern const int16_t g729_lsp_codebook2[32][10];
// MA predictor coefficients of both modes (Q15)
extern const int16_t g729_ma_predictor[2][4][10];
// 1 minus the sum of the MA coefficients (Q15)
extern const int16_t g729_ma_predictor_sum[2][10];
// inverse of g729_ma_predictor_sum (Q12)
extern const int16_t g729_ma_predictor_sum_inverse[2][10];
// root search grid (Q15)
extern const int16_t g729_lsp_grid[51];
// LSF reset vector (Q13)
extern const int16_t g729_lsf_reset[10];
// 1/3-resolution interpolation filter (Q15)
extern const int16_t g729_interpolation_filter[31];
// fixed-codebook gain energy predictor (Q13)
extern const int16_t g729_energy_prediction[4];
// first-stage gain codebook (Q14, Q13)
extern const int16_t g729_gain_codebook1[8][2];
// second-stage gain codebook (Q14, Q13)
extern const int16_t g729_gain_codebook2[16][2];
// first-stage entry to index
extern const int16_t g729_gain_map1[8];
// second-stage entry to index
extern const int16_t g729_gain_map2[16];
// first-stage index to entry
extern const int16_t g729_gain_index_map1[8];
// second-stage index to entry
extern const int16_t g729_gain_index_map2[16];
// gain preselection coefficients
extern const int16_t g729_gain_preselect_coef[2][2];
// gain preselection coefficients, 32-bit
extern const int32_t g729_gain_preselect_coef32[2][2];
// first-stage preselection thresholds (Q14)
extern const int16_t g729_gain_threshold1[4];
// second-stage preselection thresholds (Q15)
extern const int16_t g729_gain_threshold2[8];
// output high-pass numerator (Q13)
extern const int16_t g729_post_process_b[3];
// output high-pass denominator (Q13)
extern const int16_t g729_post_process_a[3];
// input high-pass numerator, halved (Q12)
extern const int16_t g729_pre_process_b[3];
// input high-pass denominator (Q12)
extern const int16_t g729_pre_process_a[3];
// bit width of each frame parameter
extern const int16_t g729_parameter_bits[11];
// 2^x table
extern const int16_t g729_pow2_table[33];
// log2 table
extern const int16_t g729_log2_table[33];
// 1/sqrt table
extern const int16_t g729_inv_sqrt_table[49];
// taming zone of each lag
extern const int16_t g729_taming_zone[153];
