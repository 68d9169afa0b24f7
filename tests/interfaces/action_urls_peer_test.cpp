// The call action URL of a trunk call, from the close of its segments to
// the request a python3 HTTP listener on a free loopback port receives;
// the credentials masked in the log, header lines with control bytes kept
// back, and HTTPS to openssl s_server with a certificate of a trusted test
// CA and with a self-signed one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_memory.h"
#include "base/time_text.h"
#include "calls/call_segments.h"
#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "interfaces/action_urls.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_action_urls_peer {

// Answers every request with its method, path, Authorization and
// Content-Type lines (and the "X-" header lines, when there are any) and
// its body, one per line.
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
        extra = ["%s=%s" % (k, v) for k, v in self.headers.items() if k.startswith("X-")]
        if extra:
            text += " ".join(extra) + "\n"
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
                if (text_of(e.message) == "Action URL response") found.push_back(text_of(e.extra));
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
        if (text_of(e.message).rfind("Action URL request", 0) == 0) lines.push_back(text_of(e.message));
    EXPECT_EQ(lines, std::vector<std::string>{"Action URL request http://127.0.0.1:" +
                                              std::to_string(port) + "/room"});
    for (int i = 0; i < 10; i++)
        run_web_client_pass(20);
}

// The values of {user} and {pass} show as "********" in the logged URL
// and body; the request itself carries them.
TEST_F(ActionUrlPeer, LoggedRequestMasksUserAndPassword) {
    set_cell(domains, domain, "acturl_username", str("front-desk"), false, false);
    set_cell(domains, domain, "acturl_password", str("s3cret"), false, false);
    std::string request = "{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                          "/room/{user}/{pass}\",\"body\":\"u={user}&p={pass}&r={room}\"}";
    template_variables variables;
    variables[str("room")] = str("12");
    fire_action_url(domain, str(request.c_str()), str("301"), variables);
    std::vector<std::string> lines;
    for (const log_entry& e : get_log_entries().entries)
        if (text_of(e.message).rfind("Action URL request", 0) == 0)
            lines.push_back(text_of(e.message) + " | " + text_of(e.extra));
    EXPECT_EQ(lines, std::vector<std::string>{"Action URL request http://127.0.0.1:" +
                                              std::to_string(port) +
                                              "/room/********/******** | "
                                              "u=********&p=********&r=12"});
    std::vector<std::string> got = responses(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "POST\n/room/front-desk/s3cret\nBasic ZnJvbnQtZGVzazpzM2NyZXQ=\n-\n"
                      "u=front-desk&p=s3cret&r=12");
}

// A header line holding a CR or another control byte is not sent, and the
// log names its field only; the other lines go.
TEST_F(ActionUrlPeer, HeaderLineWithControlBytesIsNotSent) {
    std::string request = "{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                          "/h\",\"method\":\"GET\",\"headers\":\"X-Good: 1\\r\\n"
                          "X-Split: a\\rX-Injected: b\\nX-Bell: \\u0007\\nX-Tab: a\\tb\"}";
    fire_action_url(domain, str(request.c_str()), str("301"), template_variables());
    std::vector<std::string> got = responses(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "GET\n/h\n-\n-\nX-Good=1 X-Tab=a\tb\n");
    std::vector<std::string> dropped;
    for (const log_entry& e : get_log_entries().entries)
        if (text_of(e.message).find("dropped") != std::string::npos)
            dropped.push_back(text_of(e.message));
    EXPECT_EQ(dropped, (std::vector<std::string>{
                           "Action URL header X-Split dropped: it holds a control character",
                           "Action URL header X-Bell dropped: it holds a control character"}));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

// openssl s_server answering with its status page on a free port, with the
// certificate and key given; stopped with the object.
struct tls_server {
    int port = free_loopback_port();
    pid_t pid = -1;
    tls_server(const std::string& cert, const std::string& key) {
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("openssl", "openssl", "s_server", "-quiet", "-accept",
                   std::to_string(port).c_str(), "-cert", cert.c_str(), "-key", key.c_str(),
                   "-www", (char*)nullptr);
            _exit(127);
        }
    }
    ~tls_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool listening() const {
        for (int i = 0; i < 500; i++) {
            if (run_command("python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                            std::to_string(port) + "), 1)' 2>/dev/null && echo up") == "up")
                return true;
            usleep(20000);
        }
        return false;
    }
};

// An https template reaches a server whose certificate a trusted test CA
// signed; a self-signed certificate gets no request, only a failed answer.
TEST_F(ActionUrlPeer, HttpsReachesOnlyAServerWithATrustedCertificate) {
    char name[] = "/tmp/korvane-acturl-XXXXXX";
    std::string folder = mkdtemp(name);
    ASSERT_EQ(run_command(
                  "cd '" + folder +
                  "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Test CA' "
                  "-keyout ca.key -out ca.pem >/dev/null 2>&1 && openssl req -newkey rsa:2048 "
                  "-nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr >/dev/null "
                  "2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.txt && openssl x509 "
                  "-req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
                  "-extfile ext.txt -out server.pem >/dev/null 2>&1 && openssl req -x509 "
                  "-newkey rsa:2048 -nodes -days 2 -subj '/CN=127.0.0.1' -addext "
                  "'subjectAltName=IP:127.0.0.1' -keyout self.key -out self.pem >/dev/null 2>&1 "
                  "&& openssl x509 -in ca.pem -outform der -out ca.der && echo ok"),
              "ok");
    std::string der = read_file(folder + "/ca.der");
    tls_add_trusted_root(str(der.data(), int(der.size())));
    web_tls = &tls_engine;
    {
        tls_server trusted(folder + "/server.pem", folder + "/server.key");
        tls_server self_signed(folder + "/self.pem", folder + "/self.key");
        ASSERT_TRUE(trusted.listening());
        ASSERT_TRUE(self_signed.listening());
        std::string secure = "{\"url\":\"https://127.0.0.1:" + std::to_string(trusted.port) +
                             "/notify\",\"method\":\"GET\"}";
        fire_action_url(domain, str(secure.c_str()), str("301"), template_variables());
        std::vector<std::string> got = responses(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("s_server -quiet"), std::string::npos) << got[0];
        std::string refused = "{\"url\":\"https://127.0.0.1:" +
                              std::to_string(self_signed.port) + "/notify\",\"method\":\"GET\"}";
        fire_action_url(domain, str(refused.c_str()), str("301"), template_variables());
        got = responses(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].find("s_server -quiet"), std::string::npos) << got[1];
        close_web_client_queues();
    }
    tls_clear_trusted_roots();
    run_command("rm -rf '" + folder + "'");
}

}  // namespace interfaces_action_urls_peer
}  // namespace
