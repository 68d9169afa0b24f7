// Payload conversion by codec. The per-codec byte formats:
//   PCMU, PCMA, G722: one byte per sample.
//   G726-32: two 4-bit codes a byte, the first sample in the low four bits
//     (RFC 3551); AAL2-G726-32 puts it in the high four bits.
//   GSM: 33-byte frames of 160 samples, or 65-byte WAV49 blocks of 320.
//   G729: 10-byte frames of 80 samples; a trailing partial frame is ignored,
//     and samples after the last whole 80 are not sent.
//   L16, L16B: 16-bit big-endian; L16L: little-endian; linear: host order.
//   CN: nothing either way.
#include "media/payload_conversion.h"

#include <cstdint>
#include <cstring>

#include "media/g711.h"
#include "media/gsm_codec.h"
#include "sip/callport/port_records.h"

namespace {

// Converts payloads in the buffer forms of decode_to_linear and encode_from_linear, which branch
// by codec; the text forms size a string and call them. decoded_sample_count and
// encoded_byte_count fix the result length beforehand, and the converters check it against the
// capacity, so a change to one side needs the same change on the other. Coder memories live in
// codec_state, which the caller passes in. GSM alone also carries samples from call to call:
// decoded ones wait in decoder_buffer, unsent ones in encoder_remainder.
const int samples_of_10ms = 80;  // samples in 10 ms

bool is_g726(codec_id codec) {
    return codec == codec_g726_32 || codec == codec_aal2_g726_32;
}

bool is_l16(codec_id codec) {
    return codec == codec_l16 || codec == codec_l16b || codec == codec_l16l;
}

// Codecs converted as mu-law: PCMU and telephone-event.
bool is_ulaw(codec_id codec) {
    return codec == codec_pcmu || codec == codec_telephone_event;
}

int buffered_samples(const codec_state& s) {
    return int(s.decoder_buffer.size()) - s.decoded_start;
}

// clear() keeps the vector's memory, so the next payload can be decoded without allocating.
void empty_decoder_buffer(codec_state& s) {
    s.decoder_buffer.clear();
    s.decoded_start = 0;
}

// GSM samples decoded from a payload of this length: whole 33-byte frames,
// else whole 65-byte WAV49 blocks, else none.
int gsm_payload_samples(int length) {
    // The 33-byte test comes first, so a length that fits both counts as plain frames. 66 bytes
    // give 320 samples, 130 bytes are two WAV49 blocks and give 640.
    if (length % gsm_frame_bytes == 0) return length / gsm_frame_bytes * gsm_frame_samples;
    if (length % gsm_wav49_block_bytes == 0)
        return length / gsm_wav49_block_bytes * 2 * gsm_frame_samples;
    return 0;
}

// A length above 0 asks what a new payload would give, 0 asks what is still buffered. One 33-byte
// frame holds 160 samples; without whole the answer is 80, and the other 80 wait for a call with
// length 0.
int gsm_decoded_count(const codec_state& s, int length, bool whole) {
    int available = length > 0 ? gsm_payload_samples(length) : buffered_samples(s);
    return whole || available < samples_of_10ms ? available : samples_of_10ms;
}

// Decodes the payload's frames into samples; false when a frame is not GSM.
bool gsm_decode_payload(codec_state& s, const uint8_t* payload, int length, int16_t* samples) {
    // A bad frame does not end the loop: the later frames still go through the decoder, and the
    // payload as a whole is reported as failed.
    bool ok = true;
    if (length % gsm_frame_bytes == 0) {
        for (int i = 0; i < length / gsm_frame_bytes; i++)
            ok &= gsm_decode_frame(s.gsm_decoder, payload + i * gsm_frame_bytes,
                                   samples + i * gsm_frame_samples);
    } else {
        for (int i = 0; i < length / gsm_wav49_block_bytes; i++)
            ok &= gsm_decode_wav49_block(s.gsm_decoder, payload + i * gsm_wav49_block_bytes,
                                         samples + 2 * i * gsm_frame_samples);
    }
    return ok;
}

// A new payload replaces what is still buffered; a length of 0 goes on handing out the buffer. A
// bad frame or a result that does not fit gives 0 and empties the buffer when it came with a new
// payload.
int decode_gsm(codec_state& s, const uint8_t* payload, int length, bool whole, int16_t* out,
               int capacity) {
    if (length > 0) {
        int decoded = gsm_payload_samples(length);
        // A payload of another length takes the samples still buffered with
        // it, so none of them is played late.
        if (decoded == 0 || decoded_sample_count(s, codec_gsm, length, whole) > capacity) {
            empty_decoder_buffer(s);
            return 0;
        }
        // Decodes straight into out, whose capacity was checked above; the buffer is not needed
        // because nothing is kept back.
        if (whole) {
            empty_decoder_buffer(s);
            return gsm_decode_payload(s, payload, length, out) ? decoded : 0;
        }
        s.decoder_buffer.resize(size_t(decoded));
        s.decoded_start = 0;
        if (!gsm_decode_payload(s, payload, length, s.decoder_buffer.data())) {
            empty_decoder_buffer(s);
            return 0;
        }
    }
    int n = gsm_decoded_count(s, 0, whole);
    // With no new payload, a result that does not fit leaves the buffer untouched, so a later call
    // with more room still gets these samples.
    if (n > capacity) return 0;
    memcpy(out, s.decoder_buffer.data() + s.decoded_start, size_t(n) * sizeof(int16_t));
    s.decoded_start += n;
    // Once the last sample is out, decoded_start goes back to 0 together with the buffer, so the
    // two stay consistent.
    if (buffered_samples(s) == 0) empty_decoder_buffer(s);
    return n;
}

// Completes the frame left over from the last call, encodes whole frames directly from the input
// and keeps the rest. With 100 samples kept and 240 new ones, 60 finish the first frame, 160 make
// the second, 20 stay, and 66 bytes are returned, as encoded_byte_count predicts.
int encode_gsm(codec_state& s, const int16_t* samples, int count, uint8_t* out) {
    int frames = 0, used = 0;
    if (s.remainder_count > 0) {
        used = gsm_frame_samples - s.remainder_count;
        if (used > count) used = count;
        memcpy(s.encoder_remainder + s.remainder_count, samples, size_t(used) * sizeof(int16_t));
        s.remainder_count += used;
        // Still short of a frame: the new samples are stored and nothing is sent.
        if (s.remainder_count < gsm_frame_samples) return 0;
        gsm_encode_frame(s.gsm_encoder, s.encoder_remainder, out);
        frames = 1;
        s.remainder_count = 0;
    }
    for (; count - used >= gsm_frame_samples; used += gsm_frame_samples, frames++)
        gsm_encode_frame(s.gsm_encoder, samples + used, out + frames * gsm_frame_bytes);
    // The loop ends with fewer than 160 samples left, so they fit encoder_remainder, and
    // remainder_count stays below a full frame between calls.
    s.remainder_count = count - used;
    memcpy(s.encoder_remainder, samples + used, size_t(s.remainder_count) * sizeof(int16_t));
    return frames * gsm_frame_bytes;
}

// Shared by the constructor and the reset, so a reset channel starts from the same state as a new
// one. Both directions are covered.
void clear_coders(codec_state& s) {
    gsm_coder_reset(s.gsm_decoder);
    gsm_coder_reset(s.gsm_encoder);
    s.remainder_count = 0;
    empty_decoder_buffer(s);
    init_g726_state(s.g726_encoder);
    init_g726_state(s.g726_decoder);
    g722_init(s.g722);
    init_g729_state(s.g729_encoder);
    init_g729_state(s.g729_decoder);
}

}  // namespace

