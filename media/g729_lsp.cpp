// G.729 LSP quantisation (encoder) and decoding (decoder): two-stage vector
// quantisation of the LSF residual of a switched fourth-order MA predictor.
#include <cstring>

#include "media/g729_arith.h"
#include "media/g729_routines.h"
#include "media/g729_tables.h"

using namespace g729op;

void g729_lsp_expand(int16_t* b, int16_t gap, int first, int last) {
    for (int j = first; j <= last; j++) {
        int16_t t = shr(add(sub(b[j - 1], b[j]), gap), 1);
        if (t > 0) {
            b[j - 1] = sub(b[j - 1], t);
            b[j] = add(b[j], t);
        }
    }
}

void g729_lsp_shift_history(const int16_t* b, int16_t (*history)[10]) {
    std::memmove(history[1], history[0], 3 * sizeof history[0]);
    std::memcpy(history[0], b, sizeof history[0]);
}

void g729_lsp_target(const int16_t* lsf, int16_t* target, int mode, const int16_t (*history)[10]) {
    for (int j = 0; j < g729_order; j++) {
        int32_t t = l_deposit_h(lsf[j]);
        for (int k = 0; k < 4; k++) {
            t = l_msu(t, history[k][j], g729_ma_predictor[mode][k][j]);
        }
        int16_t v = extract_h(t);
        t = l_mult(v, g729_ma_predictor_sum_inverse[mode][j]);
        target[j] = extract_h(l_shl(t, 3));
    }
}

static void lsp_stability(int16_t* b) {
    for (int j = 0; j < g729_order - 1; j++) {
        if (b[j + 1] < b[j]) {
            int16_t t = b[j + 1];
            b[j + 1] = b[j];
            b[j] = t;
        }
    }
    if (b[0] < 40) {
        b[0] = 40;
    }
    for (int j = 0; j < g729_order - 1; j++) {
        if (int32_t{b[j + 1]} - b[j] < 321) {
            b[j + 1] = add(b[j], 321);
        }
    }
    if (b[g729_order - 1] > 25681) {
        b[g729_order - 1] = 25681;
    }
}

void g729_lsp_reconstruct(int first, int lower, int upper, int mode, int16_t (*history)[10], int16_t* lsf) {
    int16_t b[g729_order];
    for (int j = 0; j < 5; j++) {
        b[j] = add(g729_lsp_codebook1[first][j], g729_lsp_codebook2[lower][j]);
    }
    for (int j = 5; j < g729_order; j++) {
        b[j] = add(g729_lsp_codebook1[first][j], g729_lsp_codebook2[upper][j]);
    }
    g729_lsp_expand(b, 10, 1, 9);
    g729_lsp_expand(b, 5, 1, 9);
    for (int j = 0; j < g729_order; j++) {
        int32_t t = l_mult(b[j], g729_ma_predictor_sum[mode][j]);
        for (int k = 0; k < 4; k++) {
            t = l_mac(t, history[k][j], g729_ma_predictor[mode][k][j]);
        }
        lsf[j] = extract_h(t);
    }
    g729_lsp_shift_history(b, history);
    lsp_stability(lsf);
}

void g729_lsp_weights(const int16_t* lsf, int16_t* weights) {
    int16_t d[g729_order];
    d[0] = sub(lsf[1], 9221);
    for (int i = 1; i < g729_order - 1; i++) {
        d[i] = sub(sub(lsf[i + 1], lsf[i - 1]), 8192);
    }
    d[9] = sub(15485, lsf[8]);
    for (int i = 0; i < g729_order; i++) {
        if (d[i] > 0) {
            weights[i] = 2048;
        } else {
            int16_t t = extract_h(l_shl(l_mult(d[i], d[i]), 2));
            t = extract_h(l_shl(l_mult(t, 20480), 2));
            weights[i] = add(t, 2048);
        }
    }
    weights[4] = extract_h(l_shl(l_mult(weights[4], 19661), 1));
    weights[5] = extract_h(l_shl(l_mult(weights[5], 19661), 1));
    int16_t largest = 0;
    for (int i = 0; i < g729_order; i++) {
        if (weights[i] > largest) {
            largest = weights[i];
        }
    }
    int n = norm_s(largest);
    for (int i = 0; i < g729_order; i++) {
        weights[i] = shl(weights[i], n);
    }
}

