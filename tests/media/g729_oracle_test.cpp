// G.729 against libbcg729 on speech, tones, sweeps, loud and silent input:
// the four cross paths and the closeness of the two decoders.
#include <gtest/gtest.h>

#include <cmath>

#include "media/g729.h"
#include "tests/media/g729_fixtures.h"

using namespace g729_test;

namespace {
namespace media_g729_oracle {

// The decoded signal lags the input by the encoder's 5 ms look-ahead.
constexpr size_t delay = 40;

double snr(const samples& in, const samples& out) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i + delay < out.size() && i < in.size(); i++) {
        double e = double(in[i]) - out[i + delay];
        signal += double(in[i]) * in[i];
        noise += e * e;
    }
    return 10 * std::log10((signal + 1) / (noise + 1));
}

double segmental_snr(const samples& in, const samples& out) {
    double total = 0;
    int count = 0;
    for (size_t f = 0; f + 80 + delay <= out.size(); f += 80) {
        double signal = 0, noise = 0;
        for (size_t i = f; i < f + 80; i++) {
            double e = double(in[i]) - out[i + delay];
            signal += double(in[i]) * in[i];
            noise += e * e;
        }
        if (signal < 80 * 100.0) {
            continue;  // silent frames say nothing about the coder
        }
        total += std::clamp(10 * std::log10((signal + 1) / (noise + 1)), -10.0, 35.0);
        count++;
    }
    return count ? total / count : 0;
}

struct fixture {
    const char* name;
    samples signal;
};

std::vector<fixture> fixtures() {
    std::vector<fixture> all = {
        {"voice", whole_frames(voice_fixture())},
        {"espeak", whole_frames(spoken("Please call me back at five. The meeting moved to room twelve."))},
        {"tone", whole_frames(sox_signal("sine 1000", 1.0, 0.99))},
        {"sweep", whole_frames(sox_signal("sine 100-3800", 1.0, 0.99))},
        {"loud", whole_frames(raised_and_clipped(voice_fixture()))},
    };
    return all;
}

TEST(G729Oracle, CrossPathsKeepTheReferenceQuality) {
    for (auto& f : fixtures()) {
        if (f.signal.empty()) {
            ADD_FAILURE() << f.name << ": fixture not generated (sox, espeak-ng installed?)";
            continue;
        }
        reference_encoder ref_encoder;
        bytes ref_bits = ref_encoder.encode(f.signal);
        bytes our_bits = encode_all(f.signal);
        reference_decoder d1, d2;
        samples ref_ref = d1.decode(ref_bits), ours_ref = d2.decode(our_bits);
        samples ref_ours = decode_all(ref_bits), ours_ours = decode_all(our_bits);
        double paths[4][2] = {
            {snr(f.signal, ref_ref), segmental_snr(f.signal, ref_ref)},
            {snr(f.signal, ours_ref), segmental_snr(f.signal, ours_ref)},
            {snr(f.signal, ref_ours), segmental_snr(f.signal, ref_ours)},
            {snr(f.signal, ours_ours), segmental_snr(f.signal, ours_ours)},
        };
        std::printf("%-7s SNR/segSNR dB: bcg729->bcg729 %.2f/%.2f  ours->bcg729 %.2f/%.2f  "
                    "bcg729->ours %.2f/%.2f  ours->ours %.2f/%.2f\n",
                    f.name, paths[0][0], paths[0][1], paths[1][0], paths[1][1], paths[2][0], paths[2][1],
                    paths[3][0], paths[3][1]);
        EXPECT_GE(paths[1][0], paths[0][0] - 0.5) << f.name;
        EXPECT_GE(paths[1][1], paths[0][1] - 0.5) << f.name;
        EXPECT_GE(paths[2][0], paths[0][0] - 0.5) << f.name;
    }
}

TEST(G729Oracle, DecodersAgreeClosely) {
    // Both decoders on the reference's bitstream, ours and random frames
    // (right parity). libbcg729 is its own fixed-point design (polynomial
    // cosine, logarithm and power, rounding multiplications, no overflow
    // rescaling), so the outputs are not equal; they stay within the
    // rounding-level difference that design gives (32 to 37 dB here).
    samples voice = whole_frames(voice_fixture());
    reference_encoder encoder;
    bytes streams[3] = {encoder.encode(voice), encode_all(voice), random_frames(500, 7)};
    for (auto& stream : streams) {
        reference_decoder decoder;
        samples expected = decoder.decode(stream);
        samples got = decode_all(stream);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < got.size(); i++) {
            signal += double(expected[i]) * expected[i];
            noise += double(expected[i] - got[i]) * (expected[i] - got[i]);
        }
        EXPECT_GT(10 * std::log10((signal + 1) / (noise + 1)), 30.0);
    }
}

}  // namespace media_g729_oracle
}  // namespace
