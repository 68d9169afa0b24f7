// Sockets whose descriptors are 1024 and above are served: a UDP socket, a
// TCP connection and an HTTP fetch through the control main loop from
// python3's HTTP server, with every lower descriptor taken.
#include "process/main_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/tcp.h"
#include "net/udp.h"
#include "net/web_client.h"
#include "process/control_sockets.h"
#include "support/hex.h"

namespace {
namespace process_main_loop_peer {

// Well above 1024, the number of descriptors a select() fd_set can hold, so a socket numbered from
// here on works only where the code waits with poll().
const int lowest_socket = 1100;

// A file that does not exist yet reads as empty text, which the wait for the port file relies on.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// False on a timeout and on an error alike. It uses poll() itself, as the descriptors here are too
// high for select().
bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// The server and its folder are shared by the whole suite, while the descriptors are filled and
// released around each test. The server is forked before the first filling, so it starts with
// ordinary low descriptors.
struct high_descriptors : testing::Test {
    static pid_t server;
    static int server_port;
    static std::string dir;
    std::vector<int> fillers;

    // python3's own HTTP server on a port it picks, serving one file.
    static void SetUpTestSuite() {
        // mkdtemp writes the final name into this array, so it can't be a string literal.
        char name[] = "/tmp/korvane-fd-XXXXXX";
        dir = mkdtemp(name);
        std::ofstream(dir + "/hello.txt") << "Served past descriptor 1024\n";
        std::string port_file = dir + "/port";
        // The port number is written to a second file and then renamed into place, so the waiting
        // parent sees either no port file or a complete number.
        const char* script =
            "import functools, http.server, os, sys\n"
            "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
            "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
            "open(sys.argv[2] + '.new', 'w').write(str(s.server_port))\n"
            "os.rename(sys.argv[2] + '.new', sys.argv[2])\n"
            "s.serve_forever()\n";
        server = fork();
        if (server == 0) {
            // The Python server logs each request to stderr; this keeps it out of the test output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("python3", "python3", "-c", script, dir.c_str(), port_file.c_str(),
                   (char*)nullptr);
            // Reached only if python3 could not be run. _exit ends the child at once, so it never
            // goes on to run the tests as a second copy of the parent.
            _exit(127);
        }
        for (int i = 0; i < 2000 && read_all(port_file).empty(); i++)  // twenty seconds
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string port = read_all(port_file);
        // Zero means the server did not come up in time. Only the HTTP test checks it, so the UDP
        // and TCP tests still run without python3.
        server_port = port.empty() ? 0 : std::atoi(port.c_str());
    }
    static void TearDownTestSuite() {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        (void)system(("rm -rf " + dir).c_str());
    }

    // Every descriptor below lowest_socket is taken, so each new socket gets
    // a number above it.
    void SetUp() override {
        rlimit limit;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // An unprivileged process can't raise its hard limit, so the test is skipped where 1100
        // descriptors plus 100 spare ones for its own sockets don't fit.
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < rlim_t(lowest_socket + 100))
            GTEST_SKIP() << "the hard descriptor limit is " << limit.rlim_max;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur < rlim_t(lowest_socket + 100)) {
            limit.rlim_cur = lowest_socket + 100;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        // open() returns the lowest free number, so the first result at or above lowest_socket
        // proves that all below are taken. That one is closed again and its number goes to the
        // next socket.
        for (;;) {
            int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (fd >= lowest_socket) {
                close(fd);
                break;
            }
            fillers.push_back(fd);
        }
    }
    // Runs after a failed SetUp too, so fillers opened before the failure are also closed.
    void TearDown() override {
        for (int fd : fillers)
            close(fd);
    }
};
pid_t high_descriptors::server = -1;
int high_descriptors::server_port = 0;
std::string high_descriptors::dir;

