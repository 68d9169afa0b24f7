// The HTTP client against python3 -m http.server and a chunked, keep-alive
// HTTP/1.1 responder on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net/socket_options.h"
#include "net/web_client.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace net_web_client_peer {

const char* responder_script = R"PY(
import sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def reply(self, body, extra=()):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        if self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in [b"Hello, ", b"chunked ", b"world"]:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif self.path == "/port":
            self.reply(str(self.client_address[1]).encode())
        elif self.path == "/close":
            self.reply(b"bye", [("Connection", "close")])
            self.close_connection = True
        elif self.path == "/continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        elif self.path == "/badlength":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc")
        elif self.path == "/silent":
            time.sleep(3)
        else:
            self.send_error(404)
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        if self.path == "/check":
            # An upload of the bytes i % 251: its length and whether it arrived intact.
            intact = body == bytes(i % 251 for i in range(len(body)))
            self.reply(b"%d %s" % (len(body), b"intact" if intact else b"damaged"))
        else:
            self.reply(body[::-1], [("X-Method", "POST")])
ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

int free_port() {
    return free_loopback_port();
}

pid_t spawn(const std::vector<std::string>& args, const char* dir = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        if (dir && chdir(dir) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool wait_listening(int port, const char* host = "127.0.0.1") {
    adr_port to;
    adr_port_init(to, parse_ip_adr(str(host)), port);
    sockaddr_storage a;
    int length = make_sockaddr(to, a);
    for (int i = 0; i < 1000; i++) {  // twenty seconds at most
        int s = socket(a.ss_family, SOCK_STREAM, 0);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), socklen_t(length)) == 0;
        close(s);
        if (ok) return true;
        usleep(20000);
    }
    return false;
}

struct result {
    std::string tag;
    int code;
    std::string body;
    http_header_list headers;
};
std::vector<result> results;

void on_response(const str& tag, const str&, const str&, int code, const str& body,
                 const http_header_list& headers) {
    results.push_back({text_of(tag), code, text_of(body), headers});
}

// Names resolve through the internal link; here "localhost.test" is
// 127.0.0.1, "six.test" has only the AAAA record ::1, anything else nothing.
std::vector<std::vector<std::string>> dns_requests;
void fake_dns(const str& name, const str& reference, const str& type) {
    dns_requests.push_back({text_of(name), text_of(reference), text_of(type)});
}
void answer_dns() {
    auto pending = dns_requests;
    dns_requests.clear();
    for (auto& d : pending) {
        auto q = web_queues.find(str(d[1].substr(3).c_str()));
        if (q == web_queues.end()) continue;
        std::string result = d[0] == "localhost.test" && d[2] == "a" ? "127.0.0.1"
                             : d[0] == "six.test" && d[2] == "aaaa"  ? "[::1]"
                                                                     : "";
        web_on_dns_response(q->second, str(d[2].c_str()), str(d[0].c_str()), str(result.c_str()));
    }
}

// The control main loop's part for the client, and the control timers.
void run_until(size_t count, int ms) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(ms);
    while (results.size() < count && time_ns_now() < deadline) {
        answer_dns();
        run_web_client_pass(20);
    }
}

struct WebPeer : testing::Test {
    static pid_t responder, files;
    static int responder_port, files_port;
    static std::string dir;

    static void SetUpTestSuite() {
        dir = "/tmp/korvane_web_" + std::to_string(getpid());
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/responder.py") << responder_script;
        std::ofstream(dir + "/hello.txt") << "Hello from a file\n";
        responder_port = free_port();
        responder =
            spawn({"/usr/bin/python3", dir + "/responder.py", std::to_string(responder_port)});
        files_port = free_port();
        files = spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(files_port),
                       "--bind", "127.0.0.1"},
                      dir.c_str());
        post_dns_request = fake_dns;
    }
    static void TearDownTestSuite() {
        for (pid_t p : {responder, files}) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        unlink((dir + "/responder.py").c_str());
        unlink((dir + "/hello.txt").c_str());
        rmdir(dir.c_str());
        post_dns_request = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(wait_listening(responder_port));
        ASSERT_TRUE(wait_listening(files_port));
        results.clear();
    }
    std::string url(const char* path, int port = 0) {
        return "http://127.0.0.1:" + std::to_string(port ? port : responder_port) + path;
    }
};
pid_t WebPeer::responder = -1;
pid_t WebPeer::files = -1;
int WebPeer::responder_port = 0;
int WebPeer::files_port = 0;
std::string WebPeer::dir;

TEST_F(WebPeer, FetchesFilesAndChunkedBodies) {
    get_url(0, str("file"), str(url("/hello.txt", files_port).c_str()), on_response);
    get_url(0, str("missing"), str(url("/nothing.txt", files_port).c_str()), on_response);
    get_url(0, str("chunked"), str(url("/chunked").c_str()), on_response);
    run_until(3, 20000);
    ASSERT_EQ(results.size(), 3u);
    for (auto& r : results) {
        if (r.tag == "file") {
            EXPECT_EQ(r.code, 200);
            EXPECT_EQ(r.body, "Hello from a file\n");
            EXPECT_EQ(text_of(get_http_header(str("content-length"), r.headers)), "18");
        } else if (r.tag == "missing") {
            EXPECT_EQ(r.code, 404);
        } else {
            EXPECT_EQ(r.code, 200);
            EXPECT_EQ(r.body, "Hello, chunked world");
        }
    }
}

