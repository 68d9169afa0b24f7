// Payload conversion: frame sizes, byte orders, GSM buffering, bad payloads
// and the reset of a channel between calls.
#include "media/payload_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/g711.h"
#include "media/gsm_codec.h"

namespace {
namespace media_payload_conversion {

// The length handed to str is in bytes, twice the sample count: 80 samples make a string of 160
// bytes, in the machine's own byte order.
str samples_of(const std::vector<int16_t>& v) {
    return str(v.data(), int(2 * v.size()));
}

// Reverses samples_of. The count is halved with integer division, so an odd last byte is left out:
// 5 bytes give 2 samples. The memcpy spares the string's bytes from having to be aligned for
// int16_t.
std::vector<int16_t> vector_of(const str& s) {
    std::vector<int16_t> v(size_t(str_length(s) / 2));
    memcpy(v.data(), str_data(s), 2 * v.size());
    return v;
}

// Two sines added at 8000 samples a second, with peaks below 12000 + 4000 = 16000, so the cast to
// int16_t cannot overflow. The phase depends on start + i: tone(80, 80) goes on exactly where
// tone(80) ended, which lets a test feed one unbroken signal in pieces.
std::vector<int16_t> tone(int n, int start = 0) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = int16_t(12000 * std::sin((start + i) * 2 * M_PI * 440 / 8000) +
                               4000 * std::sin((start + i) * 2 * M_PI * 1130 / 8000));
    return v;
}

// gtest builds a new fixture object for each test, so init_codecs runs again before every one of
// them.
class PayloadConversion : public testing::Test {
  protected:
    void SetUp() override { init_codecs(); }
};

TEST_F(PayloadConversion, TenMillisecondFrameSizes) {
    // The byte counts belong to 80 samples, 10 ms at 8000 Hz: two bytes a sample for the linear
    // kinds, one for G.711, half of one for G.726 at 32 kbit/s, and 10 bytes for a G.729 frame.
    // codec_cn carries no samples, hence 0.
    struct {
        codec_id codec;
        int bytes;
    } cases[] = {
        {codec_linear, 160}, {codec_pcmu, 80},  {codec_pcma, 80},  {codec_g726_32, 40},
        {codec_aal2_g726_32, 40}, {codec_g722, 80}, {codec_cn, 0}, {codec_l16, 160},
        {codec_l16l, 160},   {codec_l16b, 160}, {codec_telephone_event, 80},
        {codec_g729, 10},
    };
    for (auto& c : cases) {
        // A new state per row keeps the coder memory of one codec from reaching the next row.
        codec_state state;
        str frame = samples_of(tone(80));
        str payload = encode_from_linear(state, c.codec, frame);
        EXPECT_EQ(str_length(payload), c.bytes) << c.codec;
        str back = decode_to_linear(state, c.codec, payload, true);
        // Decoding has to give back the 160 bytes that went in, except for the codec_cn row, where
        // the empty payload gives an empty result.
        EXPECT_EQ(str_length(back), c.bytes ? 160 : 0) << c.codec;
    }
}

TEST_F(PayloadConversion, LosslessAndG711Conversions) {
    codec_state state;
    // The bytes 01 02 read high byte first are 0x0102 = 258, and low byte first 0x0201 = 513.
    // These lines pin codec_l16 to the same order as codec_l16b, while codec_l16l is the reverse.
    EXPECT_EQ(vector_of(decode_to_linear(state, codec_l16, str_bytes(0x01, 0x02), true)),
              std::vector<int16_t>{258});
    EXPECT_EQ(vector_of(decode_to_linear(state, codec_l16b, str_bytes(0x01, 0x02), true)),
              std::vector<int16_t>{258});
    EXPECT_EQ(vector_of(decode_to_linear(state, codec_l16l, str_bytes(0x01, 0x02), true)),
              std::vector<int16_t>{513});
    EXPECT_TRUE(str_equals(encode_from_linear(state, codec_l16b, samples_of({258})), str_bytes(0x01, 0x02)));
    EXPECT_TRUE(str_equals(encode_from_linear(state, codec_l16l, samples_of({258})), str_bytes(0x02, 0x01)));
    // Codes at the ends of the G.711 scales: 0xD5 and 0x55 are the smallest A-law steps, +8 and
    // -8, and 0x80 and 0x00 are the largest mu-law values, +32124 and -32124. A swapped sign bit
    // or a mixed-up table shows at once.
    EXPECT_EQ(vector_of(decode_to_linear(state, codec_pcma, str_bytes(0xD5, 0x55), true)),
              (std::vector<int16_t>{8, -8}));
    EXPECT_EQ(vector_of(decode_to_linear(state, codec_pcmu, str_bytes(0x80, 0x00), true)),
              (std::vector<int16_t>{32124, -32124}));
    str frame = samples_of(tone(80));
    EXPECT_TRUE(str_equals(decode_to_linear(state, codec_linear, frame, true), frame));
    EXPECT_TRUE(str_equals(encode_from_linear(state, codec_linear, frame), frame));
    // A-law is expected to be made from the mu-law code, byte for byte. Coding straight from
    // linear to A-law rounds some samples differently, so such a change would fail here.
    EXPECT_TRUE(str_equals(encode_from_linear(state, codec_pcma, frame), ulaw_to_alaw(linear_to_ulaw(frame))));
    EXPECT_TRUE(str_is_empty(decode_to_linear(state, codec_cn, str_repeat('x', 10), true)));
    EXPECT_TRUE(str_is_empty(encode_from_linear(state, codec_cn, frame)));
}

// RFC 3551: the first sample's code in the low four bits; AAL2 the other way.
TEST_F(PayloadConversion, G726BitOrders) {
    std::vector<int16_t> input = tone(80);
    // The reference coder yields one 4-bit code per sample with no packing, so both bit orders
    // below are checked against the same codes.
    g726_state reference;
    init_g726_state(reference);
    std::vector<int> codes;
    for (int16_t x : input) codes.push_back(g726_encode(reference, x));
    for (codec_id codec : {codec_g726_32, codec_aal2_g726_32}) {
        codec_state state;
        str payload = encode_from_linear(state, codec, samples_of(input));
        ASSERT_EQ(str_length(payload), 40);
        for (int i = 0; i < 40; i++) {
            int first = codes[size_t(2 * i)], second = codes[size_t(2 * i + 1)];
            // With first = 3 and second = 10, codec_g726_32 packs 3 | 10 << 4 = 0xA3 and
            // codec_aal2_g726_32 packs 3 << 4 | 10 = 0x3A.
            int expected = codec == codec_g726_32 ? first | second << 4 : first << 4 | second;
            ASSERT_EQ(str_char_at(payload, i), expected) << codec << " byte " << i;
        }
        // The expected samples come from a decoder that has seen nothing before. The channel's
        // state has already encoded this tone, so equal output also shows that encoding leaves the
        // decoding memory alone.
        g726_state decoder;
        init_g726_state(decoder);
        std::vector<int16_t> expected;
        for (int c : codes) expected.push_back(g726_decode(decoder, c));
        EXPECT_EQ(vector_of(decode_to_linear(state, codec, payload, true)), expected) << codec;
    }
    codec_state state;
    // Two samples share a byte, so the 81st has no partner and is dropped instead of giving a
    // half-filled 41st byte.
    EXPECT_EQ(str_length(encode_from_linear(state, codec_g726_32, samples_of(tone(81)))), 40);
}

TEST_F(PayloadConversion, GsmSendsOneFrameEvery20Milliseconds) {
    codec_state state;
    // A GSM frame covers 160 samples and takes 33 bytes. The first 80 samples are kept in the
    // state and give an empty payload, the next 80 complete the frame, and the third call begins
    // another one.
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(80)))), 0);
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(80, 80)))), 33);
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(80, 160)))), 0);
    // Another codec in between ends the frame in progress.
    encode_from_linear(state, codec_pcmu, samples_of(tone(80)));
    EXPECT_EQ(state.remainder_count, 0);
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(80)))), 0);
    // Encoding with codec_g722 leaves the waiting GSM samples in place, unlike codec_pcmu above:
    // the 80 kept before it and the 80 after it still make one 33-byte frame.
    encode_from_linear(state, codec_g722, samples_of(tone(80)));
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(80)))), 33);
    // Nothing is waiting at this point, so 400 samples are two frames of 160, 66 bytes, and 80
    // samples stay behind for the next call.
    EXPECT_EQ(str_length(encode_from_linear(state, codec_gsm, samples_of(tone(400)))), 66);
    EXPECT_EQ(state.remainder_count, 80);
}

