// G.711 mu-law and A-law: the table look-ups behind PCMU and PCMA, and the
// host byte order of linear sample buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/str.h"

// One sample or code. A-law is never expanded or compressed directly: it is
// converted to or from mu-law, so both directions pass the mu-law grid.
extern const std::array<int16_t, 256> ulaw_expansion;
extern const std::array<uint8_t, 16384> ulaw_compression;  // by sample / 4 + 8192
extern const std::array<uint8_t, 256> alaw_to_ulaw_table;
extern const std::array<uint8_t, 256> ulaw_to_alaw_table;

inline int16_t alaw_decode(uint8_t code) {
    return ulaw_expansion[alaw_to_ulaw_table[code]];
}
inline uint8_t alaw_encode(int16_t sample) {
    return ulaw_to_alaw_table[ulaw_compression[std::size_t(sample / 4 + 8192)]];
}
inline int16_t ulaw_decode(uint8_t code) {
    return ulaw_expansion[code];
}
// The 14-bit value is the sample divided by 4, truncated toward zero.
inline uint8_t ulaw_encode(int16_t sample) {
    return ulaw_compression[std::size_t(sample / 4 + 8192)];
}

// Buffer forms for the media path: n codes or samples in, n out.
void ulaw_to_linear(const uint8_t* codes, int n, int16_t* samples);
void linear_to_ulaw(const int16_t* samples, int n, uint8_t* codes);
void alaw_to_linear(const uint8_t* codes, int n, int16_t* samples);
void linear_to_alaw(const int16_t* samples, int n, uint8_t* codes);

// Text forms: linear samples are signed 16-bit in host byte order, two bytes
// each; a trailing odd byte is ignored. The code conversions keep the length.
str ulaw_to_linear(const str& codes);
str linear_to_ulaw(const str& samples);
str alaw_to_ulaw(const str& codes);
str ulaw_to_alaw(const str& codes);

// Linear samples as little-endian bytes (WAV files) and back: unchanged on a
// little-endian host, every pair of bytes swapped on a big-endian one.
str to_little_endian_samples(const str& samples);
str from_little_endian_samples(const str& samples);