codec_state::codec_state() {
    // Room for a packet of up to four GSM frames, so decoding does not
    // allocate in the common case.
    decoder_buffer.reserve(4 * gsm_frame_samples);
    clear_coders(*this);
}

// Builds its own coders. Copied pointers would let two destructors destroy the same GSM coders.
codec_state::codec_state(const codec_state&) : codec_state() {}

codec_state& codec_state::operator=(const codec_state& other) {
    // Assigning a state to itself changes nothing; any other assignment resets this one and keeps
    // its own coders.
    if (this != &other) reset_codec_state(*this);
    return *this;
}

codec_state::~codec_state() {
    gsm_coder_destroy(gsm_decoder);
    gsm_coder_destroy(gsm_encoder);
}

int decoded_sample_count(const codec_state& state, codec_id codec, int length, bool whole) {
    // Linear is accepted by name, whether or not the codec registry knows it.
    if (length < 0 || !(codec == codec_linear || is_known_codec(codec))) return 0;
    // An odd number of bytes is no whole number of samples and gives 0 instead of being cut.
    if (codec == codec_linear || is_l16(codec)) return length % 2 == 0 ? length / 2 : 0;
    // The one codec whose answer depends on the state: with a length of 0 it can still be above 0.
    if (codec == codec_gsm) return gsm_decoded_count(state, length, whole);
    if (is_g726(codec)) return 2 * length;
    if (codec == codec_cn) return 0;
    // 25 bytes hold two whole frames and give 160 samples; the 5 bytes left over do not count.
    if (codec == codec_g729) return length / int(g729_frame_bytes) * int(g729_frame_samples);
    return length;  // PCMU, PCMA, G722, telephone-event
}

