// The plain TCP client delivering call-record lines to socat as receiver.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/time_values.h"
#include "net/plain_client.h"

namespace {
namespace net_plain_client_peer {

// Connects until the port accepts, for at most ten seconds.
bool wait_for_listener(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 1000 tries with a pause of 10 ms each make up the ten seconds; a refused loopback connect
    // itself returns almost at once.
    for (int i = 0; i < 1000; i++) {
        // A new socket for each try, because a socket whose connect failed cannot portably be used
        // again.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return true;
        usleep(10000);
    }
    return false;
}

TEST(PlainClientPeer, DeliversLinesToSocat) {
    tcp_listener probe;
    ASSERT_TRUE(open_tcp_listener(probe, 0, false, parse_ip_adr(str("127.0.0.1"))));
    int port = tcp_listener_port(probe);
    // Releases the port so that socat can bind it.
    probe = tcp_listener();
    std::string out = "/tmp/korvane_plain_sink_" + std::to_string(getpid());
    pid_t socat = fork();
    if (socat == 0) {
        // fork: the readiness probe below gets its own (empty) connection.
        std::string listen =
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
        std::string file = "OPEN:" + out + ",creat,append";
        // With -u data flows one way only, from the connection to the file.
        execlp("socat", "socat", "-u", listen.c_str(), file.c_str(), nullptr);
        // Reached only if execlp failed. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers.
        _exit(127);
    }
    unlink(out.c_str());
    ASSERT_TRUE(wait_for_listener(port)) << "socat did not start listening";
    std::string expected;
    for (int i = 0; i < 100; i++) {
        // The running number makes a lost, doubled or swapped line visible in the final
        // comparison.
        std::string line = "cdr " + std::to_string(i) + ",extension,5060\r\n";
        expected += line;
        send_plain(0, str("127.0.0.1"), port, str(line.c_str()));
    }
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    while (time_ns_now() < deadline) {
        // Rebuilt on each pass because the connections to wait for change. Handling needs the same
        // array, as poll leaves its results in it.
        std::vector<pollfd> entries;
        plain_client_prepare(entries);
        if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
            plain_client_handle(entries.data(), entries.size());
        std::ifstream f(out, std::ios::binary);
        std::stringstream got;
        got << f.rdbuf();
        // Compares sizes with >= so that surplus bytes also end the wait and then fail the
        // comparison below.
        if (got.str().size() >= expected.size()) break;
    }
    plain_connections.clear();
    kill(socat, SIGKILL);
    // Collects the killed child so that it does not remain as a zombie.
    waitpid(socat, nullptr, 0);
    std::ifstream f(out, std::ios::binary);
    std::stringstream got;
    got << f.rdbuf();
    EXPECT_EQ(got.str(), expected);
    unlink(out.c_str());
}

}  // namespace net_plain_client_peer
}  // namespace
