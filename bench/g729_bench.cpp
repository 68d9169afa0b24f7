// G.729 coding per 10 ms frame beside libbcg729 on the same speech, and one
// transcoded call (G.711 <-> G.729, 20 ms each way) for calls per core.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/codec_registry.h"
#include "media/g729.h"
#include "media/payload_conversion.h"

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

// One call for 20 ms, as a call port transcodes it: a G.711 packet decoded
// and re-encoded as G.729, and a G.729 packet decoded and re-encoded as
// G.711, through the payload conversion with each port's codec state.
// Calls per GHz: calls_per_core divided by the clock in GHz (or, where perf
// counts cycles, 1e9 / (cycles per iteration * 50)).
void transcoded_call(benchmark::State& st) {
    init_codecs();
    static const std::vector<uint8_t> bits = encoded_speech();
    codec_state g711_port, g729_port;
    std::vector<uint8_t> mulaw(speech().size());
    encode_from_linear(g711_port, codec_pcmu, speech().data(), int(speech().size()), mulaw.data(),
                       int(mulaw.size()));
    size_t packets = mulaw.size() / 160, p = 0;
    int16_t linear[160];
    uint8_t g729_out[20], g711_out[160];
    for (auto _ : st) {
        decode_to_linear(g711_port, codec_pcmu, mulaw.data() + p * 160, 160, true, linear, 160);
        encode_from_linear(g729_port, codec_g729, linear, 160, g729_out, 20);
        decode_to_linear(g729_port, codec_g729, bits.data() + p * 20, 20, true, linear, 160);
        encode_from_linear(g711_port, codec_pcmu, linear, 160, g711_out, 160);
        benchmark::DoNotOptimize(g729_out);
        benchmark::DoNotOptimize(g711_out);
        p = (p + 1) % packets;
    }
    // Calls one core carries in real time: 20 ms of audio per iteration.
    st.counters["calls_per_core"] =
        benchmark::Counter(double(st.iterations()) * 0.020, benchmark::Counter::kIsRate);
}

// The same call through libbcg729 for the G.729 legs.
void transcoded_call_bcg729(benchmark::State& st) {
    init_codecs();
    static const std::vector<uint8_t> bits = encoded_speech();
    codec_state g711_port;
    bcg729EncoderChannelContextStruct* encoder = initBcg729EncoderChannel(0);
    bcg729DecoderChannelContextStruct* decoder = initBcg729DecoderChannel();
    std::vector<uint8_t> mulaw(speech().size());
    encode_from_linear(g711_port, codec_pcmu, speech().data(), int(speech().size()), mulaw.data(),
                       int(mulaw.size()));
    size_t packets = mulaw.size() / 160, p = 0;
    int16_t linear[160];
    uint8_t g729_out[20], g711_out[160], length;
    for (auto _ : st) {
        decode_to_linear(g711_port, codec_pcmu, mulaw.data() + p * 160, 160, true, linear, 160);
        bcg729Encoder(encoder, linear, g729_out, &length);
        bcg729Encoder(encoder, linear + 80, g729_out + 10, &length);
        bcg729Decoder(decoder, bits.data() + p * 20, 10, 0, 0, 0, linear);
        bcg729Decoder(decoder, bits.data() + p * 20 + 10, 10, 0, 0, 0, linear + 80);
        encode_from_linear(g711_port, codec_pcmu, linear, 160, g711_out, 160);
        benchmark::DoNotOptimize(g729_out);
        benchmark::DoNotOptimize(g711_out);
        p = (p + 1) % packets;
    }
    closeBcg729EncoderChannel(encoder);
    closeBcg729DecoderChannel(decoder);
    st.counters["calls_per_core"] =
        benchmark::Counter(double(st.iterations()) * 0.020, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(korvane_encode);
BENCHMARK(bcg729_encode);
BENCHMARK(korvane_decode);
BENCHMARK(bcg729_decode);
BENCHMARK(transcoded_call);
BENCHMARK(transcoded_call_bcg729);
