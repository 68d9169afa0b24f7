// Payload conversion: every RTP payload to and from 16-bit linear samples at
// 8 kHz in host byte order, with the coder memories of one channel. Runs on
// the server half's threads; nothing here locks or allocates per frame (the
// text forms allocate their result).
#pragma once

#include <cstdint>
#include <vector>

#include "base/str.h"
#include "media/codec_registry.h"
#include "media/g722.h"
#include "media/g726.h"
#include "media/g729.h"

struct gsm_state;
struct media_object_ops;

// The coder memories of one channel, both directions; owned by a call port
// for its whole life.
struct codec_state {
    codec_state();
    // A copy, or an assignment, is a fresh state: nothing of the source's
    // coders or buffers is taken.
    codec_state(const codec_state& other);
    codec_state& operator=(const codec_state& other);
    ~codec_state();

    gsm_state* gsm_decoder = nullptr;
    gsm_state* gsm_encoder = nullptr;
    // Samples handed to the GSM encoder that did not fill a 20 ms frame yet.
    int16_t encoder_remainder[160] = {};
    int remainder_count = 0;
    // Samples decoded from GSM and not handed out yet: [decoded_start, end).
    std::vector<int16_t> decoder_buffer;
    int decoded_start = 0;
    g726_state g726_encoder;
    g726_state g726_decoder;
    g722_codec g722;
    // G.729 records: one only the sending path uses, one only the receiving
    // path uses.
    g729_state g729_encoder;
    g729_state g729_decoder;
};

// The number of samples decode_to_linear gives for this payload length now,
// and the bytes encode_from_linear gives for this many samples; 0 for a
// payload of a length the codec does not take or a codec the system does not
// know.
int decoded_sample_count(const codec_state& state, codec_id codec, int payload_length,
                         bool whole);
int encoded_byte_count(const codec_state& state, codec_id codec, int sample_count);

// Buffer forms: the result goes to out, which has room for capacity samples
// or bytes; they return its length, 0 when the payload was not whole units
// of the codec, the codec is unknown or the result does not fit. `whole`
// matters for GSM only: true gives everything decoded, false at most 10 ms
// and keeps the rest for the next call.
int decode_to_linear(codec_state& state, codec_id codec, const uint8_t* payload, int length,
                     bool whole, int16_t* out, int capacity);
int encode_from_linear(codec_state& state, codec_id codec, const int16_t* samples, int count,
                       uint8_t* out, int capacity);

// Text forms: samples are two bytes each in host byte order; an empty
// result for the same cases.
str decode_to_linear(codec_state& state, codec_id codec, const str& payload, bool whole);
str encode_from_linear(codec_state& state, codec_id codec, const str& samples);

// Re-initialises the encoder of a frame codec (GSM, G.729) before the first
// packet after sending starts or resumes; other codecs are left alone.
void reset_encoder(codec_state& state, codec_id codec);
// Every coder memory and both buffers, so nothing of one call is heard in
// the next.
void reset_codec_state(codec_state& state);
// The coder state a call port holds: a copy is a fresh state.
extern const media_object_ops codec_state_ops;
