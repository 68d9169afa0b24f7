// G.729 Annex A post-filter (pitch, short-term and tilt filters with
// adaptive gain control) and the output high-pass filter.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

static constexpr int residual_history = g729_pitch_max;  // 143

void g729_init_post_filter(g729_state& state) {
    state.residual_frame = residual_history;
    state.scaled_residual_frame = residual_history;
    std::memset(state.postfilter_memory, 0, sizeof state.postfilter_memory);
    std::memset(state.residual_buffer, 0, sizeof state.residual_buffer);
    std::memset(state.scaled_residual_buffer, 0, sizeof state.scaled_residual_buffer);
}

void g729_init_post_process(g729_state& state) {
    std::memset(state.output_filter_memory, 0, sizeof state.output_filter_memory);
}

// Long-term post-filter of one subframe of residual.
static void pitch_post_filter(const int16_t* residual, const int16_t* scaled, int low, int high, int16_t* out) {
    // The scaled residual read is at most `largest`: when 40 doubled
    // products of that size fit 32 bits the plain correlations are exact.
    int32_t peak = max_magnitude(scaled - high, high + g729_subframe);
    bool plain = int64_t{2} * g729_subframe * peak * peak <= max32;
    int32_t best = min32;
    int delay = low;
    for (int d = low; d <= high; d++) {
        int32_t c = plain ? 2 * dot(scaled, scaled - d, g729_subframe) : mac_sum(0, scaled, scaled - d, g729_subframe);
        if (l_sub(c, best) > 0) {
            best = c;
            delay = d;
        }
    }
    if (best < 0) {
        best = 0;
    }
    int32_t energy = energy_sum(1, scaled - delay, g729_subframe);
    int32_t energy0 = energy_sum(1, scaled, g729_subframe);
    int32_t largest = best;
    if (energy > largest) {
        largest = energy;
    }
    if (energy0 > largest) {
        largest = energy0;
    }
    int n = norm_l(largest);
    int16_t c = round16(l_shl(best, n));
    int16_t e = round16(l_shl(energy, n));
    int16_t e0 = round16(l_shl(energy0, n));

    int32_t t = l_sub(l_mult(c, c), l_mult(e, e0) >> 1);
    if (t < 0) {
        std::memcpy(out, residual, g729_subframe * sizeof(int16_t));
        return;
    }
    int16_t g0, gain;
    if (c > e) {
        g0 = 21845;
        gain = 10923;
    } else {
        c = shr(mult(c, 16384), 1);
        e = shr(e, 1);
        int16_t sum = add(c, e);
        if (sum > 0) {
            gain = div_s(c, sum);
            g0 = sub(32767, gain);
        } else {
            g0 = 32767;
            gain = 0;
        }
    }
    for (int i = 0; i < g729_subframe; i++) {
        out[i] = add(mult(g0, residual[i]), mult(gain, residual[i - delay]));
    }
}

// Scales the post-filtered subframe to the energy of its input.
static void gain_control(g729_state& state, const int16_t* in, int16_t* out) {
    int16_t quarter[g729_subframe];
    for (int i = 0; i < g729_subframe; i++) {
        quarter[i] = static_cast<int16_t>(out[i] >> 2);
    }
    int32_t s = energy_sum(0, quarter, g729_subframe);
    if (s == 0) {
        state.agc_gain = 0;
        return;
    }
    int exp = norm_l(s) - 1;
    int16_t gain_out = round16(l_shl(s, exp));
    for (int i = 0; i < g729_subframe; i++) {
        quarter[i] = static_cast<int16_t>(in[i] >> 2);
    }
    s = energy_sum(0, quarter, g729_subframe);
    int16_t g0 = 0;
    if (s != 0) {
        int n = norm_l(s);
        int16_t gain_in = round16(l_shl(s, n));
        exp -= n;
        s = div_s(gain_out, gain_in);
        s = l_shl(s, 7);
        s = l_shr(s, exp);
        s = g729_inv_sqrt(s);
        int16_t i = round16(l_shl(s, 9));
        g0 = mult(i, 3276);
    }
    int16_t gain = state.agc_gain;
    for (int i = 0; i < g729_subframe; i++) {
        gain = add(mult(gain, 29491), g0);
        // The doubled product shifted left by 3, saturating, upper half.
        int64_t p = int64_t{16} * out[i] * gain;
        out[i] = static_cast<int16_t>(sat32(out[i] == -32768 && gain == -32768 ? max32 : p) >> 16);
    }
    state.agc_gain = gain;
}

