// The calling-card service requests against a stand-in service (python3's
// http.server answering each path with a prepared answer): the request
// bodies are well-formed XML with their SOAP actions, the answers move the
// trunk call handler, a credit answer dials its numbers with the duration
// as limit, and the card's PIN never reaches the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/log_memory.h"
#include "calls/call_objects.h"
#include "services/calling_card.h"
#include "services/extcall_handler.h"
#include "services/extcall_setup.h"
#include "store/table_catalogue.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/dialplan/dialplan_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace services_calling_card_peer {

// Each POST is kept as N.body and N.head (its SOAPAction and Content-Type)
// in the folder; the answer is the file named by the path plus ".answer":
// a status line of the code alone, then the body.
const char* service_script = R"PY(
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
        with open(base + ".head", "w") as f:
            f.write("SOAPAction: %s\nContent-Type: %s\n" %
                    (self.headers["SOAPAction"], self.headers["Content-Type"]))
        with open(base + ".body", "wb") as f:
            f.write(body)
        with open(os.path.join(folder, self.path.strip("/") + ".answer"), "rb") as f:
            code, _, answer = f.read().partition(b"\n")
        self.send_response(int(code))
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

// A file that can't be opened gives an empty string, so a request that was never received shows up
// as a failed comparison, not as an exception. Binary mode keeps the bytes as the service wrote
// them.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The inner text goes in unescaped, so a caller must escape it: the login test writes its From
// with &lt; and &gt; to get one text value instead of a nested element.
std::string envelope(const std::string& inner) {
    return "<?xml version=\"1.0\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:body>" +
           inner + "</soap:body></soap:Envelope>";
}

