// G.729 coding per 10 ms frame beside libbcg729 on the same speech, and one
// transcoded call (G.711 <-> G.729, 20 ms each way) for calls per core.
// Run the transcoding case under `perf stat -e cycles` for calls per GHz:
// calls per GHz = 1e9 / (cycles per iteration * 50).
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/g729.h"

namespace {

// Two seconds of a voiced, vowel-like signal: harmonics of a gliding pitch.
std::vector<int16_t> make_speech() {
    std::vector<int16_t> s(16000);
    double phase = 0;
    for (size_t i = 0; i < s.size(); i++) {
        double f0 = 110 + 40 * std::sin(2 * M_PI * double(i) / 8000.0);
        phase += 2 * M_PI * f0 / 8000.0;
        double v = 0;
        for (int h = 1; h <= 20; h++) {
            v += std::sin(h * phase) / h * (h == 3 || h == 7 ? 3.0 : 1.0);
        }
        s[i] = int16_t(v * 2500);
    }
    return s;
}

const std::vector<int16_t>& speech() {
    static const std::vector<int16_t> s = make_speech();
    return s;
}

std::vector<uint8_t> encoded_speech() {
    g729_state state;
    init_g729_state(state);
    std::vector<uint8_t> out(speech().size() / 8);
    for (size_t f = 0; f < speech().size() / 80; f++) {
        g729_encode_bytes(state, speech().data() + f * 80, out.data() + f * 10);
    }
    return out;
}

void korvane_encode(benchmark::State& st) {
    g729_state state;
    init_g729_state(state);
    size_t frames = speech().size() / 80, f = 0;
    uint8_t out[10];
    for (auto _ : st) {
        g729_encode_bytes(state, speech().data() + f * 80, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    st.SetItemsProcessed(st.iterations());
}

void bcg729_encode(benchmark::State& st) {
    bcg729EncoderChannelContextStruct* ctx = initBcg729EncoderChannel(0);
    size_t frames = speech().size() / 80, f = 0;
    uint8_t out[10], length;
    for (auto _ : st) {
        bcg729Encoder(ctx, speech().data() + f * 80, out, &length);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    closeBcg729EncoderChannel(ctx);
    st.SetItemsProcessed(st.iterations());
}

void korvane_decode(benchmark::State& st) {
    static const std::vector<uint8_t> bits = encoded_speech();
    g729_state state;
    init_g729_state(state);
    size_t frames = bits.size() / 10, f = 0;
    int16_t out[80];
    for (auto _ : st) {
        g729_decode_bytes(state, bits.data() + f * 10, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    st.SetItemsProcessed(st.iterations());
}

void bcg729_decode(benchmark::State& st) {
    static const std::vector<uint8_t> bits = encoded_speech();
    bcg729DecoderChannelContextStruct* ctx = initBcg729DecoderChannel();
    size_t frames = bits.size() / 10, f = 0;
    int16_t out[80];
    for (auto _ : st) {
        bcg729Decoder(ctx, bits.data() + f * 10, 10, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % frames;
    }
    closeBcg729DecoderChannel(ctx);
    st.SetItemsProcessed(st.iterations());
}

// G.711 mu-law, as a call's other leg sends it.
uint8_t linear_to_mulaw(int16_t sample) {
    int v = sample;
    int sign = v < 0 ? 0x80 : 0;
    if (v < 0) v = -v;
    v = (v > 32635 ? 32635 : v) + 132;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
    int mantissa = (v >> (exponent + 3)) & 0x0f;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}
int16_t mulaw_to_linear(uint8_t code) {
    code = uint8_t(~code);
    int t = ((code & 0x0f) << 3) + 132;
    t <<= (code & 0x70) >> 4;
    return int16_t((code & 0x80) ? 132 - t : t - 132);
}

// One call for 20 ms: a G.711 packet re-encoded as G.729 and a G.729
// packet re-encoded as G.711.
void transcoded_call(benchmark::State& st) {
    static const std::vector<uint8_t> bits = encoded_speech();
    std::vector<uint8_t> mulaw(speech().size());
    for (size_t i = 0; i < mulaw.size(); i++) mulaw[i] = linear_to_mulaw(speech()[i]);
    g729_state encoder, decoder;
    init_g729_state(encoder);
    init_g729_state(decoder);
    size_t packets = mulaw.size() / 160, p = 0;
    int16_t linear[160];
    uint8_t g729_out[20], g711_out[160];
    for (auto _ : st) {
        for (int i = 0; i < 160; i++) linear[i] = mulaw_to_linear(mulaw[p * 160 + size_t(i)]);
        g729_encode_bytes(encoder, linear, g729_out);
        g729_encode_bytes(encoder, linear + 80, g729_out + 10);
        g729_decode_bytes(decoder, bits.data() + p * 20, linear);
        g729_decode_bytes(decoder, bits.data() + p * 20 + 10, linear + 80);
        for (int i = 0; i < 160; i++) g711_out[i] = linear_to_mulaw(linear[i]);
        benchmark::DoNotOptimize(g729_out);
        benchmark::DoNotOptimize(g711_out);
        p = (p + 1) % packets;
    }
    // Calls one core carries in real time: 20 ms of audio per iteration.
    st.counters["calls_per_core"] =
        benchmark::Counter(double(st.iterations()) * 0.020, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(korvane_encode);
BENCHMARK(bcg729_encode);
BENCHMARK(korvane_decode);
BENCHMARK(bcg729_decode);
BENCHMARK(transcoded_call);
