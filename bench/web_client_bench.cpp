// Receiving large response bodies through the HTTP client, in the 32 KiB
// pieces one receive gives, by length and chunked, beside appending the same
// pieces to one string. Time per byte stays flat as the body grows.
#include <benchmark/benchmark.h>

#include <string>

#include "base/mutex.h"
#include "base/str.h"
#include "net/web_client.h"
#include "tests/net/waiting_web_queue.h"

namespace {

// Measured as in the running daemon, with real locks.
const bool threads_started = (single_threaded = false, true);

const int piece_size = 32768;
int answers = 0;

void on_response(const str&, const str&, const str&, int, const str& body,
                 const http_header_list&) {
    answers++;
    benchmark::DoNotOptimize(str_length(body));
}

// One response of state.range(0) bytes fed to a queue waiting for it.
void receive_body(benchmark::State& state, bool chunked) {
    int size = int(state.range(0));
    std::string head =
        chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    std::string block(size_t(piece_size), 'b');
    if (chunked) block = "8000\r\n" + block + "\r\n";
    str first(head.data(), int(head.size()));
    str piece(block.data(), int(block.size()));
    for (auto _ : state) {
        web_queue& q = waiting_web_queue("bench.test", on_response);
        str key = q.key;
        answers = 0;
        web_on_data(q, first);
        for (int sent = 0; sent < size && answers == 0; sent += piece_size)
            web_on_data(q, piece);
        if (chunked) web_on_data(q, str("0\r\n\r\n"));
        web_queues.erase(key);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void body_by_length(benchmark::State& state) {
    receive_body(state, false);
}
BENCHMARK(body_by_length)->Arg(4 << 20)->Arg(8 << 20)->Arg(16 << 20)->Arg(60 << 20);

void body_chunked(benchmark::State& state) {
    receive_body(state, true);
}
BENCHMARK(body_chunked)->Arg(4 << 20)->Arg(8 << 20)->Arg(16 << 20)->Arg(60 << 20);

// The reference: the same pieces appended to one string.
void appending_only(benchmark::State& state) {
    int size = int(state.range(0));
    std::string block(size_t(piece_size), 'b');
    str piece(block.data(), int(block.size()));
    for (auto _ : state) {
        str all;
        for (int sent = 0; sent < size; sent += piece_size)
            str_append(all, piece);
        benchmark::DoNotOptimize(str_length(all));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(size));
}
BENCHMARK(appending_only)->Arg(4 << 20)->Arg(8 << 20)->Arg(16 << 20)->Arg(60 << 20);

}  // namespace