int encoded_byte_count(const codec_state& state, codec_id codec, int count) {
    if (count < 0 || !(codec == codec_linear || is_known_codec(codec))) return 0;
    if (codec == codec_linear || is_l16(codec)) return 2 * count;
    // Counts the samples kept from earlier calls: 100 kept and 80 new make one frame, 33 bytes,
    // with 20 left.
    if (codec == codec_gsm)
        return (state.remainder_count + count) / gsm_frame_samples * gsm_frame_bytes;
    // Two samples share a byte, so the last one of an odd count is not sent.
    if (is_g726(codec)) return count / 2;
    if (codec == codec_cn) return 0;
    if (codec == codec_g729) return count / int(g729_frame_samples) * int(g729_frame_bytes);
    return count;  // PCMU, PCMA, G722, telephone-event
}

int decode_to_linear(codec_state& state, codec_id codec, const uint8_t* payload, int length,
                     bool whole, int16_t* out, int capacity) {
    // GSM branches off before the count is checked, because decode_gsm has to empty its buffer
    // when a payload is refused.
    if (codec == codec_gsm) return decode_gsm(state, payload, length, whole, out, capacity);
    int n = decoded_sample_count(state, codec, length, whole);
    // Returns before a coder is touched, so a refused payload leaves the decoder memories as they
    // were.
    if (n == 0 || n > capacity) return 0;
    if (codec == codec_linear) {
        memcpy(out, payload, size_t(length));
    } else if (codec == codec_l16 || codec == codec_l16b) {
        for (int i = 0; i < n; i++) out[i] = int16_t(payload[2 * i] << 8 | payload[2 * i + 1]);
    } else if (codec == codec_l16l) {
        for (int i = 0; i < n; i++) out[i] = int16_t(payload[2 * i + 1] << 8 | payload[2 * i]);
    } else if (codec == codec_pcma) {
        alaw_to_linear(payload, length, out);
    } else if (is_g726(codec)) {
        // Low four bits first (RFC 3551), or high four bits first (AAL2).
        int first = codec == codec_g726_32 ? 0 : 4;
        // The codes must be decoded in the order they were spoken, since G.726 adapts its memory
        // with each one.
        for (int i = 0; i < length; i++) {
            out[2 * i] = g726_decode(state.g726_decoder, payload[i] >> first);
            out[2 * i + 1] = g726_decode(state.g726_decoder, payload[i] >> (4 - first));
        }
    } else if (codec == codec_g722) {
        g722_decode(state.g722, length, out, payload);
    } else if (codec == codec_g729) {
        // Runs over the frames counted in n, so bytes of a partial last frame are not read.
        for (int f = 0; f < n / int(g729_frame_samples); f++)
            g729_decode_bytes(state.g729_decoder, payload + f * int(g729_frame_bytes),
                              out + f * int(g729_frame_samples));
    } else if (is_ulaw(codec)) {
        ulaw_to_linear(payload, length, out);
    }
    return n;
}

