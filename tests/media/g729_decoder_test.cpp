// G.729 decoder and post-filter against libbcg729, sample for sample.
#include <gtest/gtest.h>

#include "media/g729.h"
#include "tests/media/g729_fixtures.h"

using namespace g729_test;

TEST(G729Decoder, EqualsReferenceOnReferenceBitstream) {
    samples voice = voice_fixture();
    reference_encoder encoder;
    bytes stream = encoder.encode(voice);
    reference_decoder decoder;
    samples expected = decoder.decode(stream);
    samples got = decode_all(stream);
    EXPECT_EQ(first_difference(got, expected), -1);
}

TEST(G729Decoder, EqualsReferenceOnRandomFrames) {
    bytes stream = random_frames(3000, 7);
    reference_decoder decoder;
    samples expected = decoder.decode(stream);
    samples got = decode_all(stream);
    EXPECT_EQ(first_difference(got, expected), -1);
}