// Members are initialised in the order they are declared, and later ones build on earlier ones:
// the call needs the domain, and the leg is read from the call's row. The store comes first, so it
// also outlives the destructor's body. Each test gets its own fixture, and with it its own
// service, folder and request count.
struct CallingCard : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int card = make_account(domain, "800", "callingcards");
    int holder = make_account(domain, "1001", "extensions");
    int trunk = make_trunk(domain, "carrier");
    int32_t call = make_call(domain, "call-1", "extcall", "port-1");
    int32_t leg = str_to_int(get(cobjs, call, "leg"));
    std::string folder;
    std::string script;
    pid_t service = 0;
    int port = free_loopback_port();

    CallingCard() {
        // The tests look for lines of both channels. The PIN test means something only if the SOAP
        // answer is logged at all, which it checks for itself.
        set_log_level(LOG_APP, str("3"));
        set_log_level(LOG_SOAP, str("9"));
        // The name must be the one given to make_call above, as it ties the call to these methods.
        // The tables outlive a test, so the destructor clears them.
        register_call_handler("extcall", extcall_call_methods);
        register_call_event_methods("extcall", extcall_event_methods);
        set_cell(cobjs, call, "iu", str_from_int(card), false, false);
        // The ampersand is there to be escaped: the credit request must carry it as "gold &amp;
        // silver". param2 stays unset, and the expected body goes straight from Parameter1 to
        // Parameter3.
        set_cell(users, holder, "param1", str("gold & silver"), false, false);
        set_cell(users, holder, "param3", str("7"), false, false);
        set_cell(trunks, trunk, "type", str("gateway"), false, false);
        set_cell(trunks, trunk, "domain", str_from_int(domain), false, false);
        set_cell(trunks, trunk, "reg_registrar", str("carrier.example.net"), false, false);
        set_cell(trunks, trunk, "failover", str("never"), false, false);
        int plan = new_row(dial_plan, false);
        set_cell(dial_plan, plan, "name", str("Cards"), false, false);
        // The pattern * sends the numbers of a credit answer to the trunk prepared above. The plan
        // takes effect through the card's account, which is set in the next line.
        add_dialplan_entry(plan, 10, "*", std::to_string(trunk), "");
        set_cell(users, card, "dial_plan", str_from_int(plan), false, false);

        // mkdtemp writes the unique name over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char name[] = "/tmp/korvane-card-XXXXXX";
        folder = mkdtemp(name);
        script = temp_file(service_script);
        // The folder and the script must exist before the fork, because the child gets their paths
        // as arguments.
        service = fork();
        if (service == 0) {
            execlp("python3", "python3", script.c_str(), std::to_string(port).c_str(),
                   folder.c_str(), (char*)nullptr);
            // Reached only when python3 can't be started. _exit ends the child without running the
            // parent's exit handlers or flushing its copied output buffers, so the test run isn't
            // carried on or reported twice.
            _exit(127);
        }
        // Drops whatever the setup posted, so that the tests see only messages they caused.
        store.posted.clear();
    }
    ~CallingCard() {
        // A failed fork leaves -1 here, and kill with -1 would signal every process the user may
        // signal. With 0 it would hit the test's own process group.
        if (service > 0) {
            kill(service, SIGTERM);
            // Reaps the child, and makes sure the service has ended before its folder is deleted.
            waitpid(service, nullptr, 0);
        }
        run_command("rm -rf '" + folder + "' '" + script + "'");
        clear_call_handlers();
        clear_call_event_methods();
    }

    // Writes for example "200", a newline and the body. The service cuts at the first newline
    // only, so the body may hold more of them. The temporary stream is closed at the end of the
    // statement, so the file is complete before a request can ask for it. The service reads it
    // anew on each POST, so an answer may be replaced between requests.
    void answer(const char* path, int code, const std::string& body) {
        std::ofstream(folder + "/" + path + ".answer", std::ios::binary) << code << "\n" << body;
    }
    str url(const char* path) {
        return str(("http://127.0.0.1:" + std::to_string(port) + "/" + path).c_str());
    }
    // Serves the client until the call has left `wait_server` (or the log
    // shows the line); the service may still be starting.
    bool wait_answer(const char* line = nullptr) {
        // With a line given, only the log decides; without one, only the call's state does. A call
        // that isn't in wait_server ends the wait after the first pass, so the request must have
        // been made before.
        for (int i = 0; i < 400; i++) {
            run_web_client_pass(25);
            if (line ? log_has(line) : slot("is") != "wait_server") return true;
            // Every 40 passes an empty queue ends the wait early: with no request left, no answer
            // can come any more.
            if (i % 40 == 39 && web_queues.empty()) return false;
        }
        return false;
    }
    // The handler lives only for this call. What the answer needs later is in the call's row, so
    // each step of a test can make a new handler for the same call.
    void login(const char* path, const char* account = "1001") {
        extcall_handler h(call, 0);
        calling_card_login_request(h, url(path), str(account));
    }
    std::string slot(const char* name) { return text_of(get(cobjs, call, name)); }
    // n counts from 1 in the order the service received the POSTs, whatever their path.
    std::string request(int n, const char* part) {
        return read_file(folder + "/" + std::to_string(n) + "." + part);
    }
    // Tests call this before their first request, as the python process takes time to start. A
    // probe connects and closes without sending anything, so do_POST doesn't run and the first
    // real request is still number 1.
    bool listening() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < 1000; i++) {  // twenty seconds at most
            // A new socket for each try, because the state of a socket after a failed connect is
            // unspecified.
            int s = socket(AF_INET, SOCK_STREAM, 0);
            bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(s);
            if (up) return true;
            usleep(20000);
        }
        return false;
    }
    // xmllint prints nothing for a good file, so the output is just "ok". Any message, even a
    // warning or a missing xmllint, is merged in from stderr and makes the comparison fail.
    bool xml_well_formed(int n) {
        return run_command("xmllint --noout '" + folder + "/" + std::to_string(n) +
                           ".body' 2>&1 && echo ok") == "ok";
    }
};

