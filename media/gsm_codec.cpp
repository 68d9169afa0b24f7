// libgsm calls. The library takes non-const buffers, so inputs are copied
// onto the stack first.
#include "media/gsm_codec.h"

#include <gsm.h>

#include <cstring>

gsm_state* gsm_coder_create() {
    return gsm_create();
}

void gsm_coder_destroy(gsm_state* coder) {
    if (coder) gsm_destroy(coder);
}

void gsm_coder_reset(gsm_state*& coder) {
    gsm_coder_destroy(coder);
    coder = gsm_coder_create();
}

void gsm_encode_frame(gsm_state* coder, const int16_t* samples, uint8_t* frame) {
    if (!coder) {
        memset(frame, 0, gsm_frame_bytes);
        return;
    }
    gsm_signal input[gsm_frame_samples];
    memcpy(input, samples, sizeof input);
    gsm_encode(coder, input, frame);
}

bool gsm_decode_frame(gsm_state* coder, const uint8_t* frame, int16_t* samples) {
    gsm_byte input[gsm_frame_bytes];
    memcpy(input, frame, sizeof input);
    if (!coder || gsm_decode(coder, input, samples) != 0) {
        memset(samples, 0, gsm_frame_samples * sizeof(int16_t));
        return false;
    }
    return true;
}

bool gsm_decode_wav49_block(gsm_state* coder, const uint8_t* block, int16_t* samples) {
    if (!coder) {
        memset(samples, 0, 2 * gsm_frame_samples * sizeof(int16_t));
        return false;
    }
    gsm_byte input[gsm_wav49_block_bytes];
    memcpy(input, block, sizeof input);
    int on = 1, off = 0, first = 0;
    gsm_option(coder, GSM_OPT_WAV49, &on);
    gsm_option(coder, GSM_OPT_FRAME_INDEX, &first);
    bool ok = gsm_decode(coder, input, samples) == 0 &&
              gsm_decode(coder, input + gsm_frame_bytes, samples + gsm_frame_samples) == 0;
    gsm_option(coder, GSM_OPT_WAV49, &off);
    return ok;
}

void gsm_encode_wav49_block(gsm_state* coder, const int16_t* samples, uint8_t* block) {
    if (!coder) {
        memset(block, 0, gsm_wav49_block_bytes);
        return;
    }
    gsm_signal input[2 * gsm_frame_samples];
    memcpy(input, samples, sizeof input);
    int on = 1, off = 0, first = 0;
    gsm_option(coder, GSM_OPT_WAV49, &on);
    gsm_option(coder, GSM_OPT_FRAME_INDEX, &first);
    gsm_encode(coder, input, block);
    gsm_encode(coder, input + gsm_frame_samples, block + gsm_frame_bytes - 1);
    gsm_option(coder, GSM_OPT_WAV49, &off);
}
