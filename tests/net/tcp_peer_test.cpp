// TCP connections against socat on loopback: socat as sink and as source.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "net/tcp.h"
#include "support/free_ports.h"

namespace {
namespace net_tcp_peer {

const ip_adr loopback = parse_ip_adr(str("127.0.0.1"));

// The child's argument pointers refer to its own copy of args, and execvp needs the null at the
// end. execvp returns only on failure; _exit then leaves without running the test program's exit
// handlers, and wait_exit reports 127.
pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Looks every 10 ms, so 5000 ms means 500 tries. A child still running after that is killed and
// reaped, so none outlives the test. The result is -1 for this case and for a child ended by a
// signal.
int wait_exit(pid_t pid, int ms) {
    for (int i = 0; i < ms / 10; i++) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

int free_port() {
    return free_loopback_port();
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // The letters step by 7 and shift by one more every 251 bytes: index 251 gives "q" where the
    // plain step would give "p". The sequence repeats only after 6526 bytes, so a lost or swapped
    // block of 32768 or 65536 bytes changes the result.
    for (size_t i = 0; i < n; i++)
        s[i] = char('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(TcpPeer, SendsToSocatSink) {
    int port = free_port();
    std::string out = "/tmp/korvane_tcp_sink_" + std::to_string(getpid());
    pid_t socat =
        spawn({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
               "OPEN:" + out + ",creat,trunc"});
    adr_port to;
    adr_port_init(to, loopback, port);
    tcp_handle h;
    // A refused connection also makes the descriptor ready, so only the receive tells whether it
    // was closed. The connection that succeeds has to be kept for the data, because socat accepts
    // a single one here.
    for (int i = 0; i < 200; i++) {  // until socat listens
        tcp_connect(h, to, false, true);
        pollfd p{tcp_descriptor(h), POLLOUT, 0};
        poll(&p, 1, 1000);
        bool closed = false;
        tcp_receive(h, closed);
        if (!closed) break;
        usleep(20000);
    }
    std::string data = pattern(300000);
    ASSERT_TRUE(tcp_send(h, str(data.data(), int(data.size()))));
    while (has_pending_output(h)) {
        pollfd p{tcp_descriptor(h), POLLOUT, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        // An empty send adds nothing and pushes out more of what is queued.
        ASSERT_TRUE(tcp_send(h, str_empty));
    }
    // Closing gives socat its end of input. It then exits, and only after that is the output file
    // complete enough to compare.
    tcp_release(h);
    EXPECT_EQ(wait_exit(socat, 5000), 0);
    std::ifstream f(out, std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), data);
    unlink(out.c_str());
}

TEST(TcpPeer, ReceivesFromSocatSource) {
    std::string in = "/tmp/korvane_tcp_source_" + std::to_string(getpid());
    std::string data = pattern(200000);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // socat opens it.
    std::ofstream(in, std::ios::binary) << data;
    tcp_listener l;
    // Listening starts before socat does, so unlike the sink test this one needs no retries.
    ASSERT_TRUE(open_tcp_listener(l, 0, false, loopback));
    pid_t socat = spawn(
        {"socat", "-u", "FILE:" + in, "TCP:127.0.0.1:" + std::to_string(tcp_listener_port(l))});
    pollfd p{tcp_listener_socket(l), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    tcp_handle h;
    tcp_accept(h, l);
    ASSERT_TRUE(tcp_is_open(h));
    std::string got;
    bool closed = false;
    while (!closed) {
        pollfd q{tcp_descriptor(h), POLLIN, 0};
        // On a timeout closed stays false, and the check after the loop reports it.
        if (poll(&q, 1, 5000) != 1) break;
        str piece = tcp_receive(h, closed);
        // With at most 32768 bytes a piece, the 200000 bytes take at least seven reads.
        EXPECT_LE(str_length(piece), 32768);
        got.append(str_data(piece), size_t(str_length(piece)));
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(got, data);
    EXPECT_EQ(wait_exit(socat, 5000), 0);
    unlink(in.c_str());
}

}  // namespace net_tcp_peer
}  // namespace
