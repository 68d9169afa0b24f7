// CSTA call control against the running daemon: sipp phones register with
// Digest and call each other, a CTI client on the web port opens a session
// and acts on the calls (tests/process/cti_peer/cti_calls.py with the CSTA test
// client); every answer and event passes xmllint and is read with
// python3-lxml, its root in the ECMA-323 edition 4 namespace.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_cti_call_control_peer {

using namespace daemon_fixture;

// The daemon with extensions 201, 202, ... each with the SIP password
// pw-<number>-secret and the web password web-<number>-secret; the phones
// stream a tone of the working directory.
struct cti_daemon : sip_daemon {
    explicit cti_daemon(size_t extensions)
        : sip_daemon(
              "<save_registration>true</save_registration>"
              "<log_event_webserver>9</log_event_webserver>",
              rows(extensions), "<camp_enabled>false</camp_enabled>") {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    static std::vector<extension_columns> rows(size_t n) {
        std::vector<extension_columns> out;
        for (size_t i = 0; i < n; i++) {
            std::string user = std::to_string(201 + i);
            out.emplace_back("<password>pw-" + user + "-secret</password><web_pass>web-" + user +
                             "-secret</web_pass><mb_enable>false</mb_enable>");
        }
        return out;
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }
};

// A registered phone running a scenario in the background.
struct phone {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    phone(cti_daemon& d, const std::string& user, const std::string& scenario) {
        trace_file = d.trace_path(scenario + "-" + user, port);
        if (!d.register_sipp_phone(user, port, cti_daemon::credentials(user))) return;
        sipp = std::make_unique<background_command>(
            d.sipp(scenario + ".xml", port, "-mp " + std::to_string(media), trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
};

// A call from a registered extension with a Call-ID of the test's choice,
// run in the background.
struct caller {
    int port = free_loopback_port();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;
    caller(cti_daemon& d, const std::string& user, const std::string& to,
           const std::string& call_id) {
        trace_file = d.trace_path("call-" + user, port);
        sipp = std::make_unique<background_command>(
            d.sipp("call_answered.xml", port,
                   "-s " + to + " " + cti_daemon::credentials(user) + " -aa -mp " +
                       std::to_string(free_media_ports()) + " -cid_str " + call_id,
                   trace_file));
    }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
};

// The CTI step of tests/process/cti_peer/cti_calls.py for the user (his web
// password), its output lines joined by blanks.
std::string cti_step(const cti_daemon& d, const std::string& user, const std::string& step) {
    std::string out = run_command("timeout 120 /usr/bin/python3 " + std::string(source_dir()) +
                                  "/tests/process/cti_peer/cti_calls.py " + std::to_string(d.http) +
                                  " " + user + " web-" + user + "-secret " + step + " 2>&1");
    for (char& c : out)
        if (c == '\n') c = ' ';
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// AnswerCall once 202 rings: its phone gets a NOTIFY with "Event: talk",
// answers, and the call is connected until the caller hangs up.
TEST(cti_call_control_peer, answer_call_asks_the_ringing_phone_to_answer) {
    cti_daemon d(2);
    ASSERT_TRUE(d.ready) << d.log();
    phone callee(d, "202", "uas_answer_on_talk");
    ASSERT_TRUE(callee.ready()) << d.log();
    std::string result;
    std::string ready = d.dir.path + "/monitoring";
    std::thread cti(
        [&] { result = cti_step(d, "202", "answer cti-answer-1 202@example.com " + ready); });
    // The monitor runs before the call starts, so that it sees the phone ring.
    eventually([&] { return access(ready.c_str(), F_OK) == 0; });
    caller c(d, "201", "202", "cti-answer-%u");
    cti.join();
    EXPECT_EQ(result, "AnswerCallResponse") << d.log();
    EXPECT_EQ(callee.finish(), 0) << callee.trace() << d.log();
    EXPECT_NE(callee.trace().find("Event: talk"), std::string::npos) << callee.trace();
    EXPECT_EQ(c.finish(), 0) << c.trace() << d.log();
}

// HoldCall on the caller's connection: both monitors get a HeldEvent;
// RetrieveCall gives a new EstablishedEvent.
TEST(cti_call_control_peer, hold_and_retrieve_reach_both_monitors) {
    cti_daemon d(2);
    ASSERT_TRUE(d.ready) << d.log();
    phone callee(d, "202", "uas_answer");
    ASSERT_TRUE(callee.ready()) << d.log();
    std::string result;
    std::string ready = d.dir.path + "/monitoring";
    std::thread cti([&] {
        result = cti_step(d, "201", "hold cti-hold-1 201@example.com 202@example.com " + ready);
    });
    // Both monitors run before the call starts.
    eventually([&] { return access(ready.c_str(), F_OK) == 0; });
    caller c(d, "201", "202", "cti-hold-%u");
    cti.join();
    EXPECT_EQ(result,
              "established established HoldCallResponse held 201@example.com "
              "held 202@example.com RetrieveCallResponse established again")
        << d.log();
    EXPECT_EQ(c.finish(), 0) << c.trace() << d.log();
    EXPECT_EQ(callee.finish(), 0) << callee.trace() << d.log();
}

// MakeCall from a device without a registration is refused, with the
// cause in the log.
TEST(cti_call_control_peer, make_call_from_an_unregistered_device_is_refused) {
    cti_daemon d(2);
    ASSERT_TRUE(d.ready) << d.log();
    EXPECT_EQ(cti_step(d, "201", "makecall 201 202 doNotPrompt"), "invalidDeviceState") << d.log();
    EXPECT_TRUE(d.log_has("CSTA: MakeCall from 201: the device is not registered")) << d.log();
}

// MakeCall without a prompt rings the device's own phone first; its
// refusal ends the call.
TEST(cti_call_control_peer, make_call_rings_the_device_first) {
    cti_daemon d(2);
    ASSERT_TRUE(d.ready) << d.log();
    phone device(d, "201", "uas_busy");
    ASSERT_TRUE(device.ready()) << d.log();
    std::string out = cti_step(d, "201", "makecall 201 202 doNotPrompt");
    EXPECT_EQ(out.find("MakeCallResponse"), 0u) << out << d.log();
    EXPECT_TRUE(eventually([&] { return device.finish() == 0; })) << device.trace() << d.log();
    EXPECT_NE(device.trace().find("INVITE sip:"), std::string::npos) << device.trace();
}

}  // namespace process_cti_call_control_peer
}  // namespace