TEST_F(PayloadConversion, GsmReceivingHandsOutTenMillisecondsAtATime) {
    codec_state sender;
    str frames = encode_from_linear(sender, codec_gsm, samples_of(tone(320)));
    ASSERT_EQ(str_length(frames), 66);
    str one = str_left(frames, 33);

    codec_state state;
    // With false as the last argument one 33-byte frame is handed out in halves: 160 bytes now,
    // the other 160 on a call with an empty payload, then nothing. With true the whole result
    // comes at once, 2 x 160 samples = 640 bytes for two frames.
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, one, false)), 160);
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, str(), false)), 160);
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, str(), false)), 0);
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, frames, true)), 640);
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, str(), true)), 0);

    // A WAV49 block of two frames.
    str block = str_repeat('\0', 65);
    // 65 bytes are taken as two frames, 320 samples, even though the block is all zeros. The check
    // for a signature that rejects a 33-byte frame of zeros in the next test does not apply to
    // this length.
    EXPECT_EQ(str_length(decode_to_linear(state, codec_gsm, block, true)), 640);
}

TEST_F(PayloadConversion, BadPayloadsGiveEmptyResultsAndNoStaleSamples) {
    struct {
        codec_id codec;
        int length;
    } cases[] = {
        {codec_linear, 3}, {codec_l16, 1}, {codec_l16l, 159}, {codec_l16b, 7},
        {codec_gsm, 32},   {codec_gsm, 34}, {codec_gsm, 64},  {codec_gsm, 100},
        {13, 80},          {-1, 80},        {1000, 80},       {codec_cn, 5},
    };
    for (auto& c : cases) {
        codec_state state;
        // The fill byte 0xD3 begins with the 0xD that marks a GSM frame, so the GSM rows are
        // refused for their length and not for a wrong signature. The linear rows have an odd byte
        // count, and 13, -1 and 1000 are refused as codec numbers.
        EXPECT_TRUE(str_is_empty(decode_to_linear(state, c.codec, str_repeat('\xD3', c.length), true)))
            << c.codec << " " << c.length;
        // The count computed ahead must agree with the decoder: a caller that sizes its buffer
        // from it gets 0 for the same inputs.
        EXPECT_EQ(decoded_sample_count(state, c.codec, c.length, true), 0);
    }
    codec_state state;
    EXPECT_TRUE(str_is_empty(encode_from_linear(state, 13, samples_of(tone(80)))));

    // A GSM frame without the signature, or a payload of another length,
    // drops what was still buffered.
    codec_state sender;
    str frame = encode_from_linear(sender, codec_gsm, samples_of(tone(160)));
    // The first string has the right length but no 0xD in front, the second has the 0xD but 40
    // bytes. Each receiver still holds the second half of a good frame, and the empty call at the
    // end shows that this half was discarded too.
    for (const str& bad : {str_repeat('\0', 33), str_repeat('\xD0', 40)}) {
        codec_state receiver;
        EXPECT_EQ(str_length(decode_to_linear(receiver, codec_gsm, frame, false)), 160);
        EXPECT_TRUE(str_is_empty(decode_to_linear(receiver, codec_gsm, bad, false)));
        EXPECT_TRUE(str_is_empty(decode_to_linear(receiver, codec_gsm, str(), false)));
    }

    // The buffer forms never write past the room they are given.
    int16_t out[100];
    uint8_t payload[80] = {};
    // Room is counted in samples when decoding and in bytes when encoding. A result that does not
    // fit is refused whole: 79 places for 80 samples give 0, not 79.
    EXPECT_EQ(decode_to_linear(state, codec_pcmu, payload, 80, true, out, 79), 0);
    EXPECT_EQ(decode_to_linear(state, codec_pcmu, payload, 80, true, out, 80), 80);
    uint8_t bytes[10];
    EXPECT_EQ(encode_from_linear(state, codec_pcmu, out, 80, bytes, 10), 0);
}

