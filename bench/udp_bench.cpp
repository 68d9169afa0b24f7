// Datagrams per second through the UDP layer on loopback, beside a bare
// sendto/recvfrom loop on the same kind of sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/mutex.h"
#include "net/udp.h"

namespace {

// Measured as the daemon runs, with the locks live.
const bool threads_started = (single_threaded = false, true);

const int payload_size = 172;  // an RTP packet of 20 ms G.711

// The UDP layer on the loopback address of one family: one datagram sent to
// the handle's destination and received with its source per iteration.
void udp_layer_on(benchmark::State& state, const char* address) {
    ip_adr loopback = parse_ip_adr(str(address));
    UDP sender, receiver;
    if (!open_udp(sender, 0, loopback, false) || !open_udp(receiver, 0, loopback, false)) {
        state.SkipWithError("no loopback address of this family");
        return;
    }
    adr_port to;
    adr_port_init(to, loopback, get_udp_port(receiver));
    set_destination(sender, to);
    char bytes[payload_size];
    memset(bytes, 0x55, sizeof bytes);
    str packet(bytes, payload_size);
    unsigned char buffer[65536];
    str data;
    adr_port source;
    for (auto _ : state) {
        send_udp(sender, packet);
        receive_udp_into(receiver, data, source, buffer, sizeof buffer);
        benchmark::DoNotOptimize(str_length(data));
    }
    state.SetItemsProcessed(state.iterations());
}

void udp_layer(benchmark::State& state) {
    udp_layer_on(state, "127.0.0.1");
}
BENCHMARK(udp_layer);

void udp_layer_ipv6(benchmark::State& state) {
    udp_layer_on(state, "::1");
}
BENCHMARK(udp_layer_ipv6);

void bare_sockets(benchmark::State& state) {
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sender, reinterpret_cast<sockaddr*>(&a), sizeof a);
    bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &length);
    char bytes[payload_size];
    memset(bytes, 0x55, sizeof bytes);
    unsigned char buffer[65536];
    for (auto _ : state) {
        sendto(sender, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        sockaddr_storage from;
        socklen_t from_length = sizeof from;
        ssize_t got = recvfrom(receiver, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations());
    close(sender);
    close(receiver);
}
BENCHMARK(bare_sockets);

}  // namespace
