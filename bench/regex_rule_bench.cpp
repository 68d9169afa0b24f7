// Speed of dial-plan rules on typical numbers and on their worst cases.
#include <benchmark/benchmark.h>

#include <string>

#include "base/regex_rule.h"

namespace {

void rule_strip_prefix(benchmark::State& state) {
    str rule("!^9(1[0-9]{10})!\\1!i");
    str number("914155551234");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(number, rule));
}
BENCHMARK(rule_strip_prefix);

void rule_split_number(benchmark::State& state) {
    str rule("!^([0-9]{3})([0-9]*)!\\1-\\2!");
    str number("5551234567");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(number, rule));
}
BENCHMARK(rule_split_number);

void rule_alternatives(benchmark::State& state) {
    str rule("!^(110|112|911|999)$!emergency!");
    str number("999");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(number, rule));
}
BENCHMARK(rule_alternatives);

// A dial plan of many rules, most ruled out by their literal start.
void rule_pre_check_miss(benchmark::State& state) {
    str rule("!0049(.*)!0\\1!");
    str number("+13125551234");
    for (auto _ : state)
        benchmark::DoNotOptimize(regex_substitute(number, rule));
}
BENCHMARK(rule_pre_check_miss);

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

}  // namespace
