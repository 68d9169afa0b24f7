// G.729 Annex A speech codec: the per-channel record and the frame
// operations (80 linear samples at 8 kHz <-> 10 bytes in RFC 3551 bit order).
// Every routine works on the record it is given, so channels share nothing
// and may be coded on different threads; one record serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t g729_frame_samples = 80;
inline constexpr size_t g729_frame_bytes = 10;

// One direction of one channel. Encoder and decoder fields live in the same
// type; each record is used by one direction only, and `init_g729_state` sets
// every field. Buffer positions are indices into their buffers, so a copied
// record never points into another one.
struct g729_state {
    // Frame interface
    int16_t frame_lpc[2 * 11];      // quantised LPC of both subframes (Q12)
    int16_t decoder_params[12];     // bad-frame indicator, then the 11 parameters
    int16_t pitch_lags[2];          // integer pitch lag of each subframe
    int16_t synthesis[90];          // 10 samples of history, then the frame
    int16_t lsp_erasure_flag;
    int16_t encoder_params[11];
    // Encoder
    int16_t speech_buffer[240];
    uint16_t speech_frame, speech_window, speech_new;
    int16_t weighted_buffer[223];
    uint16_t weighted_frame;
    int16_t enc_excitation[234];
    uint16_t enc_excitation_frame;
    int16_t enc_prev_lsp[10];
    int16_t enc_prev_lsp_q[10];
    int16_t target_filter_memory[10];
    int16_t weighted_filter_memory[10];
    int16_t zero_memory[10];
    int16_t enc_sharpening;
    // Decoder
    int16_t dec_excitation[234];
    uint16_t dec_excitation_frame;
    int16_t dec_prev_lsp[10];
    int16_t synthesis_memory[10];
    int16_t dec_sharpening;
    int16_t last_pitch_lag;
    int16_t code_gain;
    int16_t pitch_gain;
    // Encoder
    int16_t prev_lpc[11];
    int16_t prev_reflection[2];
    // Decoder
    int16_t dec_lsp_history[4][10];
    int16_t last_ma_mode;
    int16_t last_lsf[10];
    int16_t output_filter_memory[6];
    int16_t residual_buffer[183];
    uint16_t residual_frame;
    int16_t scaled_residual_buffer[183];
    uint16_t scaled_residual_frame;
    int16_t postfilter_memory[10];
    int16_t tilt_memory;
    int16_t agc_gain;
    // Encoder
    int16_t input_filter_memory[6];
    // Both
    int16_t dec_energy_history[4];
    int16_t enc_energy_history[4];
    int16_t enc_lsp_history[4][10];
    int32_t taming_energy[4];
    // Set by the saturating synthesis filter; read by the decoder right after.
    int16_t overflow;
    // Seed of the erased-frame pulse generator.
    int16_t random_seed;
};

// Gives every field of the record its initial value.
void init_g729_state(g729_state& state);

// Encodes 80 samples into 10 bytes.
void g729_encode_bytes(g729_state& state, const int16_t* samples, uint8_t* bytes);

// Decodes 10 bytes into 80 samples: always as a good frame, the parity bit ignored.
void g729_decode_bytes(g729_state& state, const uint8_t* bytes, int16_t* samples);

void g729_pack_bits(const int16_t* params, uint8_t* bytes);
void g729_unpack_bits(const uint8_t* bytes, int16_t* params);

// Frame parity of the subframe-1 pitch index.
int16_t g729_pitch_parity(int16_t index);

// Decodes one frame from `params` (entry 0 the bad-frame indicator, entry 4
// the parity-error flag) into `synth` (80 samples, with the 10 samples of
// history before it), leaving the LPC and pitch lags for the post-filter.
void g729_decode_frame(g729_state& state, int16_t* params, int16_t* synth, int16_t* lpc, int16_t* lags);
void g729_post_filter(g729_state& state, int16_t* speech, const int16_t* lpc, const int16_t* lags);
void g729_post_process(g729_state& state, int16_t* samples, int count);

// Decodes one frame as `g729_decode_bytes` does, but with the bad-frame
// indicator and parity-error flag given: a concealed frame when `erased`.
void g729_decode_with_flags(g729_state& state, const uint8_t* bytes, bool erased, bool parity_error,
                            int16_t* samples);