// The login request and its answer: the card is found with credit and a
// PIN, which becomes the code the caller must type; the service's caller
// identity replaces the call's From. The PIN shows in no log line or body.
TEST_F(CallingCard, login_asks_the_cards_pin_and_hides_it_from_the_log) {
    ASSERT_TRUE(listening());
    answer("login", 200,
           envelope("<CallingCardLogin><CallID>port-1</CallID><Found>true</Found>"
                    "<Credit>5.00</Credit><pin>4711</pin>"
                    "<From>\"Card\" &lt;sip:4930555@example.com&gt;</From></CallingCardLogin>"));
    login("login");
    // The request is only queued so far. The state changes once wait_answer runs the client.
    EXPECT_EQ(slot("is"), "wait_server");
    ASSERT_TRUE(wait_answer());
    EXPECT_EQ(slot("is"), "enter_pin");
    EXPECT_EQ(slot("i2"), "4711");
    EXPECT_EQ(slot("i1"), "1001");
    // The entities of the answer are decoded once, giving real angle brackets. The request goes
    // the other way: its From and To must be escaped again, as the body check below shows.
    EXPECT_EQ(slot("from"), "\"Card\" <sip:4930555@example.com>");

    EXPECT_TRUE(xml_well_formed(1));
    std::string body = request(1, "body");
    EXPECT_NE(
        body.find("<sns:CallingCardLogin><CallID>port-1</CallID><UniqueID>" + std::to_string(call) +
                  "</UniqueID><Account>1001@example.com</Account><From>&quot;Alice&quot; "
                  "&lt;sip:201@example.com&gt;</From><To>&lt;sip:202@example.com&gt;</To>"
                  "</sns:CallingCardLogin>"),
        std::string::npos)
        << body;
    EXPECT_EQ(request(1, "head"), "SOAPAction: CallingCardLogin\nContent-Type: text/xml\n");

    EXPECT_TRUE(log_has("SOAP: Authenticate user 1001@example.com"));
    bool response_logged = false;
    // The lock is held over the whole loop, so the checks inside are EXPECT: a failing ASSERT
    // would return from the test with the mutex still locked.
    mutex_lock(log_mutex, "calling_card_test", 1);
    for (const log_entry& e : get_log_entries().entries) {
        std::string message = text_of(e.message), extra = text_of(e.extra);
        EXPECT_EQ(message.find("4711"), std::string::npos) << message;
        EXPECT_EQ(extra.find("4711"), std::string::npos) << extra;
        if (message == "SOAP: Response") {
            response_logged = true;
            EXPECT_NE(extra.find("<pin>****</pin>"), std::string::npos) << extra;
        }
    }
    mutex_unlock(log_mutex, "calling_card_test", 2);
    // Without this the loop would also pass if no answer had been logged.
    EXPECT_TRUE(response_logged);
}

// The other login answers, each from `wait_server`.
TEST_F(CallingCard, login_answers_drive_the_handler) {
    ASSERT_TRUE(listening());
    // Found is read first, then the credit, then the PIN. 0.5 without a PIN goes on to numw, while
    // 0 and -1.25 both end in empty, even where a PIN is given. FOUND in capitals counts like
    // Found.
    struct {
        const char* path;
        int code;
        const char* inner;
        const char* state;
    } cases[] = {
        {"nopin", 200,
         "<CallingCardLogin><Found>true</Found><Credit>0.5</Credit></CallingCardLogin>", "numw"},
        {"overdrawn", 200,
         "<CallingCardLogin><FOUND>true</FOUND><Credit>-1.25</Credit></CallingCardLogin>", "empty"},
        {"empty", 200,
         "<CallingCardLogin><Found>true</Found><Credit>0</Credit><PIN>12</PIN></CallingCardLogin>",
         "empty"},
        {"unknown", 200, "<CallingCardLogin><Found>false</Found></CallingCardLogin>",
         "id_not_exist"},
        {"failing", 500, "", "id_not_exist"},
    };
    for (auto& c : cases) {
        // The failing case has no inner text, so its body is "oops", which isn't XML. The code 500
        // leads to the same state as a card that isn't found.
        answer(c.path, c.code, *c.inner ? envelope(c.inner) : std::string("oops"));
        login(c.path);
        ASSERT_TRUE(wait_answer()) << c.path;
        EXPECT_EQ(slot("is"), c.state) << c.path;
    }
    EXPECT_TRUE(log_has("CallingCard: Received http code 500"));
    // Left from the third case: its PIN was stored although the credit was 0, and the two answers
    // after it didn't clear it. The check depends on the order of the cases.
    EXPECT_EQ(slot("i2"), "12");

    // An answer that names another element, or is no envelope, moves nothing.
    for (const char* text : {"<x/>", "<Envelope><Body><CallingCardLogout/></Body></Envelope>"}) {
        answer("other", 200, text);
        login("other");
        // There is no change to wait for, so a fixed number of passes gives the answer time to
        // arrive.
        for (int i = 0; i < 20; i++)
            run_web_client_pass(25);
        EXPECT_EQ(slot("is"), "wait_server") << text;
    }
}

