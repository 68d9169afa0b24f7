// Agent-group event callouts against a stand-in service (python3's
// http.server keeping each POST): the JSON form passes jq with every field,
// the SOAP form parses with every text escaped, a URL that does not parse
// and an unreachable service give one log line and never hold the call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log_memory.h"
#include "base/time_text.h"
#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "calls/call_presence.h"
#include "calls/presence_state.h"
#include "services/acd_callouts.h"
#include "store/table_catalogue.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace services_acd_callouts_peer {

// Each POST is kept as N.body and N.head (path, Content-Type, SOAPAction).
const char* sink_script = R"PY(
import os, sys
from http.server import BaseHTTPRequestHandler, HTTPServer
folder = sys.argv[2]
count = [0]
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        count[0] += 1
        base = os.path.join(folder, str(count[0]))
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(base + ".head", "w") as f:
            f.write("%s %s %s\n" % (self.path, self.headers["Content-Type"],
                                    self.headers.get("SOAPAction", "-")))
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()
server = HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
if len(sys.argv) > 4:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";

// A missing file reads as an empty text, so a request that never came shows up as a failed
// comparison and not as an error here.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The port, the https flag and the rows are set up by their initialisers, so they are ready when
// the constructor's body starts the service. Every test begins with a plain HTTP sink and a
// waiting call.
struct AcdCallouts : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int group = make_account(domain, "600", "acds");
    // The group's own settings sit in a second table, and the id cell of its account gives the row
    // there. The method service writes the callout URL to that row.
    int32_t row = str_to_int(get(users, group, "id"));
    int agent = make_account(domain, "201", "extensions");
    int32_t call = make_call(domain, "call-1@host", "acd", "port-1");
    std::string folder, script;
    pid_t sink = 0;
    int port = free_loopback_port();

    bool https = false;

    AcdCallouts() {
        set_log_level(LOG_WEBCLIENT, str("9"));
        set_cell(cobjs, call, "iu", str_from_int(group), false, false);
        set_cell(cobjs, call, "is", str("waiting"), false, false);
        // The text contains a closing tag, quotes and an ampersand that already looks escaped. It
        // has to arrive unchanged, so it may be neither left raw nor decoded once too often.
        set_cell(cobjs, call, "from", str("\"</From><x a='1'>&amp;\" <sip:301@example.com>"),
                 false, false);
        // The start lies 12.5 seconds in the past, which is what lets the first JSON event be
        // checked for a duration of at least 12.
        set_cell(cobjs, call, "i7", time_ms_format(time_ms_now() - 12500), false, false);
        // The directory name is filled in on the spot by mkdtemp, so this must be a writable array
        // and not a literal.
        char name[] = "/tmp/korvane-acd-XXXXXX";
        folder = mkdtemp(name);
        script = temp_file(sink_script);
        start();
    }
    // This uses the current port and https flag and overwrites the stored process id, so a running
    // sink has to be stopped and waited for before another call.
    void start() {
        sink = fork();
        if (sink == 0) {
            std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
            // Without https the first null pointer ends the argument list, so the key after it is
            // never seen. The script turns on TLS only when both files are given.
            execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(),
                   folder.c_str(), https ? cert.c_str() : nullptr, key.c_str(), (char*)nullptr);
            // This is reached only if python3 could not be started. Leaving with _exit keeps the
            // child from running the rest of the tests or the parent's destructors.
            _exit(127);
        }
    }
    ~AcdCallouts() {
        // The queues are closed before the trusted roots go, so no connection is left open past
        // the set-up it was made with.
        if (https) {
            close_web_client_queues();
            tls_clear_trusted_roots();
        }
        // The check matters because a failed fork leaves -1 here, and kill with -1 would signal
        // every process the user may signal.
        if (sink > 0) {
            kill(sink, SIGTERM);
            waitpid(sink, nullptr, 0);
        }
        run_command("rm -rf '" + folder + "' '" + script + "'");
    }
    void service(const std::string& url) {
        set_cell(acds, row, "soap_welcome", str(url.c_str()), true, false);
    }
    std::string address() { return "127.0.0.1:" + std::to_string(port); }
    // The interpreter needs time to start, so this tries a plain connection again and again, up to
    // 1000 times. It sends no POST, so it does not disturb the numbering of the requests.
    bool listening() {
        for (int i = 0; i < 1000; i++) {
            if (run_command("python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " +
                            std::to_string(port) + "), 1)' 2>/dev/null && echo up") == "up")
                return true;
            usleep(20000);
        }
        return false;
    }
    // Serves the client until the sink holds n requests.
    bool wait_requests(int n) {
        // The client makes progress only during these passes, in the test's own thread, so simply
        // sleeping would never deliver a request.
        for (int i = 0; i < 800; i++) {
            run_web_client_pass(25);
            if (access((folder + "/" + std::to_string(n) + ".head").c_str(), R_OK) == 0) {
                usleep(20000);  // the head is written after the body
                return true;
            }
        }
        return false;
    }
    // This returns a path because the checks hand the body to outside tools, whereas head returns
    // the content itself.
    std::string body(int n) { return folder + "/" + std::to_string(n) + ".body"; }
    std::string head(int n) { return read_file(folder + "/" + std::to_string(n) + ".head"); }
};

