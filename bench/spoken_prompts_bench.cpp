// Building the prompt lists of spoken numbers, telephone numbers, times and
// dates, beside plain snprintf and strftime of the same values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "base/mutex.h"
#include "services/spoken_prompts.h"

namespace {

// Times the prompt-list builders on fixed inputs, each number and date row having a C library row
// for the same value. The benchmark argument is an index into numbers or events, not the value
// itself, so equal indices pair a row with its reference. The current time is a constant, so an
// event stays "yesterday" or "last year" whatever day the benchmark runs. Initialising
// threads_started clears single_threaded before main.
const bool threads_started = (single_threaded = false, true);

const int numbers[] = {7, 45, 342, 2026, 123456, -999999};
const time_ms day = 86400000ull;
const time_ms now = 1797595200000ull;  // 2026-12-18 12:00 UTC
// Today, yesterday, last month, last year.
const time_ms events[] = {now - 3600000ull, now - day - 3600000ull, now - 45 * day,
                          now - 400 * day};

void say_number_list(benchmark::State& state) {
    int n = numbers[state.range(0)];
    for (auto _ : state) {
        str list = say_number(n);
        benchmark::DoNotOptimize(list.buffer);
    }
    state.SetLabel(std::to_string(n));
    state.SetItemsProcessed(state.iterations());
}
// Both ends are included, so 0 to 5 covers the six entries of numbers; adding an entry needs a
// higher end here and in snprintf_number.
BENCHMARK(say_number_list)->DenseRange(0, 5);

// Reference: the number as decimal text in a buffer.
void snprintf_number(benchmark::State& state) {
    int n = numbers[state.range(0)];
    char buffer[32];
    for (auto _ : state) {
        int length = snprintf(buffer, sizeof buffer, "%d", n);
        benchmark::DoNotOptimize(length);
        // Keeps the written digits alive as well; the length alone would not need them.
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(std::to_string(n));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(snprintf_number)->DenseRange(0, 5);

void say_phone_number_list(benchmark::State& state) {
    const str number("16175551234");
    for (auto _ : state) {
        str list = say_phone_number(number);
        benchmark::DoNotOptimize(list.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(say_phone_number_list);

void say_time_list(benchmark::State& state) {
    const str clock("13:05"), language("en");
    for (auto _ : state) {
        str list = say_time(clock, language);
        benchmark::DoNotOptimize(list.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(say_time_list);

void say_date_time_list(benchmark::State& state) {
    const time_ms event = events[state.range(0)];
    // GMT matches the gmtime_r of the reference, so both describe the same clock time.
    const str language("en"), zone("GMT");
    for (auto _ : state) {
        str list = say_date_time(event, now, language, zone);
        benchmark::DoNotOptimize(list.buffer);
    }
    // In the order of events: 45 days before now is 3 November 2026, and 400 days before is 13
    // November 2025.
    const char* labels[] = {"today", "yesterday", "last month", "last year"};
    state.SetLabel(labels[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(say_date_time_list)->DenseRange(0, 3);

// Reference: the event's date and time as text, by the C library.
void strftime_date_time(benchmark::State& state) {
    // Milliseconds to whole seconds, as time_t counts them.
    const time_t event = time_t(events[state.range(0)] / 1000);
    char buffer[64];
    for (auto _ : state) {
        struct tm fields;
        gmtime_r(&event, &fields);
        // The first event gives "December 18 2026 11:00 AM" in the C locale, 25 characters, well
        // within the buffer.
        size_t length = strftime(buffer, sizeof buffer, "%B %d %Y %I:%M %p", &fields);
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(strftime_date_time)->DenseRange(0, 3);

}  // namespace
