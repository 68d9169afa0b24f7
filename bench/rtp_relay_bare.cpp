// The reference beside the RTP engine in bench/rtp_relay.sh: a bare relay of
// UDP datagrams between pairs of sockets, with epoll, recvmmsg and sendmmsg
// and nothing else, on one thread.
//
//   rtp_relay_bare PAIRS FILE_A FILE_B
//
// Binds PAIRS pairs of UDP sockets on free ports of 127.0.0.1 and writes
// their ports to FILE_A (the first socket of each pair) and FILE_B (the
// second), as sipp injection files ("SEQUENTIAL", then one "port;" a line),
// then prints "READY". Each socket learns its peer from the datagrams it
// receives (the last source, as symmetric RTP); what one socket of a pair
// receives leaves unchanged on the other towards that one's peer, once it has
// one. Standard input takes "stats", answered "STATS received relayed
// cpu_ns" (cpu_ns: the thread's CPU time so far), and "quit" or its end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

const int batch = 32;
const int datagram_capacity = 2048;

struct relay_socket {
    int fd = -1;
    int partner = -1;  // index of the other socket of the pair
    sockaddr_in peer{};
    bool has_peer = false;
};

std::vector<relay_socket> sockets;
uint64_t received = 0;
uint64_t relayed = 0;

int64_t thread_cpu_ns() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int bound_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

bool write_ports(const char* path, int first) {
    FILE* f = fopen(path, "w");
    if (!f) return false;
    fputs("SEQUENTIAL\n", f);
    for (size_t i = size_t(first); i < sockets.size(); i += 2)
        fprintf(f, "%d;\n", port_of(sockets[i].fd));
    return fclose(f) == 0;
}

// Buffers of one receive batch and of its relay, prepared once.
struct batch_buffers {
    mmsghdr in[batch];
    iovec in_vectors[batch];
    sockaddr_in sources[batch];
    mmsghdr out[batch];
    iovec out_vectors[batch];
    unsigned char data[batch][datagram_capacity];
    batch_buffers() {
        memset(in, 0, sizeof in);
        memset(out, 0, sizeof out);
        for (int i = 0; i < batch; i++) {
            in_vectors[i] = {data[i], datagram_capacity};
            in[i].msg_hdr.msg_iov = &in_vectors[i];
            in[i].msg_hdr.msg_iovlen = 1;
            in[i].msg_hdr.msg_name = &sources[i];
            out[i].msg_hdr.msg_iov = &out_vectors[i];
            out[i].msg_hdr.msg_iovlen = 1;
        }
    }
};

// Reads what waits on the socket, a batch at a time, and relays it.
void relay_from(relay_socket& from, batch_buffers& b) {
    for (;;) {
        for (int i = 0; i < batch; i++) b.in[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        int n = recvmmsg(from.fd, b.in, batch, MSG_DONTWAIT, nullptr);
        if (n <= 0) return;
        received += unsigned(n);
        from.peer = b.sources[n - 1];
        from.has_peer = true;
        relay_socket& to = sockets[size_t(from.partner)];
        if (to.has_peer) {
            for (int i = 0; i < n; i++) {
                b.out_vectors[i] = {b.data[i], b.in[i].msg_len};
                b.out[i].msg_hdr.msg_name = &to.peer;
                b.out[i].msg_hdr.msg_namelen = sizeof to.peer;
            }
            int sent = 0;
            while (sent < n) {
                int r = sendmmsg(to.fd, b.out + sent, unsigned(n - sent), MSG_DONTWAIT);
                if (r <= 0) break;  // a full or refused peer drops the rest
                sent += r;
            }
            relayed += unsigned(sent);
        }
        if (n < batch) return;
    }
}

// A line of standard input; false when the loop should end.
bool command(const char* line) {
    if (strncmp(line, "stats", 5) == 0) {
        printf("STATS %llu %llu %lld\n", (unsigned long long)received,
               (unsigned long long)relayed, (long long)thread_cpu_ns());
        fflush(stdout);
        return true;
    }
    return strncmp(line, "quit", 4) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || atoi(argv[1]) <= 0) {
        fprintf(stderr, "usage: rtp_relay_bare PAIRS FILE_A FILE_B\n");
        return 2;
    }
    int pairs = atoi(argv[1]);
    int poller = epoll_create1(0);
    for (int i = 0; i < 2 * pairs; i++) {
        relay_socket s;
        s.fd = bound_socket();
        s.partner = i ^ 1;
        if (s.fd < 0) {
            perror("rtp_relay_bare: socket");
            return 1;
        }
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u32 = uint32_t(i);
        epoll_ctl(poller, EPOLL_CTL_ADD, s.fd, &e);
        sockets.push_back(s);
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = UINT32_MAX;  // standard input
    epoll_ctl(poller, EPOLL_CTL_ADD, 0, &e);
    if (!write_ports(argv[2], 0) || !write_ports(argv[3], 1)) {
        perror("rtp_relay_bare: port files");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);

    static batch_buffers buffers;
    char input[256];
    size_t input_used = 0;
    epoll_event ready[256];
    for (;;) {
        int n = epoll_wait(poller, ready, 256, -1);
        if (n < 0 && errno != EINTR) return 1;
        for (int i = 0; i < n; i++) {
            uint32_t index = ready[i].data.u32;
            if (index != UINT32_MAX) {
                relay_from(sockets[index], buffers);
                continue;
            }
            ssize_t got = read(0, input + input_used, sizeof input - 1 - input_used);
            if (got <= 0) return 0;
            input_used += size_t(got);
            input[input_used] = 0;
            char* end;
            while ((end = strchr(input, '\n')) != nullptr) {
                *end = 0;
                if (!command(input)) return 0;
                input_used -= size_t(end + 1 - input);
                memmove(input, end + 1, input_used + 1);
            }
            if (input_used == sizeof input - 1) input_used = 0;
        }
    }
}
