// The call action URL of a trunk call, from the close of its segments to
// the request a python3 HTTP listener on a free loopback port receives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log_memory.h"
#include "base/time_text.h"
#include "calls/call_segments.h"
#include "interfaces/action_urls.h"
#include "support/free_ports.h"
#include "tests/calls/call_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {

// Answers every request with its method, path, Authorization and
// Content-Type lines and its body, one per line.
const char* listener_script = R"PY(
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        text = "%s\n%s\n%s\n%s\n" % (self.command, self.path,
                                     self.headers.get("Authorization", "-"),
                                     self.headers.get("Content-Type", "-"))
        reply = text.encode() + body
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    do_GET = do_POST = do_PUT = answer
server = HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print("ready", flush=True)
server.serve_forever()
)PY";

struct ActionUrlPeer : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int desk = make_account(domain, "301", "extensions");
    int port = free_loopback_port();
    pid_t listener = -1;

    ActionUrlPeer() {
        drop_all_rows(cdri);
        call_segment_hooks = {};
        call_segment_hooks.fire_action_url = fire_action_url;
        set_log_level(LOG_WEBCLIENT, str("5"));
        int ready[2];
        if (pipe(ready) != 0) return;
        listener = fork();
        if (listener == 0) {
            dup2(ready[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl("/usr/bin/python3", "python3", "-c", listener_script,
                  std::to_string(port).c_str(), (char*)nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);  // "ready" once it listens
        close(ready[0]);
        EXPECT_GT(got, 0);
    }
    ~ActionUrlPeer() override {
        call_segment_hooks = {};
        if (listener > 0) {
            kill(listener, SIGTERM);
            waitpid(listener, nullptr, 0);
        }
    }

    // The bodies of "Action URL response" log entries once the count is
    // reached or ten seconds have passed.
    static std::vector<std::string> responses(size_t count) {
        time_ns deadline = time_ns_now() + time_ns_from_ms(10000);
        std::vector<std::string> found;
        while (time_ns_now() < deadline) {
            run_web_client_pass(20);
            found.clear();
            for (const log_entry& e : get_log_entries().entries)
                if (text(e.message) == "Action URL response") found.push_back(text(e.extra));
            if (found.size() >= count) break;
        }
        return found;
    }
};

TEST_F(ActionUrlPeer, TrunkCallEndSendsTheRequest) {
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    set_cell(domains, domain, "acturl_username", str("hotel"), false, false);
    set_cell(domains, domain, "acturl_password", str("p\"w"), false, false);
    std::string request = "{\"url\":\"" + base +
                          "/notify?who={from}&min={duration}&u={user}\",\"encoding\":\"JSON\","
                          "\"method\":\"put\",\"body\":\"to={to} p={pass} x={none} {\"}";
    set_cell(domains, domain, "acturl_call", str(request.c_str()), false, false);

    int32_t call = make_call(domain, "trunk-1@host", "extcall", "7");
    set_cell(cobjs, call, "from", str("Room 12 <sip:301@example.com>"), false, false);
    set_cell(cobjs, call, "to", str("<sip:+4930\"1@example.com>"), false, false);
    set_call_segment(call, str("dt"));
    set_cell(cobjs, call, "ss", time_ms_format(time_ms(int64_t(time_ms_now()) - 95000)), false,
             false);
    set_call_segment(call, str());

    std::vector<std::string> got = responses(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "PUT\n/notify?who=Room+12+%3csip%3a301%40example.com%3e&min=1&u=hotel\n"
              "Basic aG90ZWw6cCJ3\napplication/json\n"
              "to=<sip:+4930\\\"1@example.com> p=p\\\"w x={none} {");

    // Without a user name no credentials go; an empty template sends nothing.
    set_cell(domains, domain, "acturl_username", str(), false, false);
    set_cell(domains, domain, "acturl_call",
             str(("{\"url\":\"" + base + "/plain?p={pass}\"}").c_str()), false, false);
    fire_action_url(domain, str(), str("301"), template_variables());
    fire_action_url(domain, get(domains, domain, "acturl_call"), str("301"), template_variables());
    got = responses(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "POST\n/plain?p=p%22w\n-\n-\n");
}

// The request's log line names the address without its user-info and
// query, where a template may put the password.
TEST_F(ActionUrlPeer, LoggedRequestHidesTheCredentials) {
    set_cell(domains, domain, "acturl_password", str("s3cret"), false, false);
    std::string request = "{\"url\":\"http://hotel:{pass}@127.0.0.1:" + std::to_string(port) +
                          "/room?p={pass}\",\"method\":\"GET\"}";
    fire_action_url(domain, str(request.c_str()), str("301"), template_variables());
    std::vector<std::string> lines;
    for (const log_entry& e : get_log_entries().entries)
        if (text(e.message).rfind("Action URL request", 0) == 0) lines.push_back(text(e.message));
    EXPECT_EQ(lines, std::vector<std::string>{"Action URL request http://127.0.0.1:" +
                                              std::to_string(port) + "/room"});
    for (int i = 0; i < 10; i++)
        run_web_client_pass(20);
}

}  // namespace
