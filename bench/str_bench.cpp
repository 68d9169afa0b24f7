// Strings on many threads: copy, substring, append and destroy, all through
// the one string lock.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/mutex.h"
#include "base/str.h"

namespace {

// Measured as in the running daemon, with real locks.
const bool threads_started = (single_threaded = false, true);

const str& sip_message() {
    static const str message(
        "INVITE sip:201@pbx.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK776asdhds;rport\r\n"
        "From: \"Alice\" <sip:200@pbx.example.com>;tag=1928301774\r\n"
        "To: <sip:201@pbx.example.com>\r\n"
        "Call-ID: a84b4c76e66710@192.168.1.20\r\n"
        "CSeq: 314159 INVITE\r\n\r\n");
    return message;
}

void str_copy(benchmark::State& state) {
    const str& source = sip_message();
    for (auto _ : state) {
        str copy(source);
        benchmark::DoNotOptimize(copy.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_copy)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void str_substring(benchmark::State& state) {
    str own(sip_message());  // each thread cuts from its own handle of the shared buffer
    for (auto _ : state) {
        str field = str_substr(own, 49, 26);
        benchmark::DoNotOptimize(field.buffer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(str_substring)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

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
BENCHMARK(str_append_pieces)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Destroying handles: half of them sole owners of their buffers, half copies.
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
BENCHMARK(str_destroy)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
