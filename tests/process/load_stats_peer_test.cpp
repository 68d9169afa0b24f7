// The public-address lookup against a small HTTP service on loopback: the
// address it answers becomes the public IP; error answers, the all-zero
// address, other texts and a service that is not there change nothing.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "net/interfaces.h"
#include "net/ip_address.h"
#include "process/load_stats.h"
#include "store/settings_registry.h"
#include "tests/net/web_client_loop.h"
#include "tests/store/scratch_dir.h"
#include "tests/support/free_ports.h"

namespace {
namespace process_load_stats_peer {

// Answers each path with its status and body; says "ready" once it listens.
const char* service_script = R"(
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
answers = {
    "/plain": (200, " 203.0.113.7\r\n"),
    "/json": (200, '{"ip": "2001:db8::5", "country": "XX"}'),
    "/missing": (404, "198.51.100.1"),
    "/zero": (200, "0.0.0.0"),
    "/html": (200, "<html><body>198.51.100.2</body></html>"),
    "/json-number": (200, '{"ip": 7}'),
}
class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        status, body = answers.get(self.path, (404, "not found"))
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *args):
        pass
server = HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("ready", flush=True)
server.serve_forever()
)";

std::string ip_text(const ip_adr& ip) {
    if (str_is_empty(ip)) return "";
    str t = print_ip_adr(ip, false);
    return std::string(str_data(t), size_t(str_length(t)));
}

// Starts the service on the port and waits for its "ready" line. Its output
// stays open until it is stopped, so that no late write of it fails.
struct service_run {
    pid_t pid = -1;
    int output = -1;
    bool start(const std::string& script, int port) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::string p = std::to_string(port);
            execl("/usr/bin/python3", "python3", script.c_str(), p.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        output = out[0];
        std::string said;
        char c;
        while (said.find('\n') == std::string::npos) {
            ssize_t n = read(output, &c, 1);  // blocks until it speaks or ends
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            said += c;
        }
        return said == "ready\n";
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0) close(output);
        pid = -1;
        output = -1;
    }
    ~service_run() { stop(); }
};

// Runs the HTTP client until no request is left, within twenty seconds.
bool finish_requests() {
    time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
    while (time_ns_now() < deadline) {
        bool pending = false;
        for (auto& [key, q] : web_queues)
            pending = pending || !q.requests.empty();
        if (!pending) return true;
        run_web_client_pass(20);
    }
    return false;
}

str url_of(int port, const char* path) {
    std::string u = "http://127.0.0.1:" + std::to_string(port) + path;
    return str(u.c_str());
}

TEST(load_stats_peer, public_address_from_the_service) {
    scratch_dir dir;
    ctrl_load_registry();
    write_whole(dir.path + "/service.py", service_script);
    int port = free_loopback_port();
    service_run service;
    ASSERT_TRUE(service.start(dir.path + "/service.py", port));

    struct {
        const char* path;
        const char* public_ip;  // after the answer, from none
    } cases[] = {
        {"/plain", "203.0.113.7"}, {"/json", "2001:db8::5"}, {"/missing", ""},
        {"/zero", ""},            {"/html", ""},            {"/json-number", ""},
    };
    for (auto& c : cases) {
        set_public_ip(ip_adr());
        fetch_public_ip(url_of(port, c.path));
        EXPECT_TRUE(finish_requests()) << c.path;
        EXPECT_EQ(ip_text(get_public_ip()), c.public_ip) << c.path;
    }

    // A known address stays when the service is gone.
    set_public_ip(parse_ip_adr(str("203.0.113.7")));
    service.stop();
    fetch_public_ip(url_of(port, "/plain"));
    EXPECT_TRUE(finish_requests());
    EXPECT_EQ(ip_text(get_public_ip()), "203.0.113.7");
    set_public_ip(ip_adr());
}

}  // namespace process_load_stats_peer
}  // namespace
