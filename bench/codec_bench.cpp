// Encoding and decoding of 10 ms of audio per codec, beside libspandsp's
// coders of the same codecs in the same run. GSM works in 20 ms frames: its
// rows code 20 ms an iteration and count two 10 ms frames, so items per
// second are 10 ms frames either way.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/mutex.h"
#include "media/codec_registry.h"
#include "media/payload_conversion.h"

namespace {

const bool threads_started = (single_threaded = false, true);

std::vector<int16_t> speech(int n) {
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[size_t(i)] = int16_t(6000 * std::sin(i * 0.11) + 3000 * std::sin(i * 0.37) + (i * 7919 % 601) - 300);
    return v;
}

// 8000 samples played round, 80 or 160 at a time.
struct audio {
    std::vector<int16_t> samples = speech(8000);
    int at = 0;
    const int16_t* next(int n) {
        if (at + n > 8000) at = 0;
        const int16_t* p = samples.data() + at;
        at += n;
        return p;
    }
};

int frame_samples(codec_id codec) {
    return codec == codec_gsm ? 160 : 80;
}

void ours_encode(benchmark::State& state, const codec_id* codec_variable) {
    init_codecs();
    codec_id codec = *codec_variable;
    codec_state coder;
    audio input;
    uint8_t out[400];
    int n = frame_samples(codec);
    for (auto _ : state) {
        int bytes = 0;
        for (int k = 0; k < n; k += 80) bytes += encode_from_linear(coder, codec, input.next(80), 80, out + bytes, 400 - bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * (n / 80));
}

void ours_decode(benchmark::State& state, const codec_id* codec_variable) {
    init_codecs();
    codec_id codec = *codec_variable;
    codec_state coder;
    audio input;
    int n = frame_samples(codec);
    // Payloads of one second, encoded first.
    std::vector<std::vector<uint8_t>> payloads;
    codec_state encoder;
    for (int i = 0; i < 8000 / n; i++) {
        std::vector<uint8_t> p(400);
        int bytes = 0;
        for (int k = 0; k < n; k += 80) bytes += encode_from_linear(encoder, codec, input.next(80), 80, p.data() + bytes, 400 - bytes);
        p.resize(size_t(bytes));
        payloads.push_back(p);
    }
    int16_t out[320];
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& p = payloads[i++ % payloads.size()];
        int samples = 0;
        if (codec == codec_gsm) {
            // A jitter buffer's two 10 ms slots of one packet.
            samples += decode_to_linear(coder, codec, p.data(), int(p.size()), false, out, 320);
            samples += decode_to_linear(coder, codec, nullptr, 0, false, out + 80, 240);
        } else {
            samples = decode_to_linear(coder, codec, p.data(), int(p.size()), true, out, 320);
        }
        benchmark::DoNotOptimize(samples);
    }
    state.SetItemsProcessed(state.iterations() * (n / 80));
}

// The text form, which allocates its result: PCMU only, to show that cost.
void ours_decode_text_pcmu(benchmark::State& state) {
    init_codecs();
    codec_state coder;
    str payload = str_repeat('\x55', 80);
    for (auto _ : state) {
        str samples = decode_to_linear(coder, codec_pcmu, payload, true);
        benchmark::DoNotOptimize(samples.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ours_decode_text_pcmu);

BENCHMARK_CAPTURE(ours_encode, pcmu, &codec_pcmu);
BENCHMARK_CAPTURE(ours_decode, pcmu, &codec_pcmu);
BENCHMARK_CAPTURE(ours_encode, pcma, &codec_pcma);
BENCHMARK_CAPTURE(ours_decode, pcma, &codec_pcma);
BENCHMARK_CAPTURE(ours_encode, g722, &codec_g722);
BENCHMARK_CAPTURE(ours_decode, g722, &codec_g722);
BENCHMARK_CAPTURE(ours_encode, g726_32, &codec_g726_32);
BENCHMARK_CAPTURE(ours_decode, g726_32, &codec_g726_32);
BENCHMARK_CAPTURE(ours_encode, gsm, &codec_gsm);
BENCHMARK_CAPTURE(ours_decode, gsm, &codec_gsm);
BENCHMARK_CAPTURE(ours_encode, l16, &codec_l16);
BENCHMARK_CAPTURE(ours_decode, l16, &codec_l16);

// libspandsp, initialised for the same codecs and frame sizes.
void spandsp_g711(benchmark::State& state, int mode, bool encode) {
    g711_state_t* s = g711_init(nullptr, mode);
    audio input;
    uint8_t bytes[80];
    int16_t out[80];
    g711_encode(s, bytes, input.next(80), 80);
    for (auto _ : state) {
        int n = encode ? g711_encode(s, bytes, input.next(80), 80) : g711_decode(s, out, bytes, 80);
        benchmark::DoNotOptimize(n);
    }
    g711_free(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(spandsp_g711, pcmu_encode, int(G711_ULAW), true);
BENCHMARK_CAPTURE(spandsp_g711, pcmu_decode, int(G711_ULAW), false);
BENCHMARK_CAPTURE(spandsp_g711, pcma_encode, int(G711_ALAW), true);
BENCHMARK_CAPTURE(spandsp_g711, pcma_decode, int(G711_ALAW), false);

// In its 8 kHz mode libspandsp leaves out the filters and the higher band,
// so it runs at 16 kHz: 160 samples to the same 80 bytes, the work this
// system's 8 kHz wrapping does.
void spandsp_g722_encode(benchmark::State& state) {
    g722_encode_state_t* s = g722_encode_init(nullptr, 64000, 0);
    audio input;
    uint8_t bytes[80];
    for (auto _ : state) benchmark::DoNotOptimize(g722_encode(s, bytes, input.next(160), 160));
    g722_encode_free(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(spandsp_g722_encode);

void spandsp_g722_decode(benchmark::State& state) {
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* s = g722_decode_init(nullptr, 64000, 0);
    audio input;
    uint8_t bytes[80];
    int16_t out[160];
    g722_encode(e, bytes, input.next(160), 160);
    for (auto _ : state) benchmark::DoNotOptimize(g722_decode(s, out, bytes, 80));
    g722_encode_free(e);
    g722_decode_free(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(spandsp_g722_decode);

void spandsp_g726_32(benchmark::State& state, bool encode) {
    g726_state_t* s = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    g726_state_t* d = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
    audio input;
    uint8_t bytes[40];
    int16_t out[80];
    g726_encode(s, bytes, input.next(80), 80);
    for (auto _ : state) {
        int n = encode ? g726_encode(s, bytes, input.next(80), 80) : g726_decode(d, out, bytes, 40);
        benchmark::DoNotOptimize(n);
    }
    g726_free(s);
    g726_free(d);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(spandsp_g726_32, encode, true);
BENCHMARK_CAPTURE(spandsp_g726_32, decode, false);

void spandsp_gsm(benchmark::State& state, bool encode) {
    gsm0610_state_t* s = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
    gsm0610_state_t* d = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
    audio input;
    uint8_t bytes[33];
    int16_t out[160];
    gsm0610_encode(s, bytes, input.next(160), 160);
    for (auto _ : state) {
        int n = encode ? gsm0610_encode(s, bytes, input.next(160), 160) : gsm0610_decode(d, out, bytes, 33);
        benchmark::DoNotOptimize(n);
    }
    gsm0610_free(s);
    gsm0610_free(d);
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK_CAPTURE(spandsp_gsm, encode, true);
BENCHMARK_CAPTURE(spandsp_gsm, decode, false);

}  // namespace