// A credit answer dials the first of its numbers with the duration as the
// limit; when that call fails the next number is dialled, and the answered
// call is hung up after the duration. No duration: no permission.
TEST_F(CallingCard, credit_answer_dials_with_its_duration) {
    ASSERT_TRUE(listening());
    answer("credit", 200,
           envelope("<CallingCardCredit><Call-ID>port-1</Call-ID><Duration>120</Duration>"
                    "<Destination>0301234 0305678</Destination></CallingCardCredit>"));
    {
        extcall_handler h(call, 0);
        calling_card_credit_request(h, url("credit"), str("1001"), str("0301234"));
    }
    ASSERT_TRUE(wait_answer());
    EXPECT_EQ(slot("is"), "noise");
    EXPECT_EQ(slot("i5"), "120");
    EXPECT_EQ(slot("state"), "alerting");
    // Gives the URI of the latest StartDialog, or an empty text if there is none, so a missing
    // dial fails the check instead of reading from an empty list.
    auto dialled = [&] {
        auto m = posted_messages::of("StartDialog");
        return m.empty() ? std::string() : text_of(posted_messages::child(m.back(), "URI"));
    };
    EXPECT_NE(dialled().find("0301234@"), std::string::npos) << dialled();

    EXPECT_TRUE(xml_well_formed(1));
    std::string body = request(1, "body");
    EXPECT_NE(body.find("<Account>1001@example.com</Account><From>"), std::string::npos);
    EXPECT_NE(body.find("</To><Destination>0301234</Destination><Parameter1>gold &amp; "
                        "silver</Parameter1><Parameter3>7</Parameter3></sns:CallingCardCredit>"),
              std::string::npos)
        << body;
    EXPECT_EQ(request(1, "head"), "SOAPAction: CallingCardCredit\nContent-Type: application/xml\n");
    EXPECT_TRUE(log_has("SOAP: Request credit for 1001@example.com"));

    // Both legs refer to the call. The one that isn't the caller's is the leg just dialled.
    int32_t first = 0;
    for (int32_t l : select_rows(legs, str("ref"), str_from_int(call)))
        if (l != leg) first = l;
    ASSERT_NE(first, 0);
    // Nothing answers the posted StartDialog here, so the test gives the leg an id by hand.
    // on_failure below names the same id to say which leg failed.
    set_cell(legs, first, "id", str("port-9"), false, false);
    // Removes the first StartDialog, so that the next check can only be met by a new one.
    store.posted.clear();
    {
        extcall_handler h(call, 0);
        h.on_failure(503, str("Service Unavailable"), str("port-9"));
    }
    EXPECT_NE(dialled().find("0305678@"), std::string::npos) << dialled();
    {
        extcall_handler h(call, 0);
        h.on_connected();
    }
    bool limited = false;
    // The duration of 120 seconds becomes 120000 milliseconds, and the limit is set on port-1, the
    // caller's own leg, not on the dialled one.
    for (const std::string& line : posted_lines())
        if (line == "SetDialogTimeout port-1 hang-up 120000") limited = true;
    EXPECT_TRUE(limited);

    answer("none", 200,
           envelope("<CallingCardCredit><Duration>0</Duration><Destination>0301234"
                    "</Destination></CallingCardCredit>"));
    {
        extcall_handler h(call, 0);
        calling_card_credit_request(h, url("none"), str("1001"), str("0301234"));
    }
    ASSERT_TRUE(wait_answer());
    EXPECT_EQ(slot("is"), "permission");
}

// The caller hung up while the service answered: the answer is logged
// with the call id it names and moves nothing.
TEST_F(CallingCard, answer_for_a_call_gone) {
    ASSERT_TRUE(listening());
    answer("late", 200,
           envelope("<CallingCardLogin><CallID>port-1</CallID><Found>true</Found>"
                    "<Credit>1</Credit></CallingCardLogin>"));
    login("late");
    // Must come before any client pass: the request is already queued, but its answer is handled
    // only after the leg has gone.
    remove_leg(call, leg, str(), str());
    // Waits for the log line, as there is no call left whose state could show that the answer was
    // handled.
    ASSERT_TRUE(wait_answer("CallingCard: Unknown Call port-1"));
}

// The name matches in any case and with a prefix, but only as a whole, so PINS stays. Attributes
// are kept, a CDATA section is replaced as a whole, and empty elements get no stars. Without an
// end tag everything up to the end is hidden: "<PIN>5678" becomes "<PIN>****".
TEST(CallingCardLog, pin_hidden) {
    struct {
        const char* body;
        const char* logged;
    } cases[] = {
        {"<a><PIN>1234</PIN><b>1</b></a>", "<a><PIN>****</PIN><b>1</b></a>"},
        {"<x:pin a=\"1\">99</x:pin>", "<x:pin a=\"1\">****</x:pin>"},
        {"<PIN/><PIN></PIN>", "<PIN/><PIN></PIN>"},
        {"<Pin><![CDATA[42]]></Pin>", "<Pin>****</Pin>"},
        {"<PIN>5678", "<PIN>****"},
        {"<PINS>1</PINS>", "<PINS>1</PINS>"},
        {"no xml", "no xml"},
    };
    for (auto& c : cases)
        EXPECT_EQ(text_of(calling_card_hide_pin(str(c.body))), c.logged) << c.body;
}

}  // namespace services_calling_card_peer
}  // namespace
