// Signals and helpers shared by the G.729 tests: the speech fixture, signals
// made by sox and espeak-ng at run time, and libbcg729 as the reference coder.
#pragma once

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/g729.h"
#include "support/paths.h"

namespace g729_test {

using samples = std::vector<int16_t>;
using bytes = std::vector<uint8_t>;

// 16-bit little-endian speech at 8 kHz from the ITU-T software tool library.
inline samples voice_fixture() {
    std::ifstream f(std::string(source_dir()) + "/tests/data/itu-stl/g726/voice.src", std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    samples s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); i++) {
        s[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    }
    return s;
}

// Raw 16-bit 8 kHz mono from a shell pipeline writing little-endian samples.
inline samples from_command(const std::string& command) {
    samples s;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return s;
    }
    unsigned char pair[2];
    while (fread(pair, 1, 2, p) == 2) {
        s.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)));
    }
    pclose(p);
    return s;
}

inline const char* sox_raw = "-r 8000 -c 1 -b 16 -e signed-integer -t raw";

// A sox synth signal, e.g. "sine 440" or "sine 300-3400".
inline samples sox_signal(const std::string& synth, double seconds, double volume) {
    return from_command("sox -q -D -n " + std::string(sox_raw) + " - synth " + std::to_string(seconds) + " " + synth +
                        " vol " + std::to_string(volume) + " 2>/dev/null");
}

// Spoken text from espeak-ng, resampled to 8 kHz by sox (without dither,
// so every run codes the same samples).
inline samples spoken(const std::string& text) {
    return from_command("espeak-ng --stdout \"" + text + "\" 2>/dev/null | sox -q -D -t wav - " + std::string(sox_raw) +
                        " - 2>/dev/null");
}

// The signal made 20 dB louder, clipped to 16 bits.
inline samples raised_and_clipped(const samples& in) {
    samples out(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        int32_t v = in[i] * 10;
        out[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return out;
}

inline samples whole_frames(samples s) {
    s.resize(s.size() / g729_frame_samples * g729_frame_samples);
    return s;
}

// libbcg729 channels, closed on scope exit.
struct reference_encoder {
    bcg729EncoderChannelContextStruct* ctx = initBcg729EncoderChannel(0);
    ~reference_encoder() { closeBcg729EncoderChannel(ctx); }
    bytes encode(const samples& in) {
        bytes out;
        for (size_t f = 0; f + g729_frame_samples <= in.size(); f += g729_frame_samples) {
            uint8_t frame[g729_frame_bytes];
            uint8_t length = 0;
            bcg729Encoder(ctx, in.data() + f, frame, &length);
            out.insert(out.end(), frame, frame + g729_frame_bytes);
        }
        return out;
    }
};

struct reference_decoder {
    bcg729DecoderChannelContextStruct* ctx = initBcg729DecoderChannel();
    ~reference_decoder() { closeBcg729DecoderChannel(ctx); }
    samples decode_frame(const uint8_t* frame, bool erased = false) {
        samples out(g729_frame_samples);
        bcg729Decoder(ctx, frame, g729_frame_bytes, erased ? 1 : 0, 0, 0, out.data());
        return out;
    }
    samples decode(const bytes& in) {
        samples out;
        for (size_t f = 0; f + g729_frame_bytes <= in.size(); f += g729_frame_bytes) {
            samples s = decode_frame(in.data() + f);
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
};

inline bytes encode_all(const samples& in) {
    g729_state state;
    init_g729_state(state);
    bytes out;
    for (size_t f = 0; f + g729_frame_samples <= in.size(); f += g729_frame_samples) {
        uint8_t frame[g729_frame_bytes];
        g729_encode_bytes(state, in.data() + f, frame);
        out.insert(out.end(), frame, frame + g729_frame_bytes);
    }
    return out;
}

inline samples decode_all(const bytes& in) {
    g729_state state;
    init_g729_state(state);
    samples out;
    for (size_t f = 0; f + g729_frame_bytes <= in.size(); f += g729_frame_bytes) {
        int16_t s[g729_frame_samples];
        g729_decode_bytes(state, in.data() + f, s);
        out.insert(out.end(), s, s + g729_frame_samples);
    }
    return out;
}

// Sets the parity bit of a packed frame to match its subframe-1 pitch index.
inline void set_parity(uint8_t* frame) {
    int16_t params[11];
    g729_unpack_bits(frame, params);
    params[3] = g729_pitch_parity(params[2]);
    g729_pack_bits(params, frame);
}

// Frames of random bits with right parity.
inline bytes random_frames(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(count * g729_frame_bytes);
    for (auto& b : out) {
        b = static_cast<uint8_t>(rng());
    }
    for (size_t f = 0; f < count; f++) {
        set_parity(out.data() + f * g729_frame_bytes);
    }
    return out;
}

// Index of the first differing sample, or -1.
inline long first_difference(const samples& a, const samples& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace g729_test