int encode_from_linear(codec_state& state, codec_id codec, const int16_t* samples, int count,
                       uint8_t* out, int capacity) {
    int n = encoded_byte_count(state, codec, count);
    // Leaves the coders and the kept GSM samples unchanged when the result does not fit.
    if (n > capacity) return 0;
    if (codec == codec_gsm) return encode_gsm(state, samples, count, out);
    // Every codec but GSM and G722 ends a GSM frame in progress; L16 only
    // when it sends something.
    if (codec != codec_g722 && !(is_l16(codec) && count == 0)) state.remainder_count = 0;
    if (codec == codec_linear) {
        memcpy(out, samples, size_t(n));
    } else if (codec == codec_l16 || codec == codec_l16b) {
        for (int i = 0; i < count; i++) {
            out[2 * i] = uint8_t(uint16_t(samples[i]) >> 8);
            out[2 * i + 1] = uint8_t(samples[i]);
        }
    } else if (codec == codec_l16l) {
        for (int i = 0; i < count; i++) {
            out[2 * i] = uint8_t(samples[i]);
            out[2 * i + 1] = uint8_t(uint16_t(samples[i]) >> 8);
        }
    } else if (codec == codec_pcma) {
        linear_to_alaw(samples, count, out);
    } else if (is_g726(codec)) {
        int first = codec == codec_g726_32 ? 0 : 4;
        for (int i = 0; i < n; i++) {
            int a = g726_encode(state.g726_encoder, samples[2 * i]);
            int b = g726_encode(state.g726_encoder, samples[2 * i + 1]);
            // With codes 3 and 5, G726-32 gives 0x53 and AAL2-G726-32 gives 0x35.
            out[i] = uint8_t(a << first | b << (4 - first));
        }
    } else if (codec == codec_g722) {
        g722_encode(state.g722, count, samples, out);
    } else if (codec == codec_g729) {
        for (int f = 0; f < n / int(g729_frame_bytes); f++)
            g729_encode_bytes(state.g729_encoder, samples + f * int(g729_frame_samples),
                              out + f * int(g729_frame_bytes));
    } else if (is_ulaw(codec)) {
        linear_to_ulaw(samples, count, out);
    }
    return n;
}

str decode_to_linear(codec_state& state, codec_id codec, const str& payload, bool whole) {
    int length = str_length(payload);
    // The count has to be taken before decoding, because decoding GSM moves the buffer that the
    // count is read from.
    int n = decoded_sample_count(state, codec, length, whole);
    str out(static_cast<const char*>(nullptr), 2 * n);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(str_data(payload));
    int16_t* samples = reinterpret_cast<int16_t*>(str_data_writable(out));
    // Also catches a bad GSM frame, which passes the count but makes the decoder return 0.
    if (decode_to_linear(state, codec, in, length, whole, samples, n) != n) return str();
    return out;
}

str encode_from_linear(codec_state& state, codec_id codec, const str& samples) {
    // An odd last byte is ignored.
    int count = str_length(samples) / 2;
    // The samples are read through an int16_t pointer, so text that starts at an odd address is
    // first copied into a string of its own.
    str aligned = samples;
    if (reinterpret_cast<uintptr_t>(str_data(samples)) % alignof(int16_t) != 0)
        aligned = str(str_data(samples), 2 * count);
    int n = encoded_byte_count(state, codec, count);
    str out(static_cast<const char*>(nullptr), n);
    const int16_t* in = reinterpret_cast<const int16_t*>(str_data(aligned));
    uint8_t* bytes = reinterpret_cast<uint8_t*>(str_data_writable(out));
    if (encode_from_linear(state, codec, in, count, bytes, n) != n) return str();
    return out;
}

// Leaves the decoders alone, since the other direction may be in the middle of its stream.
void reset_encoder(codec_state& state, codec_id codec) {
    if (codec == codec_gsm) gsm_coder_reset(state.gsm_encoder);
    if (codec == codec_g729) init_g729_state(state.g729_encoder);
}

void reset_codec_state(codec_state& state) {
    clear_coders(state);
}

// In order: copy, destroy, reset. The copy ignores its source and makes a new state; the other two
// need a pointer to a codec_state.
const media_object_ops codec_state_ops = {
    [](const void*) -> void* { return new codec_state(); },
    [](void* object) { delete static_cast<codec_state*>(object); },
    [](void* object) { reset_codec_state(*static_cast<codec_state*>(object)); },
};
