// The daemon's threads started as the daemon starts them, with every lock
// traced: the SIP, SIP timer and RTP threads answer a phone on loopback, the
// server half alone (OPTIONS) and through the internal link to a control
// half of a few lines run by the control timer thread (REGISTER with its
// challenge, a call answered, its media port checked, hung up). No lock may
// be taken against the lock order or without the ownership it needs: those
// alerts go to "mutex.txt".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/dialog_request.h"
#include "link/control/writers_dialog.h"
#include "link/control/writers_registrar.h"
#include "link/srv_registry.h"
#include "media/codec_registry.h"
#include "net/interfaces.h"
#include "process/startup.h"
#include "process/stop.h"
#include "process/store_access.h"
#include "process/threads.h"
#include "sip/sip_threads.h"
#include "store/settings_registry.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "tests/store/scratch_dir.h"

namespace {
namespace process_server_half_threaded {

// Long enough for a loaded machine under ThreadSanitizer; an answer that
// comes ends the wait at once.
const int answer_wait_ms = 30000;

// What the other threads tell the test thread, one line each.
struct report_lines {
    std::mutex lock;
    std::condition_variable added;
    std::vector<std::string> lines;

    void add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
        added.notify_all();
    }
    // The first line starting with prefix, taken out; "" when none came in
    // time.
    std::string take(const std::string& prefix) {
        std::unique_lock<std::mutex> guard(lock);
        std::string found;
        added.wait_for(guard, std::chrono::milliseconds(answer_wait_ms), [&] {
            for (auto it = lines.begin(); it != lines.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    found = *it;
                    lines.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }
};

report_lines reports;

// The control half: every account is alice, password secret, realm
// test.local; every registration is granted, every call admitted as from a
// trunk and answered at once. Runs on the control timer thread, under
// ctrl_run_mutex.
void grant_register_policy(const str& call_id, const str&, const str&) {
    ctrl_post_set_register_policy(true, 0, call_id, str(), str("test.local"), str("alice"),
                                  str("secret"));
}

void grant_registration(const register_request_record& r) {
    reports.add("registered " + text_of(r.call_id));
    ctrl_post_register_response(r.call_id, r.cseq, 200, str("OK"), 60);
}

void admit_call(dialog_request& r) {
    ctrl_post_set_dialog_policy(true, true, 0, r.call_id, str(), str("test.local"), str("alice"),
                                str("secret"));
}

void answer_call(dialog_request& r) {
    reports.add("answered " + text_of(r.call_id));
    ctrl_post_set_dialog_state(0, r.call_id, str(), false, false, false, str(), 200, str(), str(),
                               false);
}

void note_hangup(const str& call_id, const str& reason, const str&) {
    reports.add("hangup " + text_of(call_id) + " " + text_of(reason));
}

void (*open_sip_ports)() = nullptr;

// The server half's reaction to the settings, then the word to the test.
void open_sip_ports_and_report() {
    open_sip_ports();
    reports.add("ports open");
}

int sip_port = 0;
scratch_dir* working_dir = nullptr;

// Ends the program as the daemon ends (stop_process): its threads are never
// joined, and the static objects they use are not destroyed under them.
struct end_as_the_daemon : testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        delete working_dir;
        fflush(stdout);
        stop_process(unit.Passed() ? 0 : 1);
    }
};

// Start-up as korvane_main and run_server do it, with the control half's
// link entries above in place of call control and the registrar; once per
// program, since the threads never end.
void start_daemon_threads() {
    working_dir = new scratch_dir;
    sip_port = free_loopback_port();
    connect_layers();
    ctrl_link_hooks.get_register_policy = grant_register_policy;
    ctrl_link_hooks.registration_request = grant_registration;
    ctrl_link_hooks.authorize_incoming_call = admit_call;
    ctrl_link_hooks.handle_incoming_call = answer_call;
    ctrl_link_hooks.handle_dialog_hangup = note_hangup;
    init_call_ports();
    open_sip_ports = setting_reactions.open_sip_ports;
    setting_reactions.open_sip_ports = open_sip_ports_and_report;
    use_ipv4 = true;
    use_ipv6 = false;
    load_settings_and_tables(str());
    const struct {
        const char* name;
        std::string value;
    } settings[] = {
        {"ip_sip_udp_port", std::to_string(sip_port)},
        {"ip_sip_tcp_port", std::to_string(sip_port)},
        {"ip_sip_tls_port", std::to_string(free_loopback_port())},
        {"codec_preference", "0 8"},
        // Every lock the setting names is traced.
        {"thread_level", "ctrl=1 srv=1 bw=1 log=1 str=1 ip=1 tls=1"},
    };
    for (auto& s : settings)
        ctrl_write_setting(find_setting(str(s.name)), str(s.value.c_str()));
    init_codecs();
    post_all_settings();
    testing::UnitTest::GetInstance()->listeners().Append(new end_as_the_daemon);
    start_threads();
}

// The value of the first header line of that name, or "".
std::string header(const std::string& message, const char* name) {
    size_t length = strlen(name);
    for (size_t at = message.find("\r\n"); at != std::string::npos;
         at = message.find("\r\n", at + 2)) {
        size_t line = at + 2;
        if (message.compare(line, 2, "\r\n") == 0) break;
        if (strncasecmp(message.c_str() + line, name, length) != 0 ||
            message[line + length] != ':')
            continue;
        size_t start = message.find_first_not_of(' ', line + length + 1);
        return message.substr(start, message.find("\r\n", start) - start);
    }
    return "";
}

// A parameter of a header value (name=value or name="value"), or "".
std::string parameter(const std::string& value, const std::string& name) {
    for (size_t at = value.find(name + "="); at != std::string::npos;
         at = value.find(name + "=", at + 1)) {
        if (at > 0 && value[at - 1] != ' ' && value[at - 1] != ',' && value[at - 1] != ';')
            continue;
        size_t start = at + name.size() + 1;
        if (value[start] == '"') return value.substr(start + 1, value.find('"', start + 1) - start - 1);
        return value.substr(start, value.find_first_of(",; \r", start) - start);
    }
    return "";
}

// A UDP socket on 127.0.0.1 with a port of its own.
struct loopback_socket {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;

