// G.729 Annex A encoder: the frame driver over the analysis stages, and the
// taming of the pitch gain against excitation error build-up.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

static constexpr int excitation_history = g729_pitch_max + 11;  // 154
static constexpr int32_t taming_threshold = 983040000;

void g729_init_encoder(g729_state& state) {
    state.speech_window = 0;
    state.speech_frame = 120;
    state.speech_new = 160;
    std::memset(state.speech_buffer, 0, sizeof state.speech_buffer);
    std::memset(state.enc_excitation, 0, sizeof state.enc_excitation);
    std::memset(state.weighted_buffer, 0, sizeof state.weighted_buffer);
    state.enc_excitation_frame = excitation_history;
    state.weighted_frame = g729_pitch_max;
    std::memset(state.target_filter_memory, 0, sizeof state.target_filter_memory);
    std::memset(state.weighted_filter_memory, 0, sizeof state.weighted_filter_memory);
    std::memset(state.zero_memory, 0, sizeof state.zero_memory);
    state.enc_sharpening = g729_sharpening_min;
    std::memcpy(state.enc_prev_lsp_q, state.enc_prev_lsp, sizeof state.enc_prev_lsp_q);
    g729_reset_lsp_encoder(state);
    g729_init_taming(state);
}

void g729_init_pre_process(g729_state& state) {
    std::memset(state.input_filter_memory, 0, sizeof state.input_filter_memory);
}

void g729_reset_lsp_encoder(g729_state& state) {
    for (auto& v : state.enc_lsp_history) {
        std::memcpy(v, g729_lsf_reset, sizeof v);
    }
}

void g729_init_taming(g729_state& state) {
    for (auto& v : state.taming_energy) {
        v = 16384;
    }
}

int g729_taming_test(const g729_state& state, int lag, int fraction) {
    int t = fraction > 0 ? lag + 1 : lag;
    int i = t - (g729_subframe + 10);
    if (i < 0) {
        i = 0;
    }
    int zone1 = g729_taming_zone[i];
    int zone2 = g729_taming_zone[t + 8];
    int32_t worst = -1;
    for (int z = zone2; z >= zone1; z--) {
        if (l_sub(state.taming_energy[z], worst) > 0) {
            worst = state.taming_energy[z];
        }
    }
    return l_sub(worst, taming_threshold) > 0 ? 1 : 0;
}

static int32_t taming_term(int32_t energy, int16_t pitch_gain) {
    int16_t hi, lo;
    l_extract(energy, hi, lo);
    int32_t t = l_shl(mpy_32_16(hi, lo, pitch_gain), 1);
    return l_add(0x4000, t);
}

void g729_taming_update(g729_state& state, int16_t pitch_gain, int lag) {
    int32_t worst = -1;
    int n = lag - g729_subframe;
    if (n < 0) {
        int32_t t = taming_term(state.taming_energy[0], pitch_gain);
        if (l_sub(t, worst) > 0) {
            worst = t;
        }
        t = taming_term(t, pitch_gain);
        if (l_sub(t, worst) > 0) {
            worst = t;
        }
    } else {
        int zone1 = g729_taming_zone[n];
        int zone2 = g729_taming_zone[lag - 1];
        for (int z = zone1; z <= zone2; z++) {
            int32_t t = taming_term(state.taming_energy[z], pitch_gain);
            if (l_sub(t, worst) > 0) {
                worst = t;
            }
        }
    }
    for (int i = 3; i >= 1; i--) {
        state.taming_energy[i] = state.taming_energy[i - 1];
    }
    state.taming_energy[0] = worst;
}