TEST_F(WebPeer, KeepsTheConnectionBetweenRequests) {
    str address(("127.0.0.1:" + std::to_string(responder_port)).c_str());
    start_get_request(0, str("one"), str("http"), address, str("/port"), on_response);
    start_get_request(0, str("two"), str("http"), address, str("/port"), on_response);
    start_web_request(0, str("post"), str("http"), address, str("/echo"), str("POST"),
                      str("abcdef"), str("Content-Type: text/plain\r\n"), on_response);
    start_get_request(0, str("close"), str("http"), address, str("/close"), on_response);
    start_get_request(0, str("after"), str("http"), address, str("/port"), on_response);
    run_until(5, 20000);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].tag, "one");  // in order, one at a time
    EXPECT_EQ(results[1].tag, "two");
    EXPECT_EQ(results[0].body, results[1].body);  // the same client port: one connection
    EXPECT_EQ(results[2].body, "fedcba");
    EXPECT_EQ(text_of(get_http_header(str("x-method"), results[2].headers)), "POST");
    EXPECT_EQ(results[3].body, "bye");
    EXPECT_NE(results[4].body, results[0].body);  // a new connection after "close"
}

TEST_F(WebPeer, ClientCodesAndBadAnswers) {
    start_get_request(0, str("continue"), str("http"),
                      str(("127.0.0.1:" + std::to_string(responder_port)).c_str()),
                      str("/continue"), on_response);
    get_url(0, str("badlength"), str(url("/badlength").c_str()), on_response);
    get_url(0, str("refused"), str("http://127.0.0.1:1/"), on_response);
    start_web_request(0, str("timeout"), str("http"),
                      str(("127.0.0.1:" + std::to_string(responder_port)).c_str()), str("/silent"),
                      str("GET"), str_empty, str_empty, on_response, 300, 300);
    get_url(0, str("named"),
            str(("http://localhost.test:" + std::to_string(responder_port) + "/port").c_str()),
            on_response);
    get_url(0, str("unknown"), str("http://v6only.test/"), on_response);
    get_url(0, str("never"), str("HTTP://127.0.0.1/"), on_response);
    start_get_request(0, str("never"), str("http"), str_empty, str("/"), on_response);
    run_until(6, 20000);
    ASSERT_EQ(results.size(), 6u);
    std::map<std::string, int> codes;
    for (auto& r : results)
        codes[r.tag] = r.code;
    EXPECT_EQ(codes["continue"], 200);
    EXPECT_EQ(codes["badlength"], 500);
    EXPECT_EQ(codes["refused"], 500);
    EXPECT_EQ(codes["timeout"], 408);
    EXPECT_EQ(codes["named"], 200);
    EXPECT_EQ(codes["unknown"], 404);
    EXPECT_EQ(codes.count("never"), 0u);
}

TEST_F(WebPeer, FullQueueDropsRequests) {
    int saved = max_web_requests;
    max_web_requests = 3;
    for (int i = 0; i < 5; i++)
        get_url(0, str("q"), str(url("/port").c_str()), on_response);
    run_until(3, 20000);
    run_until(5, 300);
    EXPECT_EQ(results.size(), 3u);
    max_web_requests = saved;
    std::string status = text_of(web_requests_size());
    EXPECT_EQ(status.substr(0, 2), "0 ");
}

TEST_F(WebPeer, FetchesOverIpv6) {
    tcp_listener probe;
    if (!open_tcp_listener(probe, 0, false, parse_ip_adr(str("::1"))))
        GTEST_SKIP() << "no IPv6 loopback";
    std::string port = std::to_string(tcp_listener_port(probe));
    probe = tcp_listener();
    pid_t server =
        spawn({"/usr/bin/python3", "-m", "http.server", port, "--bind", "::1"}, dir.c_str());
    ASSERT_TRUE(wait_listening(std::stoi(port), "::1"));
    get_url(0, str("literal"), str(("http://[::1]:" + port + "/hello.txt").c_str()), on_response);
    run_until(1, 20000);
    // A name with only an AAAA record: "a" comes back empty, then "aaaa".
    get_url(0, str("named"), str(("http://six.test:" + port + "/hello.txt").c_str()), on_response);
    run_until(2, 20000);
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    ASSERT_EQ(results.size(), 2u);
    for (auto& r : results) {
        EXPECT_EQ(r.code, 200) << r.tag;
        EXPECT_EQ(r.body, "Hello from a file\n") << r.tag;
    }
}

TEST_F(WebPeer, UploadsAFileLargerThanTheSendQueue) {
    std::string file = dir + "/upload.bin";
    const int size = 3 * 1024 * 1024;
    {
        std::string bytes(size, '\0');
        for (int i = 0; i < size; i++)
            bytes[i] = char(i % 251);
        std::ofstream(file, std::ios::binary) << bytes;
    }
    long saved = tcp_queue_limit;
    tcp_queue_limit = 1024 * 1024;  // the file does not fit the queue at once
    str address(("127.0.0.1:" + std::to_string(responder_port)).c_str());
    start_web_upload(0, str("upload"), str("http"), address, str("/check"), str("POST"),
                     str("Content-Type: application/octet-stream\r\n"), on_response,
                     str(file.c_str()));
    start_get_request(0, str("after"), str("http"), address, str("/port"), on_response);
    run_until(2, 20000);
    tcp_queue_limit = saved;
    unlink(file.c_str());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].code, 200);
    EXPECT_EQ(results[0].body, std::to_string(size) + " intact");
    EXPECT_EQ(results[1].code, 200);  // the connection is still in step
}

}  // namespace net_web_client_peer
}  // namespace
