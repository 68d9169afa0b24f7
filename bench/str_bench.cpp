// Strings on 1 to 8 threads at once, with the threads started and the locks
// live as in the running daemon: copy and destroy, substrings, appends and
// destruction, each on a buffer of the thread's own and on one buffer that
// every thread shares.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/mutex.h"
#include "base/str.h"

namespace {

const bool threads_started = (single_threaded = false, true);

const char message_text[] =
    "INVITE sip:201@pbx.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "From: \"Alice\" <sip:200@pbx.example.com>;tag=1928301774\r\n"
    "To: <sip:201@pbx.example.com>\r\n"
    "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
    "CSeq: 314159 INVITE\r\n\r\n";

// One buffer shared by every thread.
const str& sip_message() {
    static const str message(message_text);
    return message;
}

// Copy and destroy of a handle on the one shared buffer.
void str_copy(benchmark::State& state) {
    const str& source = sip_message();
    for (auto _ : state) {
        str copy(source);
        benchmark::DoNotOptimize(copy.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_copy)->ThreadRange(1, 8)->UseRealTime();

// Copy and destroy of a handle on a buffer of the thread's own.
void str_copy_own(benchmark::State& state) {
    const str source(message_text);
    for (auto _ : state) {
        str copy(source);
        benchmark::DoNotOptimize(copy.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_copy_own)->ThreadRange(1, 8)->UseRealTime();

void str_substring(benchmark::State& state) {
    str own(sip_message());  // each thread cuts from its own handle of the shared buffer
    for (auto _ : state) {
        str field = str_substr(own, 49, 26);
        benchmark::DoNotOptimize(field.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_substring)->ThreadRange(1, 8)->UseRealTime();

void str_substring_own(benchmark::State& state) {
    const str own(message_text);
    for (auto _ : state) {
        str field = str_substr(own, 49, 26);
        benchmark::DoNotOptimize(field.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_substring_own)->ThreadRange(1, 8)->UseRealTime();

void str_append_pieces(benchmark::State& state) {
    const str piece("0123456789");
    for (auto _ : state) {
        str s;
        for (int i = 0; i < 10; i++)
            str_append(s, piece);
        benchmark::DoNotOptimize(s.buffer);
    }
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(str_append_pieces)->ThreadRange(1, 8)->UseRealTime();

// Destroying handles: half of them sole owners of their buffers, half copies
// of the shared buffer.
void str_destroy(benchmark::State& state) {
    const int batch = 1000;
    std::vector<str> strings;
    strings.reserve(batch);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch / 2; i++) {
            strings.emplace_back("short text of a header value");
            strings.emplace_back(sip_message());
        }
        state.ResumeTiming();
        strings.clear();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(str_destroy)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
