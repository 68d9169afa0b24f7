// G.729 decoder: parameters of one frame to synthesised speech, with the
// concealment of erased frames and of pitch parity errors.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

static constexpr int excitation_history = g729_pitch_max + 11;  // 154

void g729_init_decoder(g729_state& state) {
    std::memset(state.dec_excitation, 0, sizeof state.dec_excitation);
    state.dec_excitation_frame = excitation_history;
    std::memset(state.synthesis_memory, 0, sizeof state.synthesis_memory);
    state.dec_sharpening = g729_sharpening_min;
    state.last_pitch_lag = 60;
    state.code_gain = 0;
    state.pitch_gain = 0;
    g729_reset_lsp_decoder(state);
}

void g729_reset_lsp_decoder(g729_state& state) {
    for (auto& v : state.dec_lsp_history) {
        std::memcpy(v, g729_lsf_reset, sizeof v);
    }
    std::memcpy(state.last_lsf, g729_lsf_reset, sizeof state.last_lsf);
    state.last_ma_mode = 0;
}

void g729_decode_pitch_lag(int index, int pitch_min, int pitch_max, int subframe, int& lag, int& fraction) {
    if (subframe == 0) {
        if (index < 197) {
            lag = (((index + 2) * 10923) >> 15) + 19;
            fraction = index - 3 * lag + 58;
        } else {
            lag = index - 112;
            fraction = 0;
        }
        return;
    }
    int low = lag - 5;
    if (low < pitch_min) {
        low = pitch_min;
    }
    int high = low + 9;
    if (high > pitch_max) {
        low = pitch_max - 9;
    }
    int q = (((index + 2) * 10923) >> 15) - 1;
    lag = low + q;
    fraction = index - 2 - 3 * q;
}

void g729_decode_fixed_codebook(int sign, int positions, int16_t* code) {
    int pos[4];
    pos[0] = (positions & 7) * 5;
    pos[1] = ((positions >> 3) & 7) * 5 + 1;
    pos[2] = ((positions >> 6) & 7) * 5 + 2;
    pos[3] = ((positions >> 10) & 7) * 5 + 3 + ((positions >> 9) & 1);
    std::memset(code, 0, g729_subframe * sizeof(int16_t));
    for (int j = 0; j < 4; j++) {
        code[pos[j]] = (sign >> j) & 1 ? int16_t{8191} : int16_t{-8192};
    }
}

void g729_decode_gains(g729_state& state, int index, const int16_t* code, int length, int bad_frame,
                       int16_t& pitch_gain, int16_t& code_gain) {
    int16_t* history = state.dec_energy_history;
    if (bad_frame != 0) {
        pitch_gain = mult(pitch_gain, 29491);
        if (pitch_gain > 29491) {
            pitch_gain = 29491;
        }
        code_gain = mult(code_gain, 32111);
        g729_gain_update_erasure(history);
        return;
    }
    int first = g729_gain_index_map1[(index >> 4) & 7];
    int second = g729_gain_index_map2[index & 15];
    pitch_gain = add(g729_gain_codebook1[first][0], g729_gain_codebook2[second][0]);
    int16_t predicted, exponent;
    g729_gain_predict(history, code, length, predicted, exponent);
    int32_t sum = int32_t{g729_gain_codebook1[first][1]} + g729_gain_codebook2[second][1];
    int16_t half = extract_l(sum >> 1);
    int32_t acc = l_mult(half, predicted);
    acc = l_shl(acc, 4 - exponent);
    code_gain = extract_h(acc);
    g729_gain_update(history, sum);
}

void g729_decode_frame(g729_state& state, int16_t* params, int16_t* synth, int16_t* lpc, int16_t* lags) {
    int16_t* exc = state.dec_excitation + state.dec_excitation_frame;
    int bad_frame = params[0];

    int16_t lsp[g729_order];
    g729_decode_lsp(state, params + 1, lsp, bad_frame + state.lsp_erasure_flag);
    g729_interpolate_lpc(state.dec_prev_lsp, lsp, lpc);
    std::memcpy(state.dec_prev_lsp, lsp, sizeof lsp);

    int lag = state.last_pitch_lag;
    int fraction = 0;
    for (int sub_start = 0, k = 0; sub_start < 80; sub_start += g729_subframe, k++) {
        const int16_t* a = lpc + k * (g729_order + 1);
        int16_t* p = params + (k == 0 ? 3 : 8);  // pitch index of the subframe
        int bad_pitch = k == 0 ? bad_frame + params[4] : bad_frame;
        if (bad_pitch == 0) {
            g729_decode_pitch_lag(p[0], g729_pitch_min, g729_pitch_max, sub_start, lag, fraction);
            state.last_pitch_lag = static_cast<int16_t>(lag);
        } else {
            lag = state.last_pitch_lag;
            fraction = 0;
            if (state.last_pitch_lag < g729_pitch_max) {
                state.last_pitch_lag++;
            }
        }
        lags[k] = static_cast<int16_t>(lag);

        int16_t* e = exc + sub_start;
        g729_adaptive_codebook(e, lag, fraction, g729_subframe);

        int16_t* codebook = params + (k == 0 ? 5 : 9);  // positions, signs, gain
        if (bad_frame != 0) {
            codebook[0] = static_cast<int16_t>(g729_random(state) & 0x1fff);
            codebook[1] = static_cast<int16_t>(g729_random(state) & 0x000f);
        }
        int16_t code[g729_subframe];
        g729_decode_fixed_codebook(codebook[1], codebook[0], code);
        int16_t sharp = shl(state.dec_sharpening, 1);
        for (int i = lag; i < g729_subframe; i++) {
            code[i] = add(code[i], mult(code[i - lag], sharp));
        }

        g729_decode_gains(state, codebook[2], code, g729_subframe, bad_frame, state.pitch_gain, state.code_gain);
        int16_t s = state.pitch_gain;
        if (s > g729_sharpening_max) {
            s = g729_sharpening_max;
        }
        if (s < g729_sharpening_min) {
            s = g729_sharpening_min;
        }
        state.dec_sharpening = s;

        for (int i = 0; i < g729_subframe; i++) {
            int32_t t = l_mult(e[i], state.pitch_gain);
            t = l_mac(t, code[i], state.code_gain);
            e[i] = round16(l_shl(t, 1));
        }

        state.overflow = 0;
        g729_synthesis_filter_saturating(state, a, e, synth + sub_start, g729_subframe, state.synthesis_memory,
                                         false);
        if (state.overflow != 0) {
            for (auto& v : state.dec_excitation) {
                v = shr(v, 2);
            }
            g729_synthesis_filter(a, e, synth + sub_start, g729_subframe, state.synthesis_memory, true);
        } else {
            std::memcpy(state.synthesis_memory, synth + sub_start + g729_subframe - g729_order,
                        g729_order * sizeof(int16_t));
        }
    }
    std::memmove(state.dec_excitation, state.dec_excitation + 80, excitation_history * sizeof(int16_t));
}