// After reset_codec_state a channel codes exactly as a new one: nothing of
// the last call's coder memories or buffers is left.
TEST_F(PayloadConversion, ResetLeavesNothingOfTheLastCall) {
    codec_id codecs[] = {codec_pcmu, codec_pcma, codec_gsm, codec_g726_32, codec_aal2_g726_32,
                         codec_g722, codec_l16, codec_g729};
    codec_state used;
    for (codec_id codec : codecs) {
        // 240 samples are one and a half GSM frames, so the encoder is left with unsent samples,
        // and decoding with false leaves decoded ones waiting. Both kinds of leftover have to be
        // gone after the reset.
        str payload = encode_from_linear(used, codec, samples_of(tone(240)));
        decode_to_linear(used, codec, payload, false);
    }
    encode_from_linear(used, codec_gsm, samples_of(tone(80)));
    // Guards the test itself: without samples waiting here, a reset that forgot the remainder
    // would go unnoticed.
    ASSERT_GT(used.remainder_count, 0);
    reset_codec_state(used);
    codec_state fresh;
    for (codec_id codec : codecs) {
        // 320 samples divide evenly into GSM and G.729 frames, so a remainder or coder memory
        // surviving in used would change the bytes. The start of 7 gives a different phase from
        // the signal used before the reset.
        str a = encode_from_linear(used, codec, samples_of(tone(320, 7)));
        str b = encode_from_linear(fresh, codec, samples_of(tone(320, 7)));
        EXPECT_TRUE(str_equals(a, b)) << codec;
        EXPECT_TRUE(str_equals(decode_to_linear(used, codec, a, true), decode_to_linear(fresh, codec, b, true)))
            << codec;
    }
    EXPECT_TRUE(str_is_empty(decode_to_linear(used, codec_gsm, str(), true)));
}