TEST_F(high_descriptors, udp_datagrams_both_ways) {
    UDP a, b;
    ASSERT_TRUE(open_udp(a, 0, parse_ip_adr(str("127.0.0.1")), true));
    ASSERT_TRUE(open_udp(b, 0, parse_ip_adr(str("127.0.0.1")), true));
    EXPECT_GE(udp_socket(a), lowest_socket);
    EXPECT_GE(udp_socket(b), lowest_socket);
    ASSERT_TRUE(set_destination(b, get_udp_local(a)));
    ASSERT_TRUE(send_udp(b, str("ping")));
    ASSERT_TRUE(wait_readable(udp_socket(a), 2000));
    str data;
    adr_port source;
    receive_udp(a, data, source);
    EXPECT_EQ(text_of(data), "ping");
    EXPECT_EQ(source.port, get_udp_port(b));
    // The reply goes to the address that came with the datagram, so this also checks that
    // receive_udp reports a usable source.
    ASSERT_TRUE(set_destination(a, source));
    ASSERT_TRUE(send_udp(a, str("pong")));
    ASSERT_TRUE(wait_readable(udp_socket(b), 2000));
    receive_udp(b, data, source);
    EXPECT_EQ(text_of(data), "pong");
}

TEST_F(high_descriptors, tcp_connection_accepted_and_served) {
    tcp_listener l;
    ASSERT_TRUE(open_tcp_listener(l, 0, false, parse_ip_adr(str("127.0.0.1"))));
    EXPECT_GE(tcp_listener_socket(l), lowest_socket);
    adr_port to;
    adr_port_init(to, parse_ip_adr(str("127.0.0.1")), tcp_listener_port(l));
    tcp_handle client;
    // One thread can play both sides, because the kernel completes the connection from the
    // listener's queue before tcp_accept is called.
    tcp_connect(client, to, false, true);
    ASSERT_TRUE(tcp_is_open(client));
    EXPECT_GE(tcp_descriptor(client), lowest_socket);
    // A listening socket turns readable when a connection waits to be accepted.
    ASSERT_TRUE(wait_readable(tcp_listener_socket(l), 2000));
    tcp_handle server_side;
    tcp_accept(server_side, l);
    ASSERT_TRUE(tcp_is_open(server_side));
    EXPECT_GE(tcp_descriptor(server_side), lowest_socket);
    ASSERT_TRUE(tcp_send(client, str("request")));
    ASSERT_TRUE(wait_readable(tcp_descriptor(server_side), 2000));
    bool closed = false;
    EXPECT_EQ(text_of(tcp_receive(server_side, closed)), "request");
    ASSERT_TRUE(tcp_send(server_side, str("answer")));
    ASSERT_TRUE(wait_readable(tcp_descriptor(client), 2000));
    EXPECT_EQ(text_of(tcp_receive(client, closed)), "answer");
    EXPECT_FALSE(closed);
}

// The callback hands its result to the test through these two; a code of 0 means that no answer
// has come yet.
int fetched_code = 0;
std::string fetched_body;
void on_fetched(const str&, const str&, const str&, int code, const str& body,
                const http_header_list&) {
    fetched_code = code;
    fetched_body = text_of(body);
}

TEST_F(high_descriptors, http_fetch_through_the_control_main_loop) {
    ASSERT_GT(server_port, 0) << "python3 HTTP server did not start";
    std::string url = "http://127.0.0.1:" + std::to_string(server_port) + "/hello.txt";
    fetched_code = 0;
    fetched_body.clear();
    get_url(0, str("high"), str(url.c_str()), on_fetched);
    int highest = -1;
    // At most 250 passes of up to 20 ms each, so about five seconds before the test gives up.
    for (int i = 0; i < 250 && fetched_code == 0; i++) {
        // The descriptor is looked at before every pass and the highest is kept, so the check
        // after the loop doesn't depend on the connection still being open then.
        for (auto& [key, q] : web_queues)
            highest = std::max(highest, tcp_descriptor(q.connection));
        run_poll_pass(control_poll_owners, control_poll_owner_count, 20);
    }
    EXPECT_GE(highest, lowest_socket);
    EXPECT_EQ(fetched_code, 200);
    EXPECT_EQ(fetched_body, "Served past descriptor 1024\n");
    // The queues are global; clearing them keeps this request's entry from reaching later tests.
    web_queues.clear();
}

}  // namespace process_main_loop_peer
}  // namespace
