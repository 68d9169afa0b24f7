// Speed of dial-plan rules on typical numbers and on their worst cases.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex.h"
#include "base/regex_rule.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

// One rule applied to one number.
void rule(benchmark::State& state, const char* rule_text, const char* number_text) {
    str rule_value(rule_text), number(number_text);
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(number, rule_value));
}
BENCHMARK_CAPTURE(rule, strip_prefix, "!^9(1[0-9]{10})!\\1!i", "914155551234");
BENCHMARK_CAPTURE(rule, split_number, "!^([0-9]{3})([0-9]*)!\\1-\\2!", "5551234567");
BENCHMARK_CAPTURE(rule, alternatives, "!^(110|112|911|999)$!emergency!", "999");
// A dial plan of many rules, most ruled out by their literal start.
BENCHMARK_CAPTURE(rule, pre_check_miss, "!0049(.*)!0\\1!", "+13125551234");

void find_user_agent(benchmark::State& state) {
    str pattern("snom[0-9]+/([0-9.]+)");
    str agent("Mozilla/5.0 compatible; snom720/8.9.3.80 SIP phone");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_find(agent, pattern, true));
}
BENCHMARK(find_user_agent);

// Worst cases: quantified tokens that each trial the rest, on texts of the
// given length that never match; the work bound ends the longer ones.
void worst_nested_stars(benchmark::State& state) {
    std::string text(state.range(0), '1');
    str t(text.data(), int(text.size()));
    str pattern("1*1*1*1*x");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_find(t, pattern, false));
}
BENCHMARK(worst_nested_stars)->Arg(16)->Arg(64)->Arg(256)->Arg(4096);

void worst_long_text_simple_rule(benchmark::State& state) {
    std::string text(state.range(0), '5');
    str t(text.data(), int(text.size()));
    str rule("!([0-9]*)x!\\1!");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(t, rule));
}
BENCHMARK(worst_long_text_simple_rule)->Arg(64)->Arg(1024)->Arg(65536);

// Groups nested as deep as the text is long, rescanned at every level.
void worst_nested_groups(benchmark::State& state) {
    std::string text(state.range(0), 'b');
    std::string pattern = std::string(state.range(0), '(') + "a" + std::string(state.range(0), ')');
    str t(text.data(), int(text.size())), p(pattern.data(), int(pattern.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_find(t, p, false));
}
BENCHMARK(worst_nested_groups)->Arg(64)->Arg(512)->Arg(2048);

}  // namespace