// Second-stage entry nearest to `target - first` over elements first..last.
static int select_second_stage(const int16_t* target, const int16_t* first_vector, const int16_t* weights,
                               int first, int last) {
    int16_t buf[g729_order];
    for (int j = first; j <= last; j++) {
        buf[j] = sub(target[j], first_vector[j]);
    }
    int best = 0;
    int32_t best_distance = max32;
    for (int k = 0; k < 32; k++) {
        // The weights are not negative, so every term is a square's
        // multiple: the running sum only grows, and saturates only when the
        // whole does.
        int64_t sum = 0;
        for (int j = first; j <= last; j++) {
            int32_t t = sat16(int32_t{buf[j]} - g729_lsp_codebook2[k][j]);
            int32_t t2 = (int32_t{weights[j]} * t) >> 15;
            sum += t2 * t;
        }
        int32_t distance = sum > max32 / 2 ? max32 : static_cast<int32_t>(2 * sum);
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

// The first-stage codebook by element, so that one element of all 128
// vectors is a contiguous run.
struct first_stage_by_element {
    int16_t v[g729_order][128];
    first_stage_by_element() {
        for (int i = 0; i < 128; i++) {
            for (int j = 0; j < g729_order; j++) {
                v[j][i] = g729_lsp_codebook1[i][j];
            }
        }
    }
};

// The first-stage vector nearest to the target: the reference's saturating
// sum of doubled squares, first of the smallest. Each square is at most
// 2^30 and the sums only grow, so a sum capped at 2^30 tells exactly which
// ones the reference saturates; the 128 sums run side by side.
static int nearest_first_stage(const int16_t* target) {
    static const first_stage_by_element codebook;
    constexpr uint32_t cap = 1u << 30;
    uint32_t sums[128] = {};
    for (int j = 0; j < g729_order; j++) {
        int32_t tj = target[j];
        const int16_t* column = codebook.v[j];
        for (int i = 0; i < 128; i++) {
            int32_t t = sat16(tj - column[i]);
            uint32_t s = sums[i] + static_cast<uint32_t>(t * t);
            sums[i] = s < cap ? s : cap;
        }
    }
    int first = 0;
    int32_t best = max32;
    for (int i = 0; i < 128; i++) {
        int32_t d = sums[i] >= cap ? max32 : static_cast<int32_t>(2 * sums[i]);
        if (d < best) {
            best = d;
            first = i;
        }
    }
    return first;
}

void g729_quantize_lsp(g729_state& state, const int16_t* lsp, int16_t* lsp_q, int16_t* indices) {
    int16_t lsf[g729_order];
    int16_t weights[g729_order];
    g729_lsp_to_lsf(lsp, lsf, g729_order);
    g729_lsp_weights(lsf, weights);

    int first_index[2], lower_index[2], upper_index[2];
    int32_t distance[2];
    for (int mode = 0; mode < 2; mode++) {
        int16_t target[g729_order];
        g729_lsp_target(lsf, target, mode, state.enc_lsp_history);

        int first = nearest_first_stage(target);
        const int16_t* first_vector = g729_lsp_codebook1[first];
        int16_t b[g729_order];
        int lower = select_second_stage(target, first_vector, weights, 0, 4);
        for (int j = 0; j < 5; j++) {
            b[j] = add(first_vector[j], g729_lsp_codebook2[lower][j]);
        }
        g729_lsp_expand(b, 10, 1, 4);
        int upper = select_second_stage(target, first_vector, weights, 5, 9);
        for (int j = 5; j < g729_order; j++) {
            b[j] = add(first_vector[j], g729_lsp_codebook2[upper][j]);
        }
        g729_lsp_expand(b, 10, 5, 9);
        g729_lsp_expand(b, 5, 1, 9);

        int32_t total = 0;
        for (int j = 0; j < g729_order; j++) {
            int16_t t = mult(sub(b[j], target[j]), g729_ma_predictor_sum[mode][j]);
            int16_t t2 = extract_h(l_shl(l_mult(weights[j], t), 4));
            total = l_mac(total, t2, t);
        }
        first_index[mode] = first;
        lower_index[mode] = lower;
        upper_index[mode] = upper;
        distance[mode] = total;
    }
    int mode = l_sub(distance[1], distance[0]) < 0 ? 1 : 0;
    indices[0] = static_cast<int16_t>((mode << 7) | first_index[mode]);
    indices[1] = static_cast<int16_t>((lower_index[mode] << 5) | upper_index[mode]);

    int16_t lsf_q[g729_order];
    g729_lsp_reconstruct(first_index[mode], lower_index[mode], upper_index[mode], mode, state.enc_lsp_history,
                         lsf_q);
    g729_lsf_to_lsp(lsf_q, lsp_q, g729_order);
}

void g729_decode_lsp(g729_state& state, const int16_t* indices, int16_t* lsp, int erased) {
    int16_t lsf[g729_order];
    if (erased == 0) {
        int mode = (indices[0] >> 7) & 1;
        int first = indices[0] & 127;
        int lower = (indices[1] >> 5) & 31;
        int upper = indices[1] & 31;
        g729_lsp_reconstruct(first, lower, upper, mode, state.dec_lsp_history, lsf);
        std::memcpy(state.last_lsf, lsf, sizeof lsf);
        state.last_ma_mode = static_cast<int16_t>(mode);
    } else {
        std::memcpy(lsf, state.last_lsf, sizeof lsf);
        int16_t target[g729_order];
        g729_lsp_target(state.last_lsf, target, state.last_ma_mode, state.dec_lsp_history);
        g729_lsp_shift_history(target, state.dec_lsp_history);
    }
    g729_lsf_to_lsp(lsf, lsp, g729_order);
}
