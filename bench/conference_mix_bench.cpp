// The conference mix of the server half (mix_port_group: one sum, each
// member's own frame taken out again) for 3, 10, 50 and 200 members fed
// with speech-like frames, under srv_run_mutex as the RTP clock takes it,
// beside a naive mix that adds every other member for each member (N^2).
// The counter "cpu_us_per_participant_s" is the CPU time per second of
// member audio; bench/conference_mix_bench.sh sets sox -m beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "media/port_groups.h"
#include "net/run_locks.h"
#include "sip/callport/call_port.h"
#include "sip/callport/port_life.h"

namespace {

const bool threads_started = (single_threaded = false, true);

// One second of speech-like audio per member: two voiced partials and a
// noise floor, each member at its own phase and pitch.
std::vector<int16_t> speech(int member) {
    std::vector<int16_t> v(8000);
    double pitch = 110 + 17 * (member % 9);
    for (int i = 0; i < 8000; i++) {
        double t = i / 8000.0;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t + member);
        v[size_t(i)] = int16_t(envelope * (5000 * std::sin(2 * M_PI * pitch * t) +
                                           2000 * std::sin(2 * M_PI * 3.1 * pitch * t)) +
                               ((i * 7919 + member * 104729) % 601) - 300);
    }
    return v;
}

struct members {
    std::vector<std::vector<int16_t>> audio;
    std::vector<str> frames;  // 100 frames of 10 ms per member
    explicit members(int n) {
        for (int m = 0; m < n; m++) {
            audio.push_back(speech(m));
            for (int f = 0; f < 100; f++)
                frames.push_back(
                    str(reinterpret_cast<const char*>(audio.back().data() + f * 80), 160));
        }
    }
    const str& frame(int member, int index) const { return frames[size_t(member * 100 + index)]; }
};

void report(benchmark::State& state, int n) {
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["cpu_us_per_participant_s"] =
        benchmark::Counter(double(state.iterations()) * n * 0.01 / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void server_mix(benchmark::State& state) {
    int n = int(state.range(0));
    members input(n);
    std::vector<int> ports;
    mutex_lock(srv_run_mutex, "conference_mix_bench", 1);
    port_group& group = get_or_create_port_group(0x80000001u);
    for (int m = 0; m < n; m++) {
        std::string id = "mix-" + std::to_string(m) + "@bench";
        int number = allocate_call_port(str(id.c_str()), str());
        setup_call_port(get_call_port(number), str(id.c_str()));
        port_group_add_member(group, number);
        ports.push_back(number);
    }
    mutex_unlock(srv_run_mutex, "conference_mix_bench", 2);
    int index = 0;
    for (auto _ : state) {
        mutex_guard guard(srv_run_mutex, "conference_mix_bench", 3);
        for (int m = 0; m < n; m++)
            port_group_push_frame(group, ports[size_t(m)], input.frame(m, index));
        mix_port_group(group);
        index = (index + 1) % 100;
    }
    mutex_lock(srv_run_mutex, "conference_mix_bench", 4);
    for (int number : ports) {
        port_group_remove_member(group, number);
        erase_call_port(number);
    }
    remove_port_group(0x80000001u);
    mutex_unlock(srv_run_mutex, "conference_mix_bench", 5);
    report(state, n);
}

// Each member's mix built from scratch by adding every other member.
void naive_mix(benchmark::State& state) {
    int n = int(state.range(0));
    members input(n);
    std::vector<int16_t> out(size_t(n) * 80);
    int index = 0;
    for (auto _ : state) {
        for (int m = 0; m < n; m++) {
            int16_t* o = out.data() + size_t(m) * 80;
            for (int i = 0; i < 80; i++) {
                int32_t sum = 0;
                for (int k = 0; k < n; k++) {
                    if (k == m) continue;
                    int16_t sample;
                    memcpy(&sample, str_data(input.frame(k, index)) + 2 * i, 2);
                    sum += sample;
                }
                o[i] = int16_t(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
            }
        }
        benchmark::DoNotOptimize(out.data());
        index = (index + 1) % 100;
    }
    report(state, n);
}

}  // namespace

BENCHMARK(server_mix)->Arg(3)->Arg(10)->Arg(50)->Arg(200);
BENCHMARK(naive_mix)->Arg(3)->Arg(10)->Arg(50)->Arg(200);