// The queue's events in order as JSON: waiting, connected with the agent,
// terminated with its reason; hostile texts arrive as they were.
TEST_F(AcdCallouts, json_events_carry_every_field) {
    ASSERT_TRUE(listening());
    // Although the scheme is followed by a doubled colon, the address is understood: the request
    // arrives at /events as JSON.
    service("json:://" + address() + "/events");
    // An empty state makes the event take the call's current one, so the same arguments report
    // waiting here and connected after the cells have changed.
    acd_post_event(group, call, str(), str());
    set_cell(cobjs, call, "is", str("connected"), false, false);
    set_cell(cobjs, call, "ia", str_from_int(agent), false, false);
    set_cell(cobjs, call, "i3", str_from_int(agent), false, false);
    acd_post_event(group, call, str(), str());
    acd_post_event(group, call, str("terminated"), str("normal"));
    // Handed to another serving account: the group reports it left.
    presence_hooks.acd_call_left = acd_post_call_left;
    // The agent's extension takes over the call, which the group reports as terminated with the
    // reason redirected. Repeating it changes nothing, so no fifth request may appear.
    set_call_handler(call, agent, str("extension"), 0);
    set_call_handler(call, agent, str("extension"), 0);  // no second report
    presence_hooks.acd_call_left = nullptr;
    ASSERT_TRUE(wait_requests(4));
    EXPECT_EQ(access((folder + "/5.head").c_str(), R_OK), -1);
    // The dash is what the sink writes for a missing SOAPAction header, which only the SOAP form
    // sends.
    EXPECT_EQ(head(1), "/events application/json -\n");
    const char* filters[] = {
        ".acd == \"600\" and .callid == \"call-1@host\" and .state == \"waiting\" and "
        ".extension == \"\" and .agent == \"\" and .reason == \"\" and .duration >= 12 and "
        ".from == \"\\\"</From><x a='1'>&amp;\\\" <sip:301@example.com>\"",
        ".state == \"connected\" and .extension == \"201\" and .agent == \"201\"",
        ".state == \"terminated\" and .reason == \"normal\"",
        ".state == \"terminated\" and .reason == \"redirected\" and .acd == \"600\"",
    };
    // The requests are numbered from 1, so filter 0 belongs to 1.body. The filter goes through a
    // file because its quotes would not survive the shell's, and with -e jq fails on a false
    // result.
    for (int i = 0; i < 4; i++) {
        std::string filter = temp_file(filters[i]);
        EXPECT_EQ(run_command("jq -e -f '" + filter + "' '" + body(i + 1) +
                              "' >/dev/null && echo ok"),
                  "ok")
            << read_file(body(i + 1));
        unlink(filter.c_str());
    }
}

// The web client reaches TLS through this table of functions. It is kept at namespace level
// because the client holds a pointer to it, which must stay valid beyond a single test.
const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

// The secure forms reach a service whose certificate (made by openssl) is
// trusted, through the same client.
TEST_F(AcdCallouts, secure_forms_reach_a_trusted_service) {
    // The plain sink started by the fixture has to go first, since start would overwrite its
    // process id and nobody could stop it any more.
    kill(sink, SIGTERM);
    waitpid(sink, nullptr, 0);
    // The service is addressed by its IP, so the certificate names that IP as a subject
    // alternative name. The file names are the ones start passes to the script, and the DER copy
    // is for the list of trusted roots.
    ASSERT_EQ(run_command("cd '" + folder +
                          "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                          "'/CN=127.0.0.1' -addext 'subjectAltName=IP:127.0.0.1' -keyout key.pem "
                          "-out cert.pem >/dev/null 2>&1 && openssl x509 -in cert.pem -outform der "
                          "-out cert.der && echo ok"),
              "ok");
    std::string der = read_file(folder + "/cert.der");
    tls_add_trusted_root(str(der.data(), int(der.size())));
    web_tls = &tls_engine;
    // The flag must be set before start, which reads it to pass the certificate and key. It also
    // makes the destructor drop the trusted root.
    https = true;
    port = free_loopback_port();
    start();
    ASSERT_TRUE(listening());
    // A single slash after the scheme is accepted too, and the path still arrives as /secure.
    service("jsons:/" + address() + "/secure");
    acd_post_event(group, call, str(), str("rw"));
    // The captured log is put together only when the wait fails, to show how far the handshake or
    // the request got.
    ASSERT_TRUE(wait_requests(1)) << [] {
        std::string all;
        for (const std::string& line : captured_log_lines()) all += line + "\n";
        return all;
    }();
    EXPECT_EQ(head(1), "/secure application/json -\n");
    std::string filter = temp_file(".state == \"waiting\" and .reason == \"rw\"");
    EXPECT_EQ(run_command("jq -e -f '" + filter + "' '" + body(1) + "' >/dev/null && echo ok"),
              "ok")
        << read_file(body(1));
    unlink(filter.c_str());
    // The same sink receives the SOAP form next, so its request is number 2.
    service("soaps://" + address() + "/s");
    acd_post_event(group, call, str("terminated"), str("normal"));
    ASSERT_TRUE(wait_requests(2));
    EXPECT_EQ(head(2), "/s text/xml IvrInput\n");
    EXPECT_EQ(run_command("xmllint --noout '" + body(2) + "' 2>&1 && echo ok"), "ok");
}