    loopback_socket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~loopback_socket() { close(fd); }

    void send_to(int to_port, const std::string& data) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(to_port));
        ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a),
                         sizeof a),
                  ssize_t(data.size()));
    }
    // The next datagram that the test accepts, passing over others; "" when
    // none came in time.
    template <class Accepts>
    std::string receive(Accepts accepts) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return "";
            char buffer[65536];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) continue;
            std::string datagram(buffer, size_t(got));
            if (accepts(datagram)) return datagram;
        }
    }
};

class server_half_threaded : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        static bool started = false;
        if (started) return;
        started = true;
        start_daemon_threads();
        ASSERT_EQ(reports.take("ports open"), "ports open");
    }
    // The alerts of this test's time, each test's own.
    void TearDown() override {
        std::string alerts = working_dir->path + "/mutex.txt";
        EXPECT_EQ(read_whole(alerts), "") << "lock alerts";
        unlink(alerts.c_str());
    }

    // A request of the phone, with a Via branch of its own unless it is the
    // ACK of a failed INVITE (same_branch); the body gets its Content-Type
    // and length.
    std::string request(const std::string& method, const std::string& uri,
                        const std::string& lines, const std::string& body = "",
                        bool same_branch = false) {
        if (!same_branch) ++branches;
        std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(phone.port) +
                          ";branch=z9hG4bK-" + std::to_string(branches) + ";rport";
        std::string text = method + " " + uri + " SIP/2.0\r\nVia: " + via +
                           "\r\nMax-Forwards: 70\r\n" + lines;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // The final response to the request of that Call-ID and CSeq.
    std::string final_response(const std::string& call_id, const std::string& cseq) {
        return phone.receive([&](const std::string& m) {
            return m.rfind("SIP/2.0 ", 0) == 0 && m.compare(8, 1, "1") != 0 &&
                   header(m, "Call-ID") == call_id && header(m, "CSeq") == cseq;
        });
    }
    std::string server_uri() { return "sip:127.0.0.1:" + std::to_string(sip_port); }
    // The Authorization line that answers the challenge of a 401 as alice.
    std::string authorization(const std::string& challenge, const char* method,
                              const std::string& uri) {
        std::string www = header(challenge, "WWW-Authenticate");
        std::string nonce = parameter(www, "nonce"), realm = parameter(www, "realm");
        bool has_qop = !parameter(www, "qop").empty();
        std::string nc = has_qop ? "00000001" : "", cnonce = has_qop ? "0a4f113b" : "";
        std::string response = text_of(digest_response(
            str(nonce.c_str()), str("alice"), str(realm.c_str()), str("secret"), str(method),
            str(uri.c_str()), str(has_qop ? "auth" : ""), str(nc.c_str()), str(cnonce.c_str())));
        std::string line = "Authorization: Digest username=\"alice\", realm=\"" + realm +
                           "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", response=\"" +
                           response + "\", algorithm=MD5";
        if (has_qop) line += ", qop=auth, nc=" + nc + ", cnonce=\"" + cnonce + "\"";
        std::string opaque = parameter(www, "opaque");
        if (!opaque.empty()) line += ", opaque=\"" + opaque + "\"";
        return line + "\r\n";
    }
    // A Call-ID of its own for every request of every run.
    std::string new_call_id(const char* what) {
        return std::string(what) + "-" + std::to_string(++calls) + "-" +
               std::to_string(phone.port) + "@threads.test";
    }

    loopback_socket phone;
    static inline int branches = 0;
    static inline int calls = 0;
};

