// str_format of a typical SIP header line.
#include <benchmark/benchmark.h>

#include "base/format.h"
#include "base/mutex.h"

namespace {

const bool threads_started = (single_threaded = false, true);

void format_via_header(benchmark::State& state) {
    const str host("192.168.1.20");
    const str branch("776asdhds8a7sd6f");
    for (auto _ : state) {
        str line = str_format("Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK%s;rport", host, 5060, branch);
        benchmark::DoNotOptimize(line.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(format_via_header);

void format_json_pair(benchmark::State& state) {
    const str name("Alice \"Al\" Smith");
    for (auto _ : state) {
        str line = str_format("{\"name\":%j,\"ext\":%d,\"id\":\"%h\"}", name, 201, name);
        benchmark::DoNotOptimize(line.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(format_json_pair);

}  // namespace
