// Speed of wildcard number patterns on typical lists and hostile texts.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex.h"
#include "base/pattern.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

void pattern_typical(benchmark::State& state) {
    str patterns[] = {"40*", "1%", "$$$", "[1-3]5?", "sales*", "\\*7%"};
    str texts[] = {"401", "1-555-1234", "123", "254", "sales-team", "*72#"};
    for (auto _ : state)
        for (int i = 0; i < 6; i++)
            benchmark::DoNotOptimize(pattern_match(texts[i], patterns[i]));
}
BENCHMARK(pattern_typical);

// Many wildcards against a long text that fails at its last character: plain
// recursion would take exponential time.
void pattern_hostile(benchmark::State& state) {
    std::string text(state.range(0), '1');
    text += "x";
    std::string pattern;
    for (int i = 0; i < 12; i++)
        pattern += "*1";
    pattern += "y";
    str t(text.c_str()), p(pattern.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(pattern_match(t, p));
}
BENCHMARK(pattern_hostile)->Arg(32)->Arg(256)->Arg(4096);

}  // namespace
