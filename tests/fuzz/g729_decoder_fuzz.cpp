// Fuzz target for the G.729 decoder: any payload, with erasure and parity
// flags from its first byte. Checks that every frame's parameters pack back
// to its bytes, that pitch lags stay in range and that decoding is a pure
// function of the record's initial state.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/g729.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void decode(const uint8_t* data, size_t size, uint8_t flags, int16_t* out, size_t max_frames) {
    g729_state state;
    init_g729_state(state);
    for (size_t f = 0; f < max_frames && (f + 1) * 10 <= size; f++) {
        bool erased = (flags >> (f % 4)) & 1;
        bool parity_error = (flags >> (4 + f % 4)) & 1;
        g729_decode_with_flags(state, data + f * 10, erased, parity_error, out + f * 80);
        check(state.pitch_lags[0] >= 19 && state.pitch_lags[0] <= 144);
        check(state.pitch_lags[1] >= 19 && state.pitch_lags[1] <= 144);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    uint8_t flags = data[0];
    data++;
    size--;
    constexpr size_t max_frames = 32;
    for (size_t f = 0; f < max_frames && (f + 1) * 10 <= size; f++) {
        int16_t params[11];
        uint8_t again[10];
        g729_unpack_bits(data + f * 10, params);
        g729_pack_bits(params, again);
        check(std::memcmp(again, data + f * 10, 10) == 0);
    }
    static int16_t first[max_frames * 80], second[max_frames * 80];
    decode(data, size, flags, first, max_frames);
    decode(data, size, flags, second, max_frames);
    size_t frames = size / 10 < max_frames ? size / 10 : max_frames;
    check(std::memcmp(first, second, frames * 80 * sizeof(int16_t)) == 0);
    return 0;
}
