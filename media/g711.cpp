// G.711 tables, built at compile time from the companding rules.
#include "media/g711.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<int16_t, 256> make_ulaw_expansion() {
    std::array<int16_t, 256> t{};
    for (int code = 0; code < 256; code++) {
        int c = ~code & 0xFF;
        int exponent = (c >> 4) & 7, mantissa = c & 15;
        int magnitude = ((8 * mantissa + 132) << exponent) - 132;
        t[size_t(code)] = int16_t((c & 0x80) ? -magnitude : magnitude);
    }
    return t;
}

// The 14-bit value q: its magnitude, limited to 8159, plus 33 falls in the
// segment [2^(e+5), 2^(e+6)); 8192 itself is the top of segment 7.
constexpr std::array<uint8_t, 16384> make_ulaw_compression() {
    std::array<uint8_t, 16384> t{};
    for (int q = -8192; q < 8192; q++) {
        int magnitude = q < 0 ? -q : q;
        if (magnitude > 8159) magnitude = 8159;
        int v = magnitude + 33;
        int exponent = 0, mantissa = 15;
        if (v >= 8192) {
            exponent = 7;
        } else {
            while (v >= (64 << exponent)) exponent++;
            mantissa = (v >> (exponent + 1)) & 15;
        }
        int code = exponent * 16 + mantissa;
        t[size_t(q + 8192)] = uint8_t(q >= 0 ? (~code & 0xFF) : (code ^ 0x7F));
    }
    return t;
}

// Codes 0 to 127; a code of 128 or above converts like itself minus 128,
// plus 128.
constexpr uint8_t alaw_to_ulaw_low[128] = {
    42,  43,  40,  41,  46,  47,  44,  45,  34,  35,  32,  33,  38,  39,  36,  37,
    57,  58,  55,  56,  61,  62,  59,  60,  49,  50,  47,  48,  53,  54,  51,  52,
    10,  11,  8,   9,   14,  15,  12,  13,  2,   3,   0,   1,   6,   7,   4,   5,
    26,  27,  24,  25,  30,  31,  28,  29,  18,  19,  16,  17,  22,  23,  20,  21,
    98,  99,  96,  97,  102, 103, 100, 101, 93,  93,  92,  92,  95,  95,  94,  94,
    116, 118, 112, 114, 124, 126, 120, 122, 106, 107, 104, 105, 110, 111, 108, 109,
    72,  73,  70,  71,  76,  77,  74,  75,  64,  65,  63,  63,  68,  69,  66,  67,
    86,  87,  84,  85,  90,  91,  88,  89,  79,  79,  78,  78,  82,  83,  80,  81,
};
constexpr uint8_t ulaw_to_alaw_low[128] = {
    42,  43,  40,  41,  46,  47,  44,  45,  34,  35,  32,  33,  38,  39,  36,  37,
    58,  59,  56,  57,  62,  63,  60,  61,  50,  51,  48,  49,  54,  55,  52,  53,
    10,  11,  8,   9,   14,  15,  12,  13,  2,   3,   0,   1,   6,   7,   4,   26,
    27,  24,  25,  30,  31,  28,  29,  18,  19,  16,  17,  22,  23,  20,  21,  106,
    104, 105, 110, 111, 108, 109, 98,  99,  96,  97,  102, 103, 100, 101, 122, 120,
    126, 127, 124, 125, 114, 115, 112, 113, 118, 119, 116, 117, 75,  73,  79,  77,
    66,  67,  64,  65,  70,  71,  68,  69,  90,  91,  88,  89,  94,  95,  92,  93,
    82,  82,  83,  83,  80,  80,  81,  81,  86,  86,  87,  87,  84,  84,  85,  85,
};

constexpr std::array<uint8_t, 256> mirror(const uint8_t (&low)[128]) {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 128; i++) {
        t[size_t(i)] = low[i];
        t[size_t(i + 128)] = uint8_t(low[i] + 128);
    }
    return t;
}

}  // namespace

const std::array<int16_t, 256> ulaw_expansion = make_ulaw_expansion();
const std::array<uint8_t, 16384> ulaw_compression = make_ulaw_compression();
const std::array<uint8_t, 256> alaw_to_ulaw_table = mirror(alaw_to_ulaw_low);
const std::array<uint8_t, 256> ulaw_to_alaw_table = mirror(ulaw_to_alaw_low);

namespace {

int16_t sample_at(const str& samples, int i) {
    int16_t v;
    memcpy(&v, str_data(samples) + 2 * i, 2);
    return v;
}

bool host_is_little_endian() {
    static const bool little = [] {
        uint16_t probe = 1;
        unsigned char first;
        memcpy(&first, &probe, 1);
        return first == 1;
    }();
    return little;
}

str swap_sample_bytes(const str& samples) {
    if (host_is_little_endian()) return samples;
    int n = str_length(samples) / 2;
    str out(static_cast<const char*>(nullptr), 2 * n);
    const char* in = str_data(samples);
    char* o = str_data_writable(out);
    for (int i = 0; i < n; i++) {
        o[2 * i] = in[2 * i + 1];
        o[2 * i + 1] = in[2 * i];
    }
    return out;
}

str convert_codes(const str& codes, const std::array<uint8_t, 256>& table) {
    int n = str_length(codes);
    str out(static_cast<const char*>(nullptr), n);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(str_data(codes));
    unsigned char* o = reinterpret_cast<unsigned char*>(str_data_writable(out));
    for (int i = 0; i < n; i++) o[i] = table[in[i]];
    return out;
}

}  // namespace

void ulaw_to_linear(const uint8_t* codes, int n, int16_t* samples) {
    for (int i = 0; i < n; i++) samples[i] = ulaw_expansion[codes[i]];
}

void linear_to_ulaw(const int16_t* samples, int n, uint8_t* codes) {
    for (int i = 0; i < n; i++) codes[i] = ulaw_encode(samples[i]);
}

void alaw_to_linear(const uint8_t* codes, int n, int16_t* samples) {
    for (int i = 0; i < n; i++) samples[i] = alaw_decode(codes[i]);
}

void linear_to_alaw(const int16_t* samples, int n, uint8_t* codes) {
    for (int i = 0; i < n; i++) codes[i] = alaw_encode(samples[i]);
}

str ulaw_to_linear(const str& codes) {
    int n = str_length(codes);
    str out(static_cast<const char*>(nullptr), 2 * n);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(str_data(codes));
    char* o = str_data_writable(out);
    for (int i = 0; i < n; i++) {
        int16_t v = ulaw_expansion[in[i]];
        memcpy(o + 2 * i, &v, 2);
    }
    return out;
}

str linear_to_ulaw(const str& samples) {
    int n = str_length(samples) / 2;
    str out(static_cast<const char*>(nullptr), n);
    char* o = str_data_writable(out);
    for (int i = 0; i < n; i++) o[i] = char(ulaw_encode(sample_at(samples, i)));
    return out;
}

str alaw_to_ulaw(const str& codes) {
    return convert_codes(codes, alaw_to_ulaw_table);
}

str ulaw_to_alaw(const str& codes) {
    return convert_codes(codes, ulaw_to_alaw_table);
}

str to_little_endian_samples(const str& samples) {
    return swap_sample_bytes(samples);
}

str from_little_endian_samples(const str& samples) {
    return swap_sample_bytes(samples);
}
