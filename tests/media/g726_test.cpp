// G.726 against the ITU conformance sequences at all four rates. The
// sequences are A-law or mu-law; the coder is uniform PCM, so the test
// expands the input and compresses the output with synchronous coding
// adjustment, as a log-PCM G.726 coder does around the same core.
#include "media/g726.h"

#include <gtest/gtest.h>

#include <string>

#include "media/g711.h"
#include "tests/media/codec_test_data.h"

namespace {
namespace media_g726 {

// G.711 A-law proper (the media path only converts A-law through mu-law).
int alaw_expand(int code) {
    int c = code ^ 0x55;
    int segment = (c >> 4) & 7, mantissa = c & 15;
    int magnitude = segment == 0 ? 2 * mantissa + 1 : (2 * mantissa + 33) << (segment - 1);
    return ((c & 0x80) ? magnitude : -magnitude) << 3;
}

int alaw_compress(int value13) {
    int sign = 0x80, magnitude = value13;
    if (value13 < 0) {
        sign = 0;
        magnitude = -value13 - 1;
    }
    if (magnitude > 4095) magnitude = 4095;
    int segment = 0;
    while (segment < 7 && magnitude >= (32 << segment)) segment++;
    int mantissa = segment == 0 ? magnitude >> 1 : (magnitude >> segment) & 15;
    return (sign | segment << 4 | mantissa) ^ 0x55;
}

int expand(bool alaw, int code) {
    return alaw ? alaw_expand(code) : ulaw_decode(uint8_t(code));
}

// The 14-bit reconstructed signal to a log-PCM code.
int compress(bool alaw, int sr) {
    return alaw ? alaw_compress(sr >> 1) : ulaw_encode(int16_t(sr * 4));
}

// The neighbouring log-PCM code below or above.
int step_code(bool alaw, int code, bool down) {
    if (alaw) {
        int c = code ^ 0x55;
        int ordinal = (c & 0x80) ? (c & 0x7F) : -(c & 0x7F) - 1;
        ordinal += down ? -1 : 1;
        if (ordinal > 127) ordinal = 127;
        if (ordinal < -128) ordinal = -128;
        return (ordinal >= 0 ? 0x80 | ordinal : -(ordinal + 1)) ^ 0x55;
    }
    if (down) return (code & 0x80) ? (code == 0xFF ? 0x7E : code + 1) : (code == 0 ? 0 : code - 1);
    return (code & 0x80) ? (code == 0x80 ? 0x80 : code - 1) : (code == 0x7F ? 0xFE : code + 1);
}

// One decoded sample as a log-PCM decoder gives it: compressed, then moved
// one code up or down when re-encoding it would not give the same code.
int decode_to_log(g726_state& state, int code, bool alaw) {
    g726_estimate next = g726_predict(state);
    int sp = compress(alaw, g726_decode(state, code) / 4);
    int again = g726_quantize(state.rate, (expand(alaw, sp) >> 2) - next.se, next.y);
    int half = 1 << (state.rate - 1);
    code &= (1 << state.rate) - 1;
    if (again == code) return sp;
    return step_code(alaw, sp, (again ^ half) > (code ^ half));
}

struct rate_case {
    int kbits;
    int bits;
};
const rate_case rates[] = {{16, 2}, {24, 3}, {32, 4}, {40, 5}};

g726_state state_at(int bits) {
    g726_state s;
    g726_reset(s);
    s.rate = bits;
    return s;
}

// Where the standard's signal estimate wraps round 16 bits this coder's
// saturates, so from the first estimate at a limit on the two may differ.
bool estimate_at_limit(const g726_state& s) {
    g726_estimate e = g726_predict(s);
    return e.se >= 16383 || e.se <= -16384 || e.sez >= 16383 || e.sez <= -16384;
}

// How far a sequence matched: its length when every sample did, else the
// sample where the estimate reached its limit; -1 for a difference before.
struct match {
    long matched;
    long length;
};

// The encoder: A-law or mu-law input expanded, codes compared.
match encode_sequence(int bits, const std::string& input_name, const std::string& codes_name) {
    std::vector<int> input = read_itu_words(input_name);
    std::vector<int> expected = read_itu_words(codes_name);
    bool alaw = input_name.back() == 'a';
    g726_state s = state_at(bits);
    if (input.empty() || input.size() != expected.size()) return {-1, 0};
    for (size_t i = 0; i < input.size(); i++) {
        if (estimate_at_limit(s)) return {long(i), long(input.size())};
        if (g726_encode(s, int16_t(expand(alaw, input[i] & 0xFF))) != expected[i]) return {-1, long(i)};
    }
    return {long(input.size()), long(input.size())};
}

// The decoder: codes in, log-PCM out of either law.
match decode_sequence(int bits, const std::string& codes_name, const std::string& output_name) {
    std::vector<int> codes = read_itu_words(codes_name);
    std::vector<int> expected = read_itu_words(output_name);
    bool alaw = output_name[output_name.size() - 3] == 'a' || output_name[output_name.size() - 3] == 'c';
    g726_state s = state_at(bits);
    if (codes.empty() || codes.size() != expected.size()) return {-1, 0};
    for (size_t i = 0; i < codes.size(); i++) {
        if (estimate_at_limit(s)) return {long(i), long(codes.size())};
        if (decode_to_log(s, codes[i], alaw) != (expected[i] & 0xFF)) return {-1, long(i)};
    }
    return {long(codes.size()), long(codes.size())};
}

// The conformance sequences: normal and overload input ("n", "v"), A-law
// and mu-law ("a", "m"); decoded to the same law, or to the other ("x":
// A-law codes to mu-law, "c": mu-law codes to A-law); and the decoder-only
// sequences ("i"), which drive the predictor to its limits. Every sample
// matches bit for bit up to the first estimate at its limit, and only the
// 40 kbit/s overload and the decoder-only sequences get there.
TEST(G726, MatchesItuSequencesUntilTheEstimateSaturates) {
    for (const rate_case& r : rates) {
        std::string k = std::to_string(r.kbits);
        struct {
            bool encode;
            std::string in, out;
        } files[] = {
            {true, "nrm.a", "rn" + k + "fa.i"},   {true, "nrm.m", "rn" + k + "fm.i"},
            {true, "ovr.a", "rv" + k + "fa.i"},   {true, "ovr.m", "rv" + k + "fm.i"},
            {false, "rn" + k + "fa.i", "rn" + k + "fa.o"}, {false, "rn" + k + "fa.i", "rn" + k + "fx.o"},
            {false, "rn" + k + "fm.i", "rn" + k + "fm.o"}, {false, "rn" + k + "fm.i", "rn" + k + "fc.o"},
            {false, "rv" + k + "fa.i", "rv" + k + "fa.o"}, {false, "rv" + k + "fa.i", "rv" + k + "fx.o"},
            {false, "rv" + k + "fm.i", "rv" + k + "fm.o"}, {false, "rv" + k + "fm.i", "rv" + k + "fc.o"},
            {false, "i" + k, "ri" + k + "fa.o"},  {false, "i" + k, "ri" + k + "fm.o"},
        };
        for (auto& f : files) {
            match m = f.encode ? encode_sequence(r.bits, "g726/" + f.in, "g726/" + f.out)
                               : decode_sequence(r.bits, "g726/" + f.in, "g726/" + f.out);
            SCOPED_TRACE(f.out);
            ASSERT_GE(m.matched, 0) << "differs at sample " << m.length;
            bool stress = f.in[0] == 'i' || (r.kbits == 40 && f.in[1] == 'v') || (r.kbits == 40 && f.in[0] == 'o');
            if (!stress) {
                EXPECT_EQ(m.matched, m.length);
            }
            EXPECT_GT(m.matched, 400);
        }
    }
}

TEST(G726, EdgeCases) {
    g726_state s;
    init_g726_state(s);
    EXPECT_EQ(s.rate, 4);
    EXPECT_EQ(g726_decode(s, 0), 0);
    init_g726_state(s);
    EXPECT_EQ(g726_decode(s, 15), 0);
    init_g726_state(s);
    EXPECT_EQ(g726_encode(s, 0), 15);
    EXPECT_EQ(s.yu, 544);

    g726_state a, b;
    init_g726_state(a);
    init_g726_state(b);
    for (int i = 0; i < 50; i++) EXPECT_EQ(g726_decode(a, 0x1F & (i * 7)), g726_decode(b, 0x0F & (i * 7)));

    // The encoder never sends 0 at 32 kbit/s.
    init_g726_state(s);
    for (int i = 0; i < 8000; i++) {
        int code = g726_encode(s, int16_t((i * 7919) % 65536 - 32768));
        ASSERT_GE(code, 1);
        ASSERT_LE(code, 15);
    }

    // A transition: with TD set, a large difference clears the predictor.
    init_g726_state(s);
    s.td = 1;
    s.yu = 5120;
    s.ap = 300;
    s.a1 = 1000;
    s.a2 = -12000;
    s.b[0] = 500;
    g726_decode(s, 7);
    EXPECT_EQ(s.a1, 0);
    EXPECT_EQ(s.a2, 0);
    EXPECT_EQ(s.b[0], 0);
    EXPECT_EQ(s.td, 0);
    EXPECT_EQ(s.ap, 256);

    g726_reset(s);
    EXPECT_EQ(s.rate, 4);
    EXPECT_EQ(s.yl, 34816);
    EXPECT_EQ(s.dq[5], 32);
}

// Full-scale square waves through a 32 kbit/s encoder and decoder keep
// their sign after each edge has settled; with the standard's wrapping
// estimate a few hundred samples come out as their opposite.
TEST(G726, LoudInputClipsInsteadOfWrapping) {
    int flips = 0;
    for (int amplitude : {32767, 30000, 25000}) {
        g726_state encoder, decoder;
        init_g726_state(encoder);
        init_g726_state(decoder);
        for (int i = 0; i < 8000; i++) {
            int16_t x = int16_t((i / 40) % 2 ? -amplitude : amplitude);
            int16_t y = g726_decode(decoder, g726_encode(encoder, x));
            if (i >= 400 && i % 40 >= 8 && (y < 0) != (x < 0)) flips++;
        }
    }
    EXPECT_EQ(flips, 0);
}

}  // namespace media_g726
}  // namespace
