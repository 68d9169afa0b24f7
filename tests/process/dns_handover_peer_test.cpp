// The HTTP client's host names resolved through the internal link, as start-up
// connects it: the request goes to the server half as DNSRequest, its DNS
// client asks a python3-dnslib name server, and the DNSResponse brings the
// address back to the waiting queue, which fetches from python3 -m
// http.server.
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/timer.h"
#include "link/server_queue.h"
#include "net/dns_client.h"
#include "net/host_facts.h"
#include "net/interfaces.h"
#include "net/run_locks.h"
#include "net/web_client.h"
#include "process/startup.h"
#include "store/settings_registry.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/net/dns_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace process_dns_handover_peer {

// Runs both halves of the program in one thread, against two child processes that act as name
// server and web server. The fixture starts the children, points the DNS client at the first and
// connects the halves; get_url then queues fetches, and run_until turns both loops until the
// callbacks have filled the shared results. The script knows one A record and answers other
// questions with NXDOMAIN and an SOA record, so one name resolves and the other fails for good.
const char* name_server_script = R"PY(
import sys, time
from dnslib import RR, QTYPE, RCODE
from dnslib.server import DNSServer, BaseResolver
records = RR.fromZone("www.zone.test. 300 IN A 127.0.0.1")
SOA = RR.fromZone("zone.test. 300 IN SOA ns.zone.test. admin.zone.test. 1 3600 600 86400 60")[0]
class Resolver(BaseResolver):
    def resolve(self, request, handler):
        reply = request.reply()
        for rr in records:
            if rr.rname == request.q.qname and rr.rtype == request.q.qtype:
                reply.add_answer(rr)
        if not reply.rr:
            reply.header.rcode = RCODE.NXDOMAIN
            reply.add_auth(SOA)
        return reply
DNSServer(Resolver(), port=int(sys.argv[1]), address="127.0.0.1").start_thread()
print("ready", flush=True)
while True:
    time.sleep(1)
)PY";

// Starts the program with its standard output on a pipe and waits for its
// first output (at most 20 s); -1 when it never wrote.
pid_t start_peer(const std::vector<std::string>& args, const char* dir) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    // The child leaves by _exit, so that the test program's exit handlers and its copied output
    // buffers do not run a second time there. 126 and 127 follow the shell's codes for a command
    // that cannot run or be found.
    if (pid == 0) {
        if (dir && chdir(dir) != 0) _exit(126);
        dup2(out[1], 1);
        dup2(out[1], 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Without this the parent would itself keep the pipe open, and a child that died silently
    // would cost the full 20 seconds. Now its death ends the poll, and the read returns 0.
    close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    char buffer[256];
    bool ready = poll(&p, 1, 20000) == 1 && read(out[0], buffer, sizeof buffer) > 0;
    // The child keeps the read end it inherited, so what it writes later, such as http.server's
    // request lines, goes into the pipe's buffer instead of failing.
    close(out[0]);
    if (!ready) {
        // A child that never reported is killed and reaped here, since the caller gets -1 and has
        // no pid to clean up with.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

struct fetched {
    std::string tag;
    int code;
    std::string body;
};
// Shared with the callback, which is a plain function and can carry no state of its own; SetUp
// empties it.
std::vector<fetched> results;
void on_response(const str& tag, const str&, const str&, int code, const str& body,
                 const http_header_list&) {
    // Results arrive in the order the fetches end, so the tag tells them apart.
    results.push_back({text_of(tag), code, text_of(body)});
}

// The two halves' loops in turn: the server half's queue of internal
// messages, DNS sockets and SIP timers under srv_run_mutex, the control
// half's web client and timers under ctrl_run_mutex.
void run_until(size_t count, int ms) {
    time_ns deadline = time_ns_now() + time_ns_from_ms(ms);
    // The deadline bounds a lost answer: the loop then ends with fewer results and the caller's
    // size check fails. Neither mutex is held while the other is taken, so the halves meet only
    // through their queues.
    while (results.size() < count && time_ns_now() < deadline) {
        mutex_lock(srv_run_mutex, "run_until", 1);
        dravel_soap();
        poll_dns_client();
        mutex_unlock(srv_run_mutex, "run_until", 2);
        mutex_lock(ctrl_run_mutex, "run_until", 3);
        run_web_client_pass(10);
        mutex_unlock(ctrl_run_mutex, "run_until", 4);
    }
}

struct DnsHandoverPeer : testing::Test {
    std::string dir = "/tmp/korvane_dns_handover_" + std::to_string(getpid());
    pid_t name_server = -1, files = -1;
    int files_port = 0;
    dns_test_settings saved;

    void SetUp() override {
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/dns.py") << name_server_script;
        std::ofstream(dir + "/hello.txt") << "Hello by name\n";
        std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\n";
        use_ipv4 = true;
        // resolv.conf can name an address but no port, so the stub's port is set separately; a
        // free one also needs no privilege, unlike 53.
        dns_server_port = free_loopback_port();
        set_host_fact_path(HOST_RESOLV_CONF, (dir + "/resolv.conf").c_str());
        // With no hosts file to read, the machine's own entries cannot answer in place of the name
        // server.
        set_host_fact_path(HOST_HOSTS, "/nonexistent");
        name_server = start_peer(
            {"/usr/bin/python3", dir + "/dns.py", std::to_string(dns_server_port)}, nullptr);
        ASSERT_GT(name_server, 0) << "name server did not start";
        files_port = free_loopback_port();
        // -u matters: on a pipe Python would hold back the start-up line that start_peer waits
        // for.
        files = start_peer({"/usr/bin/python3", "-u", "-m", "http.server",
                            std::to_string(files_port), "--bind", "127.0.0.1"},
                           dir.c_str());
        ASSERT_GT(files, 0) << "http.server did not start";
        connect_layers();
        results.clear();
    }
    void TearDown() override {
        for (pid_t p : {name_server, files}) {
            // TearDown also runs when an assertion stops SetUp half-way. A pid of -1 must not
            // reach kill, where it would mean every process the user may signal.
            if (p <= 0) continue;
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        // These hooks are globals; left set, they would lead later tests into the server half.
        post_dns_request = nullptr;
        setting_poster = nullptr;
        for (const char* f : {"/dns.py", "/hello.txt", "/resolv.conf"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(DnsHandoverPeer, FetchesByHostName) {
    ASSERT_NE(post_dns_request, nullptr) << "start-up points the clients at the server half";
    std::string port = std::to_string(files_port);
    get_url(0, str("named"), str(("http://www.zone.test:" + port + "/hello.txt").c_str()),
            on_response);
    // The same web server would answer "/" with a directory listing and 200, so the 404 expected
    // below can come only from the failed name lookup.
    get_url(0, str("unknown"), str(("http://nothing.zone.test:" + port + "/").c_str()),
            on_response);
    run_until(2, 20000);
    ASSERT_EQ(results.size(), 2u);
    for (const fetched& f : results) {
        if (f.tag == "named") {
            EXPECT_EQ(f.code, 200);
            EXPECT_EQ(f.body, "Hello by name\n");
        } else {
            EXPECT_EQ(f.code, 404) << "neither A nor AAAA";
        }
    }
}

}  // namespace process_dns_handover_peer
}  // namespace
