// GSM 06.10 full rate through libgsm: 160 samples to a 33-byte frame and
// back, and the 65-byte blocks of WAV files (two frames, WAV49 packing).
#pragma once

#include <cstdint>

struct gsm_state;  // libgsm's coder memory

const int gsm_frame_samples = 160;
const int gsm_frame_bytes = 33;
const int gsm_wav49_block_bytes = 65;

// Null when the library could not allocate its state.
gsm_state* gsm_coder_create();
void gsm_coder_destroy(gsm_state* coder);
// A fresh state in place of the old one (libgsm has no reset of its own).
void gsm_coder_reset(gsm_state*& coder);

void gsm_encode_frame(gsm_state* coder, const int16_t* samples, uint8_t* frame);
// False for a frame without the GSM signature; the samples are then zero.
bool gsm_decode_frame(gsm_state* coder, const uint8_t* frame, int16_t* samples);
// 320 samples from a 65-byte WAV49 block: the first 33 bytes are the first
// frame of the pair, the next 32 the second, which also takes the half byte
// the first leaves over.
bool gsm_decode_wav49_block(gsm_state* coder, const uint8_t* block, int16_t* samples);
// The reverse: 320 samples into one 65-byte WAV49 block (the first 160
// samples from byte 0, the next 160 from byte 32 on).
void gsm_encode_wav49_block(gsm_state* coder, const int16_t* samples, uint8_t* block);