TEST_F(server_half_threaded, options_are_answered_by_the_server_half) {
    std::string call_id = new_call_id("options");
    phone.send_to(sip_port,
                  request("OPTIONS", server_uri(),
                          "From: <sip:100@test.local>;tag=o1\r\nTo: <" + server_uri() +
                              ">\r\nCall-ID: " + call_id + "\r\nCSeq: 1 OPTIONS\r\n"));
    std::string answer = final_response(call_id, "1 OPTIONS");
    EXPECT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
}

TEST_F(server_half_threaded, registration_is_challenged_and_granted_through_the_link) {
    std::string call_id = new_call_id("register");
    std::string lines = "From: <sip:alice@test.local>;tag=r1\r\nTo: <sip:alice@test.local>\r\n"
                        "Call-ID: " + call_id + "\r\nContact: <sip:alice@127.0.0.1:" +
                        std::to_string(phone.port) + ">\r\nExpires: 60\r\n";
    phone.send_to(sip_port, request("REGISTER", server_uri(), lines + "CSeq: 1 REGISTER\r\n"));
    std::string challenge = final_response(call_id, "1 REGISTER");
    ASSERT_EQ(challenge.rfind("SIP/2.0 401 ", 0), 0u) << challenge;
    EXPECT_EQ(parameter(header(challenge, "WWW-Authenticate"), "realm"), "test.local")
        << challenge;
    phone.send_to(sip_port,
                  request("REGISTER", server_uri(),
                          lines + authorization(challenge, "REGISTER", server_uri()) +
                              "CSeq: 2 REGISTER\r\n"));
    std::string granted = final_response(call_id, "2 REGISTER");
    EXPECT_EQ(granted.rfind("SIP/2.0 200 ", 0), 0u) << granted;
    EXPECT_EQ(reports.take("registered " + call_id), "registered " + call_id);
}

TEST_F(server_half_threaded, call_answered_through_the_link_has_media_and_hangs_up) {
    loopback_socket media;
    std::string call_id = new_call_id("call");
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio " + std::to_string(media.port) +
                      " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    std::string from = "From: <sip:100@test.local>;tag=c1\r\n";
    std::string uri = "sip:200@127.0.0.1:" + std::to_string(sip_port);
    std::string invite_lines = from + "To: <sip:200@test.local>\r\nCall-ID: " + call_id +
                               "\r\nContact: <sip:100@127.0.0.1:" +
                               std::to_string(phone.port) + ">\r\n";
    phone.send_to(sip_port, request("INVITE", uri, invite_lines + "CSeq: 1 INVITE\r\n", sdp));
    std::string challenge = final_response(call_id, "1 INVITE");
    ASSERT_EQ(challenge.rfind("SIP/2.0 401 ", 0), 0u) << challenge;
    phone.send_to(sip_port, request("ACK", uri,
                                    from + "To: " + header(challenge, "To") + "\r\nCall-ID: " +
                                        call_id + "\r\nCSeq: 1 ACK\r\n",
                                    "", true));
    phone.send_to(sip_port, request("INVITE", uri,
                                    invite_lines + authorization(challenge, "INVITE", uri) +
                                        "CSeq: 2 INVITE\r\n",
                                    sdp));
    std::string answer = final_response(call_id, "2 INVITE");
    ASSERT_EQ(answer.rfind("SIP/2.0 200 ", 0), 0u) << answer;
    std::string answered = reports.take("answered ");
    EXPECT_FALSE(answered.empty());
    std::string to = "To: " + header(answer, "To") + "\r\n";
    std::string dialog = from + to + "Call-ID: " + call_id + "\r\n";
    phone.send_to(sip_port, request("ACK", uri, dialog + "CSeq: 2 ACK\r\n"));

    // The RTP thread answers a STUN Binding Request on the call's media port.
    size_t media_line = answer.find("\r\nm=audio ");
    ASSERT_NE(media_line, std::string::npos) << answer;
    int media_port = atoi(answer.c_str() + media_line + 10);
    std::string binding("\x00\x01\x00\x00\x21\x12\xa4\x42threadstest", 20);
    media.send_to(media_port, binding);
    std::string binding_answer = media.receive([&](const std::string& d) {
        return d.size() >= 20 && d.compare(0, 2, std::string("\x01\x01", 2)) == 0 &&
               d.compare(8, 12, binding, 8, 12) == 0;
    });
    EXPECT_FALSE(binding_answer.empty()) << "no STUN answer from port " << media_port;

    phone.send_to(sip_port, request("BYE", uri, dialog + "CSeq: 3 BYE\r\n"));
    std::string ended = final_response(call_id, "3 BYE");
    EXPECT_EQ(ended.rfind("SIP/2.0 200 ", 0), 0u) << ended;
    std::string hangup = reports.take("hangup " + answered.substr(9) + " ");
    EXPECT_FALSE(hangup.empty()) << "the control half hears of the end of " << answered;
}

}  // namespace process_server_half_threaded
}  // namespace