void g729_post_filter(g729_state& state, int16_t* speech, const int16_t* lpc, const int16_t* lags) {
    int16_t filtered[80];
    int16_t* residual = state.residual_buffer + state.residual_frame;
    int16_t* scaled = state.scaled_residual_buffer + state.scaled_residual_frame;
    for (int sub_start = 0, k = 0; sub_start < 80; sub_start += g729_subframe, k++) {
        const int16_t* a = lpc + k * (g729_order + 1);
        int low = lags[k] - 3;
        int high = low + 6;
        if (high > g729_pitch_max) {
            high = g729_pitch_max;
            low = high - 6;
        }
        int16_t numerator[g729_order + 1], denominator[g729_order + 1];
        g729_weight_lpc(a, 18022, g729_order, numerator);
        g729_weight_lpc(a, 22938, g729_order, denominator);

        g729_residual(numerator, speech + sub_start, residual, g729_subframe);
        for (int j = 0; j < g729_subframe; j++) {
            scaled[j] = shr(residual[j], 2);
        }
        int16_t pitch_filtered[g729_subframe];
        pitch_post_filter(residual, scaled, low, high, pitch_filtered);

        // Tilt: impulse response of numerator / denominator over 22 samples.
        int16_t h[22];
        std::memcpy(h, numerator, sizeof numerator);
        std::memset(h + g729_order + 1, 0, (22 - g729_order - 1) * sizeof(int16_t));
        g729_synthesis_filter(denominator, h, h, 22, h + g729_order + 1, false);
        int16_t r0 = extract_h(energy_sum(0, h, 22));
        int16_t r1 = extract_h(mac_sum(0, h, h + 1, 21));
        int16_t tilt = 0;
        if (r1 > 0) {
            tilt = div_s(mult(r1, 26214), r0);
        }
        int16_t last = pitch_filtered[g729_subframe - 1];
        for (int i = g729_subframe - 1; i > 0; i--) {
            pitch_filtered[i] = sub(pitch_filtered[i], mult(tilt, pitch_filtered[i - 1]));
        }
        pitch_filtered[0] = sub(pitch_filtered[0], mult(tilt, state.tilt_memory));
        state.tilt_memory = last;

        g729_synthesis_filter(denominator, pitch_filtered, filtered + sub_start, g729_subframe,
                              state.postfilter_memory, true);
        gain_control(state, speech + sub_start, filtered + sub_start);

        std::memmove(state.residual_buffer, state.residual_buffer + g729_subframe,
                     residual_history * sizeof(int16_t));
        std::memmove(state.scaled_residual_buffer, state.scaled_residual_buffer + g729_subframe,
                     residual_history * sizeof(int16_t));
    }
    std::memcpy(speech - g729_order, speech + 80 - g729_order, g729_order * sizeof(int16_t));
    std::memcpy(speech, filtered, sizeof filtered);
}

// High-pass filter with cut-off at 100 Hz and multiplication by 2; memory
// as in the input filter. Each step saturates as the reference's operators
// do. The feedback terms (the two past outputs as 16-bit halves) are at most
// 1540339612 in magnitude whatever the outputs, so when the input terms add
// no more than the rest of the 32-bit range no partial sum saturates and the
// plain sum is taken; it keeps the per-sample feedback path short.
void g729_post_process(g729_state& state, int16_t* samples, int count) {
    constexpr int64_t feedback_bound = 1540339612;
    g729_high_pass m(state.output_filter_memory);
    const int32_t a1 = g729_post_process_a[1], a2 = g729_post_process_a[2];
    const int32_t b0 = g729_post_process_b[0], b1 = g729_post_process_b[1], b2 = g729_post_process_b[2];
    for (int i = 0; i < count; i++) {
        int16_t x0 = samples[i];
        int16_t x1 = m.x1, x2 = m.x2;
        int64_t input = 2 * (int64_t{x0} * b0 + int64_t{x1} * b1 + int64_t{x2} * b2);
        int64_t input_bound = 2 * (int64_t{x0 < 0 ? -x0 : x0} * b0 + int64_t{x1 < 0 ? -x1 : x1} * -b1 +
                                   int64_t{x2 < 0 ? -x2 : x2} * b2);
        int64_t feedback = int64_t{2} * m.y1_hi * a1 + 2 * ((int32_t{m.y1_lo} * a1) >> 15) +
                           int64_t{2} * m.y2_hi * a2 + 2 * ((int32_t{m.y2_lo} * a2) >> 15);
        int32_t u;
        if (input_bound <= max32 - feedback_bound) {
            u = static_cast<int32_t>(feedback + input);
        } else {
            int64_t t = sat32(feedback + 2 * int64_t{x0} * b0);
            t = sat32(t + 2 * int64_t{x1} * b1);
            u = sat32(t + 2 * int64_t{x2} * b2);
        }
        u = sat32(int64_t{u} * 4);
        samples[i] = static_cast<int16_t>(sat32(int64_t{sat32(int64_t{u} * 2)} + 0x8000) >> 16);
        m.push(u, x0);
    }
    m.store(state.output_filter_memory);
}
