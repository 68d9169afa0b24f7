// The CTI server of the running daemon against the python CSTA client of
// tests/interfaces/cti: framing over HTTP and HTTPS (the daemon's own
// certificate as the client's CA), sessions and their refusals, a flooding
// source, and the events of a call between two sipp phones and of a
// registration removed and added.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_cti_peer {

using namespace daemon_fixture;

// The daemon with 201 and 202 and with its web server on both an HTTP and an HTTPS port. The HTTPS
// port comes in as a constructor parameter because the base class is built before the member
// https: the configuration text needs the number first, and the member then keeps it for the
// tests. The settings of a test are appended to the common ones.
struct cti_daemon : sip_daemon {
    int https;
    explicit cti_daemon(const std::string& settings = "", int https_port = free_port())
        : sip_daemon("<ip_https_port>127.0.0.1:" + std::to_string(https_port) +
                         "</ip_https_port><log_event_webserver>9</log_event_webserver>"
                         "<save_registration>true</save_registration>" +
                         settings,
                     {"<password>pw-201-secret</password><web_pass>web-201</web_pass>",
                      "<password>pw-202-secret</password><web_pass>web-202</web_pass>"
                      "<mb_enable>false</mb_enable>"}),
          https(https_port) {}
    // Standard error is merged into the result, so a Python traceback shows up in the test's
    // message. A run cut off by the timeout lacks its closing "done" line, which expect_clean
    // takes as a failure.
    std::string checks(const std::string& arguments) const {
        return run_command("timeout 120 /usr/bin/python3 " + std::string(source_dir()) +
                           "/tests/process/cti_peer/cti_checks.py " + arguments + " 2>&1");
    }
};

// The output of a check run holds no finding and at least that many checks.
void expect_clean(const std::string& output, int at_least, const std::string& log) {
    EXPECT_EQ(output.find("bad:"), std::string::npos) << output << log.substr(0, 20000);
    // The last "done " counts, and the number starts 5 characters after it: "done 42" gives 42.
    // The lower bound catches a run that reported nothing bad because it checked too little.
    size_t done = output.rfind("done ");
    ASSERT_NE(done, std::string::npos) << output;
    EXPECT_GE(atoi(output.c_str() + done + 5), at_least) << output;
}

// The sipp options for a user's Digest login. The trailing blank lets callers append further
// options directly.
std::string as(const char* user) {
    return std::string("-key user ") + user + " -au " + user + " -ap pw-" + user + "-secret ";
}

TEST(cti_peer, framing_answers_and_bad_input_over_http_and_https) {
    cti_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // The HTTPS port gets its own wait, as openssl below makes a single attempt to connect.
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, d.https); }));
    expect_clean(d.checks("framing " + std::to_string(d.http)), 40, d.log());
    // The daemon's own certificate is the client's one trusted authority.
    std::string ca = d.dir.path + "/daemon.pem";
    // The echo gives s_client an end of input, so it quits after the handshake, and openssl x509
    // keeps just the certificate from its output. A failed handshake leaves no certificate in the
    // file, which the next assertion catches.
    run_command("echo | timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(d.https) +
                " 2>/dev/null | openssl x509 > " + ca);
    ASSERT_NE(read_all(ca).find("BEGIN CERTIFICATE"), std::string::npos);
    expect_clean(d.checks("framing " + std::to_string(d.https) + " " + ca), 40, d.log());
    EXPECT_TRUE(d.log_has("CSTA: Processing getswitchingfunctioncaps"));
    EXPECT_FALSE(d.log_has("web-201")) << "no password in the log";
}

TEST(cti_peer, sessions_refusals_and_the_idle_end) {
    // The timeout set here and the 4 passed to the script must stay equal.
    cti_daemon d("<web_timeout>4</web_timeout>");
    ASSERT_TRUE(d.ready) << d.log();
    std::string out = d.checks("sessions " + std::to_string(d.http) + " 4");
    expect_clean(out, 15, d.log());
    // The session's identifier follows the 13 characters of "idle session " and is taken as
    // exactly 20 characters; the log must name that same session as removed.
    size_t at = out.find("idle session ");
    ASSERT_NE(at, std::string::npos) << out;
    std::string idle = out.substr(at + 13, 20);
    EXPECT_TRUE(eventually([&] { return d.log_has("CSTA: Remove HTTP session " + idle); }))
        << d.log();
    EXPECT_TRUE(d.log_has("CSTA: StartApplicationSession Request failed for 201@unknown.example"));
}

TEST(cti_peer, a_flooding_source_is_refused) {
    cti_daemon d(
        "<blacklist_attempts>3</blacklist_attempts><blacklist_period>60000"
        "</blacklist_period>");
    ASSERT_TRUE(d.ready) << d.log();
    // Loopback's own address is trusted; another loopback address is not.
    expect_clean(d.checks("flood " + std::to_string(d.http) + " 127.0.0.5"), 7, d.log());
}

