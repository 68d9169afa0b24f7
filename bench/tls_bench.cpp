// Speed of the TLS engine: full handshakes per second (ECDHE X25519 with an
// ECDSA P-256 certificate, AES-128-GCM) and bulk throughput of AES-128-GCM
// records and of a 16 MiB send in one call against 16 KiB pieces, both sides
// of the engine in memory; beside them, in the same run,
// openssl s_time against openssl s_server on loopback for the same suite.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/mutex.h"
#include "crypto/tls_credentials.h"
#include "crypto/tls_handshake.h"
#include "crypto/tls_record.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

std::string folder;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

str read_file(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return str();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return str(text.data(), int(text.size()));
}

// A self-signed P-256 certificate made by openssl, used by both engines.
bool prepare() {
    if (!folder.empty()) return true;
    char name[] = "/tmp/korvane-tls-bench-XXXXXX";
    if (!mkdtemp(name)) return false;
    folder = name;
    atexit([] { run("rm -rf '" + folder + "'"); });
    run("cd " + folder +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
        "/CN=bench.example.com -keyout key.pem -out cert.pem -days 2 2>/dev/null && head -c "
        "8388608 /dev/urandom > big.bin");
    std::vector<str> chain = tls_pem_blocks(read_file(folder + "/cert.pem"), "CERTIFICATE");
    std::vector<str> keys = tls_pem_blocks(read_file(folder + "/key.pem"), "PRIVATE KEY");
    if (chain.empty() || keys.empty()) return false;
    tls_add_credentials(str(), chain, tls_read_ec_private_key(keys[0]));
    return true;
}

void exchange(tls_connection& client, tls_connection& server) {
    for (int i = 0; i < 10; i++) {
        str a = tls_send(client, str());
        if (!str_is_empty(a)) tls_receive(server, a);
        str b = tls_send(server, str());
        if (!str_is_empty(b)) tls_receive(client, b);
        if (str_is_empty(a) && str_is_empty(b)) return;
    }
}

void engine_full_handshake(benchmark::State& state) {
    if (!prepare()) {
        state.SkipWithError("no test certificate");
        return;
    }
    for (auto _ : state) {
        tls_connection client, server;
        tls_set_check_flag(client, 0);
        tls_start_handshake(client);
        exchange(client, server);
        if (!client.established || !server.established) state.SkipWithError("handshake failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(engine_full_handshake)->Unit(benchmark::kMillisecond);

// An established pair; false (and the benchmark skipped) without a certificate.
bool connected(benchmark::State& state, tls_connection& client, tls_connection& server) {
    if (!prepare()) {
        state.SkipWithError("no test certificate");
        return false;
    }
    tls_set_check_flag(client, 0);
    tls_start_handshake(client);
    exchange(client, server);
    return true;
}

void engine_bulk_aes128_gcm(benchmark::State& state) {
    tls_connection client, server;
    if (!connected(state, client, server)) return;
    str block = str_repeat('x', 16384);
    for (auto _ : state) {
        str records = tls_send(server, block);
        str plain = tls_receive(client, records);
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(engine_bulk_aes128_gcm);

// A 16 MiB download handed to the engine in one call, beside the same
// bytes in 16 KiB pieces: the one call must cost no more than the pieces.
void engine_send(benchmark::State& state) {
    tls_connection client, server;
    if (!connected(state, client, server)) return;
    const int total = 16 << 20;
    int piece = int(state.range(0));
    str data = str_repeat('x', total);
    for (auto _ : state) {
        int records = 0;
        for (int at = 0; at < total; at += piece)
            records += str_length(tls_send(server, str_substr(data, at, piece)));
        benchmark::DoNotOptimize(records);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(engine_send)->Arg(16 << 20)->Arg(16384)->Unit(benchmark::kMillisecond);

// openssl s_time against openssl s_server: new connections per second, and
// bytes per second fetching an 8 MiB file, for the same suite.
void openssl_s_time(benchmark::State& state, bool bulk) {
    if (!prepare()) {
        state.SkipWithError("no test certificate");
        return;
    }
    int port = 20000 + int(getpid() % 20000) + (bulk ? 1 : 0);
    std::string server = "cd " + folder + " && (sleep 8 | openssl s_server -accept " +
                         std::to_string(port) +
                         " -cert cert.pem -key key.pem -WWW -quiet >/dev/null 2>&1 &)";
    run(server);
    usleep(500000);
    std::string command = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) +
                          " -tls1_2 -cipher ECDHE-ECDSA-AES128-GCM-SHA256 -new -time 3" +
                          (bulk ? " -www /big.bin" : "") + " 2>&1";
    std::string out;
    for (auto _ : state)
        out = run(command);
    // "N connections in T real seconds, B bytes read per connection"
    size_t at = out.find(" real seconds");
    size_t start = at == std::string::npos ? at : out.rfind('\n', at);
    double connections = 0, seconds = 0, bytes = 0;
    if (at == std::string::npos ||
        sscanf(out.c_str() + (start == std::string::npos ? 0 : start + 1),
               "%lf connections in %lf real seconds, %lf bytes", &connections, &seconds,
               &bytes) < 2 ||
        seconds <= 0) {
        state.SkipWithError("s_time gave no result");
        return;
    }
    if (bulk)
        state.counters["bytes_per_second"] = connections * bytes / seconds;
    else
        state.counters["handshakes_per_second"] = connections / seconds;
}

void openssl_s_time_handshakes(benchmark::State& state) {
    openssl_s_time(state, false);
}
BENCHMARK(openssl_s_time_handshakes)->Iterations(1)->Unit(benchmark::kSecond);

void openssl_s_time_bulk(benchmark::State& state) {
    openssl_s_time(state, true);
}
BENCHMARK(openssl_s_time_bulk)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
