// G.729 frame operations: record initialisation, the 80-bit frame packing of
// RFC 3551 and the encode and decode steps of one 10 ms frame.
#include "media/g729.h"

#include <cstring>

#include "media/g729_routines.h"
#include "media/g729_tables.h"

static const int16_t initial_lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

void init_g729_state(g729_state& state) {
    // Clearing first gives the fields no step sets (the frame-interface
    // scratch, the zero memory) a defined value.
    std::memset(&state, 0, sizeof state);
    std::memcpy(state.enc_prev_lsp, initial_lsp, sizeof initial_lsp);
    std::memcpy(state.dec_prev_lsp, initial_lsp, sizeof initial_lsp);
    state.prev_lpc[0] = 4096;
    state.tilt_memory = 0;
    state.agc_gain = 4096;
    for (int i = 0; i < 4; i++) {
        state.dec_energy_history[i] = -14336;
        state.enc_energy_history[i] = -14336;
    }
    state.lsp_erasure_flag = 0;
    state.overflow = 0;
    state.random_seed = 21845;
    g729_init_decoder(state);
    g729_init_post_filter(state);
    g729_init_post_process(state);
    g729_init_pre_process(state);
    g729_init_encoder(state);
}

void g729_pack_bits(const int16_t* params, uint8_t* bytes) {
    std::memset(bytes, 0, g729_frame_bytes);
    int bit = 0;
    for (int p = 0; p < 11; p++) {
        int width = g729_parameter_bits[p];
        for (int b = width - 1; b >= 0; b--, bit++) {
            if ((params[p] >> b) & 1) {
                bytes[bit >> 3] = static_cast<uint8_t>(bytes[bit >> 3] | (0x80 >> (bit & 7)));
            }
        }
    }
}

void g729_unpack_bits(const uint8_t* bytes, int16_t* params) {
    int bit = 0;
    for (int p = 0; p < 11; p++) {
        int width = g729_parameter_bits[p];
        int value = 0;
        for (int b = 0; b < width; b++, bit++) {
            value = (value << 1) | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1);
        }
        params[p] = static_cast<int16_t>(value);
    }
}

void g729_encode_bytes(g729_state& state, const int16_t* samples, uint8_t* bytes) {
    int16_t* fresh = state.speech_buffer + state.speech_new;
    std::memcpy(fresh, samples, g729_frame_samples * sizeof(int16_t));
    g729_pre_process(state, fresh, static_cast<int>(g729_frame_samples));
    g729_encode_frame(state, state.encoder_params);
    g729_pack_bits(state.encoder_params, bytes);
}

void g729_decode_with_flags(g729_state& state, const uint8_t* bytes, bool erased, bool parity_error,
                            int16_t* samples) {
    g729_unpack_bits(bytes, state.decoder_params + 1);
    state.decoder_params[0] = erased ? 1 : 0;
    state.decoder_params[4] = parity_error ? 1 : 0;
    int16_t* frame = state.synthesis + 10;
    g729_decode_frame(state, state.decoder_params, frame, state.frame_lpc, state.pitch_lags);
    g729_post_filter(state, frame, state.frame_lpc, state.pitch_lags);
    g729_post_process(state, frame, static_cast<int>(g729_frame_samples));
    std::memcpy(samples, frame, g729_frame_samples * sizeof(int16_t));
}

void g729_decode_bytes(g729_state& state, const uint8_t* bytes, int16_t* samples) {
    g729_decode_with_flags(state, bytes, false, false, samples);
}
