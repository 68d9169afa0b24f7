// Drives payload conversion with arbitrary payloads for every codec: the
// result has exactly the samples the payload's whole units give (none for
// a length the codec does not take), the buffer form reads and writes only
// the room it is given, a payload of another length leaves no buffered
// GSM samples behind, and what decodes encodes back to the same samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/codec_registry.h"
#include "media/payload_conversion.h"

namespace {

// Samples a payload of this length gives, from the codec's format alone.
int expected_samples(codec_id codec, const uint8_t* payload, int length) {
    if (codec == codec_linear || codec == codec_l16 || codec == codec_l16l || codec == codec_l16b)
        return length % 2 == 0 ? length / 2 : 0;
    if (codec == codec_pcmu || codec == codec_pcma || codec == codec_g722 || codec == codec_telephone_event)
        return length;
    if (codec == codec_g726_32 || codec == codec_aal2_g726_32) return 2 * length;
    if (codec == codec_gsm) {
        // Frames carry the GSM signature in their first four bits.
        if (length % 33 == 0) {
            for (int i = 0; i < length; i += 33)
                if (payload[i] >> 4 != 0xD) return 0;
            return length / 33 * 160;
        }
        if (length % 65 == 0) return length / 65 * 320;
        return 0;
    }
    return 0;  // CN and ids that name no codec
}

bool lossless(codec_id codec) {
    return codec == codec_linear || codec == codec_l16 || codec == codec_l16l || codec == codec_l16b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (init_codecs(), true);
    (void)ready;
    if (size > 4000) return 0;
    int length = int(size);
    // An exact copy, so a read past the payload is a read past the block.
    std::unique_ptr<uint8_t[]> payload(new uint8_t[size ? size : 1]);
    if (size) memcpy(payload.get(), data, size);
    str text(payload.get(), length);

    codec_id codecs[] = {codec_linear, codec_telephone_event, codec_pcmu, codec_pcma, codec_gsm,
                         codec_g726_32, codec_g722, codec_g729, codec_cn, codec_l16, codec_l16l,
                         codec_l16b, codec_aal2_g726_32, 13, -1, 1 << 20};
    for (codec_id codec : codecs) {
        codec_state state;
        str decoded = decode_to_linear(state, codec, text, true);
        int n = str_length(decoded) / 2;
        if (str_length(decoded) % 2) abort();
        if (codec == codec_g729) {
            // Counted by the G.729 coder: whole 10 ms frames.
            if (n % 80 || n != decoded_sample_count(state, codec, length, true)) abort();
        } else if (n != expected_samples(codec, payload.get(), length)) {
            abort();
        }

        // The buffer form with exactly the room needed, and with one less.
        codec_state other;
        std::unique_ptr<int16_t[]> out(new int16_t[size_t(n) + 1]);
        if (decode_to_linear(other, codec, payload.get(), length, true, out.get(), n) != n) abort();
        if (n && memcmp(out.get(), str_data(decoded), size_t(2 * n))) abort();
        codec_state third;
        if (n && decode_to_linear(third, codec, payload.get(), length, true, out.get(), n - 1) != 0) abort();

        // GSM: 10 ms at a time hands out everything once; a payload of
        // another length drops the rest.
        if (codec == codec_gsm && n) {
            codec_state gsm;
            int total = 0;
            for (int k = 0; k <= n / 80; k++)
                total += str_length(decode_to_linear(gsm, codec, k ? str() : text, false)) / 2;
            if (total != n) abort();
            decode_to_linear(gsm, codec, text, false);
            if (str_length(decode_to_linear(gsm, codec, str_one_byte, false)) != 0) abort();
            if (str_length(decode_to_linear(gsm, codec, str(), true)) != 0) abort();
        }

        // Decoded samples encode back: unchanged for the lossless formats,
        // to the same samples again for G.711.
        if (lossless(codec) && n) {
            codec_state back;
            if (!str_equals(encode_from_linear(back, codec, decoded), text)) abort();
        }
        if ((codec == codec_pcmu || codec == codec_pcma) && n) {
            codec_state back;
            str again = decode_to_linear(back, codec, encode_from_linear(back, codec, decoded), true);
            if (!str_equals(again, decoded)) abort();
        }

        // Any byte string as samples: encoding takes whole samples only.
        codec_state encoder;
        int before = encoded_byte_count(encoder, codec, length / 2);
        str encoded = encode_from_linear(encoder, codec, text);
        if (str_length(encoded) != before) abort();
    }
    return 0;
}