TEST_F(PayloadConversion, CopiesStartFresh) {
    codec_state original;
    codec_state sender;
    str frame = encode_from_linear(sender, codec_gsm, samples_of(tone(160)));
    // The original is loaded in three ways: half a decoded GSM frame to hand out, 80 samples
    // waiting to be encoded, and G.722 history. A copy must take over none of them.
    decode_to_linear(original, codec_gsm, frame, false);
    encode_from_linear(original, codec_gsm, samples_of(tone(80)));
    encode_from_linear(original, codec_g722, samples_of(tone(80)));
    codec_state copy(original);
    EXPECT_EQ(copy.remainder_count, 0);
    EXPECT_TRUE(str_is_empty(decode_to_linear(copy, codec_gsm, str(), false)));
    EXPECT_EQ(copy.g722.last_input, 0);
    codec_state assigned;
    assigned = original;
    EXPECT_TRUE(str_is_empty(decode_to_linear(assigned, codec_gsm, str(), false)));
    // Copying and assigning leave the source as it was: its second half of the GSM frame is still
    // there to be handed out.
    EXPECT_EQ(str_length(decode_to_linear(original, codec_gsm, str(), false)), 160);
}

TEST_F(PayloadConversion, ResetEncoderRestartsGsmOnly) {
    codec_state a, b;
    // 1600 samples are exactly ten GSM frames, so no samples wait afterwards. What the reset has
    // to clear is the coder's memory of the signal, compared here with the unused state b.
    encode_from_linear(a, codec_gsm, samples_of(tone(1600)));
    reset_encoder(a, codec_gsm);
    EXPECT_TRUE(str_equals(encode_from_linear(a, codec_gsm, samples_of(tone(160, 3))),
                           encode_from_linear(b, codec_gsm, samples_of(tone(160, 3)))));
    encode_from_linear(a, codec_g722, samples_of(tone(80)));
    int16_t before = a.g722.last_input;
    reset_encoder(a, codec_g722);
    EXPECT_EQ(a.g722.last_input, before);
}

// G.729 goes frame by frame through the channel's two records: whole 10 ms
// frames only, each direction with its own memory.
TEST_F(PayloadConversion, G729WholeFramesThroughTheChannelRecords) {
    codec_state state;
    EXPECT_EQ(encoded_byte_count(state, codec_g729, 85), 10);
    EXPECT_EQ(decoded_sample_count(state, codec_g729, 25, true), 160);
    EXPECT_EQ(decoded_sample_count(state, codec_g729, 9, true), 0);

    // 85 samples give one frame and the last 5 are dropped; 25 bytes give
    // two frames and the last 5 are not read.
    std::vector<int16_t> input = tone(800);
    // The second call starts at sample 80 and not 85, because the 5 extra samples were dropped and
    // not kept. Its 720 samples make nine frames, so the two payloads join into the 100 bytes of
    // an unbroken run.
    str first = encode_from_linear(state, codec_g729, samples_of(std::vector<int16_t>(input.begin(), input.begin() + 85)));
    ASSERT_EQ(str_length(first), 10);
    str rest = encode_from_linear(state, codec_g729, samples_of(std::vector<int16_t>(input.begin() + 80, input.end())));
    ASSERT_EQ(str_length(rest), 90);
    str payload = first + rest;
    g729_state encoder;
    init_g729_state(encoder);
    uint8_t expected[100];
    // One encoder runs over all ten frames without a break. Matching it proves that the channel
    // carries its G.729 memory from the first call to the second.
    for (int f = 0; f < 10; f++) g729_encode_bytes(encoder, input.data() + 80 * f, expected + 10 * f);
    EXPECT_EQ(memcmp(str_data(payload), expected, 100), 0);

    str padded = str_left(payload, 20) + str_repeat('\xFF', 5);
    std::vector<int16_t> decoded = vector_of(decode_to_linear(state, codec_g729, padded, true));
    ASSERT_EQ(decoded.size(), 160u);
    g729_state decoder;
    init_g729_state(decoder);
    int16_t frame[80];
    for (int f = 0; f < 2; f++) {
        g729_decode_bytes(decoder, expected + 10 * f, frame);
        EXPECT_EQ(memcmp(decoded.data() + 80 * f, frame, sizeof frame), 0) << "frame " << f;
    }

    // The round trip carries the tone: well above the noise once the coder
    // has settled (the decoded signal lags the input by 40 samples).
    std::vector<int16_t> back = vector_of(decode_to_linear(state, codec_g729, str_right(payload, 80), true));
    double signal = 0, noise = 0;
    for (size_t i = 160; i < back.size(); i++) {
        // The decoder has already taken the first two frames, so back[0] belongs near input[160],
        // and 40 less for the lag. Starting at i = 160 skips 20 ms of settling, and the highest
        // index, 639 + 120 = 759, stays within the 800 samples.
        double e = double(input[i + 160 - 40]) - back[i];
        signal += double(input[i + 160 - 40]) * input[i + 160 - 40];
        noise += e * e;
    }
    // 3 dB means the signal has about twice the energy of the error. It is a coarse bound that
    // catches a wrong frame order or lost memory, not a measure of quality.
    EXPECT_GT(10 * std::log10(signal / noise), 3.0);
}

