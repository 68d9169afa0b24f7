// CPU time per second of audio that a mailbox recording costs: ten minutes
// of 8 kHz speech-like audio (a voice of changing pitch with formant-like
// overtones, syllables and pauses, and a little noise) written through the
// call recorder as GSM 06.10 WAV (format 49) and as mu-law WAV, with the
// audio thread's appends carried out as it would, beside sox converting the
// same raw audio (-e gsm-full-rate, -e u-law) in the same run. The counter
// cpu_us_per_audio_s is the figure to compare; bench/recording_bench.sh
// runs three rounds and prints the least and the median.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "link/control_queue.h"
#include "media/audio_thread.h"
#include "media/recorder.h"

namespace {

const bool threads_started = (single_threaded = false, true);
const int audio_seconds = 600;
const int frame_samples = 80;  // 10 ms

const std::vector<int16_t>& speech() {
    static std::vector<int16_t> samples = [] {
        std::vector<int16_t> out(size_t(audio_seconds) * 8000);
        uint32_t noise = 12345;
        double phase = 0;
        for (size_t i = 0; i < out.size(); i++) {
            double t = double(i) / 8000;
            double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
            phase += 2 * M_PI * pitch / 8000;
            double syllable = std::fmax(0, std::sin(2 * M_PI * 3.1 * t));
            double pause = std::fmod(t, 4.0) < 3.2 ? 1.0 : 0.05;
            double voice = std::sin(phase) + 0.5 * std::sin(3 * phase) + 0.3 * std::sin(7 * phase);
            noise = noise * 1103515245u + 12345u;
            double hiss = (double((noise >> 16) & 0x7fff) / 32768.0 - 0.5) * 0.05;
            out[i] = int16_t(6000 * (voice * syllable * pause + hiss));
        }
        return out;
    }();
    return samples;
}

std::string folder() {
    static std::string path = [] {
        char pattern[] = "/tmp/korvane-rec-bench-XXXXXX";
        return std::string(mkdtemp(pattern));
    }();
    return path;
}

double cpu_seconds(int who) {
    rusage u;
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void drain_reports() {
    str message;
    while (take_control_message(message)) {
    }
}

void recorder(benchmark::State& state, unsigned format) {
    const std::vector<int16_t>& audio = speech();
    std::string name = folder() + (format == 49 ? "/gsm.wav" : "/ulaw.wav");
    double cpu = 0;
    for (auto _ : state) {
        double start = cpu_seconds(RUSAGE_SELF);
        call_recorder r;
        r.open(str(name.c_str()), format, 0, false);
        for (size_t at = 0; at + frame_samples <= audio.size(); at += frame_samples) {
            r.write(str(reinterpret_cast<const char*>(&audio[at]), 2 * frame_samples));
            if ((at / frame_samples) % 50 == 0) process_media_queue();
        }
        r.close();
        process_media_queue();
        cpu += cpu_seconds(RUSAGE_SELF) - start;
        drain_reports();
    }
    state.counters["cpu_us_per_audio_s"] =
        benchmark::Counter(cpu * 1e6 / (double(audio_seconds) * double(state.iterations())));
}

void sox(benchmark::State& state, const char* encoding) {
    std::string raw = folder() + "/speech.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        const std::vector<int16_t>& audio = speech();
        out.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * 2));
    }
    std::string command = "sox -t raw -r 8000 -e signed -b 16 -c 1 " + raw + " -e " + encoding +
                          " " + folder() + "/sox.wav";
    double cpu = 0;
    for (auto _ : state) {
        double start = cpu_seconds(RUSAGE_CHILDREN);
        if (system(command.c_str()) != 0) state.SkipWithError("sox failed");
        cpu += cpu_seconds(RUSAGE_CHILDREN) - start;
    }
    state.counters["cpu_us_per_audio_s"] =
        benchmark::Counter(cpu * 1e6 / (double(audio_seconds) * double(state.iterations())));
}

void BM_recorder_gsm(benchmark::State& s) {
    recorder(s, 49);
}
void BM_recorder_ulaw(benchmark::State& s) {
    recorder(s, 7);
}
void BM_sox_gsm(benchmark::State& s) {
    sox(s, "gsm-full-rate");
}
void BM_sox_ulaw(benchmark::State& s) {
    sox(s, "u-law");
}

BENCHMARK(BM_recorder_gsm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_sox_gsm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_recorder_ulaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_sox_ulaw)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