// The SOAP form: an envelope that parses, every element text escaped (the
// state and reason too), and the empty extension, agent and reason left out.
TEST_F(AcdCallouts, soap_events_escape_every_text) {
    ASSERT_TRUE(listening());
    service("soap://" + address());
    // A state that is given replaces the one of the call, and this one holds characters that would
    // break the envelope if they were copied in as they are.
    acd_post_event(group, call, str("wait<ing>&\""), str());
    set_cell(cobjs, call, "ia", str_from_int(agent), false, false);
    acd_post_event(group, call, str("terminated"), str("<hb>&"));
    // An ordinary URL sends the SOAP form too.
    service("http://" + address() + "/plain");
    acd_post_event(group, call, str(), str("rw"));
    ASSERT_TRUE(wait_requests(3));
    EXPECT_EQ(head(1), "/ text/xml IvrInput\n");
    EXPECT_EQ(head(3), "/plain text/xml IvrInput\n");
    // On success xmllint prints nothing with --noout, so the output is exactly ok. Any complaint
    // would stand in front of it and show up in the failure.
    for (int i = 1; i <= 3; i++)
        EXPECT_EQ(run_command("xmllint --noout '" + body(i) + "' 2>&1 && echo ok"), "ok")
            << read_file(body(i));
    // Matching by local name leaves the namespaces out of the question, and string() decodes the
    // entities, so the result can be compared with the original text.
    auto value = [&](int n, const char* path) {
        return run_command("xmllint --xpath 'string(//*[local-name()=\"" + std::string(path) +
                           "\"])' '" + body(n) + "' 2>/dev/null");
    };
    EXPECT_EQ(value(1, "State"), "wait<ing>&\"");
    EXPECT_EQ(value(1, "From"), "\"</From><x a='1'>&amp;\" <sip:301@example.com>");
    EXPECT_EQ(value(1, "Queue"), "600");
    // These look into the raw body because the XPath value is an empty string both for an empty
    // element and for a missing one.
    EXPECT_EQ(read_file(body(1)).find("<Extension>"), std::string::npos);
    EXPECT_EQ(read_file(body(1)).find("<Reason>"), std::string::npos);
    EXPECT_EQ(value(2, "Reason"), "<hb>&");
    EXPECT_EQ(value(2, "Extension"), "201");
    EXPECT_EQ(value(3, "State"), "waiting");
}

// Nothing configured sends nothing; a URL that does not parse logs one line;
// an unreachable service is queued and the event returns at once.
TEST_F(AcdCallouts, bad_and_unreachable_services_never_hold_the_call) {
    // Nothing listens on a port that was merely found free, so connections to it are refused.
    int closed = free_loopback_port();
    std::string target = "127.0.0.1:" + std::to_string(closed);
    // The key of a queue contains host and port, so searching for the target tells whether
    // anything was handed to the client for it.
    auto queued = [&] {
        for (auto& [key, q] : web_queues)
            if (text_of(key).find(target) != std::string::npos) return true;
        return false;
    };
    acd_post_event(group, call, str(), str());
    service("ftp://" + target);
    acd_post_event(group, call, str(), str());
    // One check covers both events above: neither the missing setting nor the refused scheme may
    // leave a queue behind.
    EXPECT_FALSE(queued());
    EXPECT_TRUE(log_has("ACD: Callout address refused, not http: ftp://"));

    service("json://" + target + "/x");
    // Fifty events within two seconds show that posting only queues the request and does not wait
    // for a connection. No client pass runs in between, so the queue must still be there
    // afterwards.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++) acd_post_event(group, call, str(), str());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(queued());
    // The failure is noticed only once the client gets its passes. The loop stops as soon as the
    // result is logged, and after 400 passes at the latest.
    for (int i = 0; i < 400 && !log_has("ACD: Received http code"); i++) run_web_client_pass(25);
    EXPECT_TRUE(log_has("ACD: Received http code"));
}

}  // namespace services_acd_callouts_peer
}  // namespace