// Sending restarts with a fresh encoder; the receiving record goes on.
TEST_F(PayloadConversion, ResetEncoderRestartsG729SendingOnly) {
    // Both channels get the same history in both directions and a alone is reset, so b shows what
    // an unreset channel does.
    codec_state a, b;
    str sent = encode_from_linear(a, codec_g729, samples_of(tone(800)));
    encode_from_linear(b, codec_g729, samples_of(tone(800)));
    decode_to_linear(a, codec_g729, sent, true);
    decode_to_linear(b, codec_g729, sent, true);
    reset_encoder(a, codec_g729);
    codec_state fresh;
    str next = samples_of(tone(400, 11));
    EXPECT_TRUE(str_equals(encode_from_linear(a, codec_g729, next), encode_from_linear(fresh, codec_g729, next)));
    // Without this line the test could pass on a signal for which the encoder's memory makes no
    // difference.
    EXPECT_FALSE(str_equals(encode_from_linear(b, codec_g729, next), encode_from_linear(fresh, codec_g729, next)));
    EXPECT_TRUE(str_equals(decode_to_linear(a, codec_g729, sent, true), decode_to_linear(b, codec_g729, sent, true)));
}

// Two channels coded in turn, packet by packet, give what each gives alone.
TEST_F(PayloadConversion, InterleavedG729ChannelsKeepTheirOwnMemories) {
    std::vector<int16_t> voices[2] = {tone(1600), tone(1600, 1234)};
    // The states in alone code one voice straight through, those in together take turns. If the
    // coder kept memory outside its state, the two would drift apart.
    codec_state together[2], alone[2];
    std::vector<str> packets[2];
    for (int c = 0; c < 2; c++)
        for (int p = 0; p < 10; p++)
            packets[c].push_back(encode_from_linear(
                alone[c], codec_g729,
                samples_of(std::vector<int16_t>(voices[c].begin() + 160 * p, voices[c].begin() + 160 * (p + 1)))));
    for (int p = 0; p < 10; p++) {
        for (int c = 0; c < 2; c++) {
            str mixed = encode_from_linear(
                together[c], codec_g729,
                samples_of(std::vector<int16_t>(voices[c].begin() + 160 * p, voices[c].begin() + 160 * (p + 1))));
            EXPECT_TRUE(str_equals(mixed, packets[c][size_t(p)])) << "channel " << c << " packet " << p;
        }
    }
    codec_state solo;
    std::vector<str> heard;
    for (int p = 0; p < 10; p++) heard.push_back(decode_to_linear(solo, codec_g729, packets[1][size_t(p)], true));
    for (int p = 0; p < 10; p++) {
        // The result is not used. The call is there to run the other channel's decoder between two
        // packets of channel 1.
        decode_to_linear(together[0], codec_g729, packets[0][size_t(p)], true);
        EXPECT_TRUE(str_equals(decode_to_linear(together[1], codec_g729, packets[1][size_t(p)], true),
                               heard[size_t(p)]))
            << "packet " << p;
    }
}

}  // namespace media_payload_conversion
}  // namespace