void g729_encode_frame(g729_state& state, int16_t* params) {
    const int16_t* speech = state.speech_buffer + state.speech_frame;
    int16_t* exc = state.enc_excitation + state.enc_excitation_frame;
    int16_t* wsp = state.weighted_buffer + state.weighted_frame;

    int16_t aq[2 * (g729_order + 1)];
    int16_t ap[2 * (g729_order + 1)];
    {
        int16_t r_high[g729_order + 1], r_low[g729_order + 1], rc[g729_order];
        int16_t lsp[g729_order], lsp_q[g729_order];
        g729_autocorrelation(state.speech_buffer + state.speech_window, r_high, r_low);
        g729_lag_window(g729_order, r_high, r_low);
        g729_levinson(state, r_high, r_low, ap, rc);
        g729_lpc_to_lsp(ap, lsp, state.enc_prev_lsp);
        g729_quantize_lsp(state, lsp, lsp_q, params);
        g729_interpolate_lpc(state.enc_prev_lsp_q, lsp_q, aq);
        g729_weight_lpc(aq, 24576, g729_order, ap);
        g729_weight_lpc(aq + g729_order + 1, 24576, g729_order, ap + g729_order + 1);
        std::memcpy(state.enc_prev_lsp, lsp, sizeof lsp);
        std::memcpy(state.enc_prev_lsp_q, lsp_q, sizeof lsp_q);
    }

    g729_residual(aq, speech, exc, g729_subframe);
    g729_residual(aq + g729_order + 1, speech + g729_subframe, exc + g729_subframe, g729_subframe);
    for (int k = 0; k < 2; k++) {
        const int16_t* w = ap + k * (g729_order + 1);
        int16_t b[g729_order + 1];
        b[0] = 4096;
        for (int i = 1; i <= g729_order; i++) {
            b[i] = sub(w[i], mult(w[i - 1], 22938));
        }
        g729_synthesis_filter(b, exc + k * g729_subframe, wsp + k * g729_subframe, g729_subframe,
                              state.weighted_filter_memory, true);
    }

    int open_loop = g729_pitch_open_loop(wsp, g729_pitch_max, 80);
    int min_lag = open_loop - 3;
    if (min_lag < g729_pitch_min) {
        min_lag = g729_pitch_min;
    }
    int max_lag = min_lag + 6;
    if (max_lag > g729_pitch_max) {
        max_lag = g729_pitch_max;
        min_lag = max_lag - 6;
    }

    int16_t* out = params + 2;
    for (int sub_start = 0, k = 0; sub_start < 80; sub_start += g729_subframe, k++) {
        const int16_t* w = ap + k * (g729_order + 1);
        int16_t* e = exc + sub_start;
        int16_t h[g729_subframe], x[g729_subframe], x2[g729_subframe];
        int16_t y1[g729_subframe], y2[g729_subframe], code[g729_subframe];

        h[0] = 4096;
        std::memset(h + 1, 0, (g729_subframe - 1) * sizeof(int16_t));
        g729_synthesis_filter(w, h, h, g729_subframe, h + 1, false);
        g729_synthesis_filter(w, e, x, g729_subframe, state.target_filter_memory, false);

        int fraction;
        int lag = g729_pitch_closed_loop(e, x, h, g729_subframe, min_lag, max_lag, sub_start, fraction);
        int16_t index = g729_encode_pitch_lag(lag, fraction, min_lag, max_lag, g729_pitch_min, g729_pitch_max,
                                              sub_start);
        *out++ = index;
        if (sub_start == 0) {
            *out++ = g729_pitch_parity(index);
        }

        g729_synthesis_filter(w, e, y1, g729_subframe, state.zero_memory, false);
        int16_t correlations[4];
        int16_t gp = g729_pitch_gain(x, y1, correlations, g729_subframe);
        int taming = g729_taming_test(state, lag, fraction);
        if (taming == 1 && gp > 15564) {
            gp = 15564;
        }
        for (int i = 0; i < g729_subframe; i++) {
            x2[i] = sub(x[i], extract_h(l_shl(l_mult(y1[i], gp), 1)));
        }

        int16_t signs;
        *out++ = g729_fixed_codebook_search(x2, h, lag, state.enc_sharpening, code, y2, signs);
        *out++ = signs;

        int16_t c[5], ce[5];
        c[0] = correlations[0];
        ce[0] = negate(correlations[1]);
        c[1] = negate(correlations[2]);
        ce[1] = negate(add(correlations[3], 1));
        g729_gain_correlations(x, y1, y2, c, ce);
        int16_t gc;
        *out++ = g729_quantize_gains(state, code, c, ce, g729_subframe, gp, gc, taming);

        int16_t s = gp;
        if (s > g729_sharpening_max) {
            s = g729_sharpening_max;
        }
        if (s < g729_sharpening_min) {
            s = g729_sharpening_min;
        }
        state.enc_sharpening = s;

        for (int i = 0; i < g729_subframe; i++) {
            int32_t t = l_mult(e[i], gp);
            t = l_mac(t, code[i], gc);
            e[i] = round16(l_shl(t, 1));
        }
        g729_taming_update(state, gp, lag);
        for (int i = g729_subframe - g729_order, j = 0; i < g729_subframe; i++, j++) {
            int16_t t = extract_h(l_shl(l_mult(y1[i], gp), 1));
            int16_t u = extract_h(l_shl(l_mult(y2[i], gc), 2));
            state.target_filter_memory[j] = sub(x[i], add(t, u));
        }
    }

    std::memmove(state.speech_buffer, state.speech_buffer + 80, 160 * sizeof(int16_t));
    std::memmove(state.weighted_buffer, state.weighted_buffer + 80, g729_pitch_max * sizeof(int16_t));
    std::memmove(state.enc_excitation, state.enc_excitation + 80, excitation_history * sizeof(int16_t));
}