// 202 calls 201; both extensions are monitored by their own sessions.
TEST(cti_peer, call_events_reach_both_monitors_with_the_call_id) {
    cti_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // Two seconds at 8000 one-byte samples make 16000 bytes. The file is written before any sipp
    // phone starts, as the phones stream it.
    run_command("sox -n -r 8000 -c 1 -t ul " + d.dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    int phone = free_loopback_port();
    // Registers the port on which the answering phone listens later, so the daemon knows where to
    // send the call for 201.
    ASSERT_TRUE(d.register_sipp_phone("201", phone, as("201"))) << d.log();
    std::string events = d.dir.path + "/events.txt", ready = d.dir.path + "/ready.txt";
    background_command watcher(
        "timeout 120 /usr/bin/python3 " + std::string(source_dir()) +
        "/tests/process/cti_peer/cti_checks.py watch " + std::to_string(d.http) + " " + events +
        " " + ready + " 60 201@example.com 202@example.com > " + d.dir.path + "/watch.txt 2>&1");
    // The watcher fills the ready file; calling before that could lose the first events.
    ASSERT_TRUE(eventually([&] { return !read_all(ready).empty(); }))
        << read_all(d.dir.path + "/watch.txt");
    std::string phone_trace = d.trace_path("answer", phone);
    background_command answering(d.sipp("uas_answer.xml", phone,
                                        as("201") + "-mp " + std::to_string(free_media_ports()),
                                        phone_trace));
    // A port that can no longer be bound is held by sipp, so the INVITE finds a listener.
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone); }));
    int caller = free_loopback_port();
    std::string call_trace = d.trace_path("call", caller);
    // Runs the call to its end in the foreground; the shell prints sipp's exit code, and any other
    // output would fail the comparison too.
    EXPECT_EQ(run_command(d.sipp("call_answered.xml", caller,
                                 as("202") + "-s 201 -aa -mp " + std::to_string(free_media_ports()),
                                 call_trace) +
                          "; echo $?"),
              "0")
        << read_all(call_trace) << d.log();
    std::string call_id = sip_call_id(read_all(call_trace));
    ASSERT_FALSE(call_id.empty());
    ASSERT_TRUE(watcher.ended());
    std::string watched = read_all(d.dir.path + "/watch.txt");
    expect_clean(watched, 4, d.log());
    // Each device's events in order, each with invoke 9999 and the call's
    // Call-ID.
    std::map<std::string, std::vector<std::string>> seen;
    std::set<std::string> refs[2];
    std::istringstream lines(read_all(events));
    for (std::string line; std::getline(lines, line);) {
        // A line holds five fields parted by blanks: device, event, invoke, cross reference and
        // Call-ID. A missing field stays empty and fails its comparison.
        std::istringstream w(line);
        std::string device, root, invoke, ref, id;
        w >> device >> root >> invoke >> ref >> id;
        seen[device].push_back(root);
        EXPECT_EQ(invoke, "9999") << line;
        EXPECT_EQ(id, call_id) << line;
        // The comparison serves as the index: refs[1] collects for 201, refs[0] for any other
        // device, here 202.
        refs[device == "201@example.com"].insert(ref);
    }
    // Whole lists are compared, so a missing, repeated or misplaced event fails. The calling side
    // has two events before DeliveredEvent that the called side does not get.
    EXPECT_EQ(
        seen["202@example.com"],
        (std::vector<std::string>{"ServiceInitiatedEvent", "OriginatedEvent", "DeliveredEvent",
                                  "EstablishedEvent", "ConnectionClearedEvent"}))
        << read_all(events) << d.log();
    EXPECT_EQ(
        seen["201@example.com"],
        (std::vector<std::string>{"DeliveredEvent", "EstablishedEvent", "ConnectionClearedEvent"}))
        << read_all(events);
    // A set drops repeats, so size 1 means that all events of a monitor carried the same
    // reference.
    EXPECT_EQ(refs[0].size(), 1u);
    EXPECT_EQ(refs[1].size(), 1u);
    EXPECT_NE(*refs[0].begin(), *refs[1].begin()) << "each monitor its own cross reference";
}

TEST(cti_peer, a_registration_removed_and_added_gives_out_of_and_back_in_service) {
    cti_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    // Both REGISTER runs share this Call-ID, so the removal belongs to the same registration
    // dialog; port 40000 would give reg-201-40000.
    std::string dialog = as("201") + "-cid_str reg-201-" + std::to_string(port);
    std::string events = d.dir.path + "/events.txt", ready = d.dir.path + "/ready.txt";
    background_command watcher("timeout 120 /usr/bin/python3 " + std::string(source_dir()) +
                               "/tests/process/cti_peer/cti_checks.py watch " +
                               std::to_string(d.http) + " " + events + " " + ready +
                               " 30 201@example.com > " + d.dir.path + "/watch.txt 2>&1");
    ASSERT_TRUE(eventually([&] { return !read_all(ready).empty(); }));
    std::string trace;
    EXPECT_EQ(d.run_sipp("register_refresh.xml", port, dialog, d.trace_path("reg", port), trace), 0)
        << trace;
    // Waiting for this event before the removal keeps the two changes apart.
    EXPECT_TRUE(eventually([&] {
        return read_all(events).find("BackInServiceEvent") != std::string::npos;
    })) << read_all(events)
        << d.log();
    EXPECT_EQ(d.run_sipp("register_remove.xml", port, dialog, d.trace_path("unreg", port), trace),
              0)
        << trace;
    EXPECT_TRUE(eventually([&] {
        return read_all(events).find("OutOfServiceEvent") != std::string::npos;
    })) << read_all(events)
        << d.log();
    std::string all = read_all(events);
    // The first positions are compared; a missing BackInServiceEvent gives npos, the largest
    // value, and fails here as well.
    EXPECT_LT(all.find("BackInServiceEvent"), all.find("OutOfServiceEvent")) << all;
}

}  // namespace process_cti_peer
}  // namespace
