// An agent group of the running daemon: sipp phones register with Digest
// over UDP on loopback. The group 500 has the agent 201 logged in: a caller
// hears the welcome prompt, 201 rings and answers, tshark sees the audio of
// both relayed to the other, an HTTP sink receives the group's JSON events
// waiting, connected and terminated in order, and the call's segment record
// ends with "hc". The group 501 has no agent: after its two seconds of
// waiting the caller reaches 300 with "rw". In the group 502 an agent who
// lets the call ring past the ringing time is logged out with a login
// record; the ringing agent's call is taken with the pickup code.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_acd_peer {

using namespace daemon_fixture;

std::vector<extension_columns> extensions_201_to_204() {
    std::vector<extension_columns> rows;
    for (int i = 0; i < 4; i++)
        rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                          "-secret</password><mb_enable>false</mb_enable>");
    return rows;
}

// The HTTP sink of the group's events, started before the daemon.
struct event_sink {
    int port = free_loopback_port();
    work_dir out;
    std::unique_ptr<background_command> server;
    event_sink() {
        server = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/process/records_peer/record_sink.py " + std::to_string(port) + " " +
            out.path + " 2>/dev/null");
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_STREAM, port); });
    }
    // The bodies received, in order.
    std::vector<std::string> bodies() const {
        std::vector<std::string> names;
        DIR* d = opendir(out.path.c_str());
        if (!d) return {};
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 5 && n.substr(n.size() - 5) == ".body") names.push_back(n);
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        std::vector<std::string> out_bodies;
        for (const std::string& n : names) out_bodies.push_back(out.path + "/" + n);
        return out_bodies;
    }
};

// The daemon with extensions 201 to 204 and 300 (account 8), the pickup
// code *87, and three agent groups: 500 (account 5, agent 201, the welcome
// prompt, events to the sink), 501 (account 6, no agent, two seconds of
// waiting, then 300) and 502 (account 7, agent 201, two seconds of ringing,
// agents who let it ring are logged out).
struct acd_daemon : sip_daemon {
    explicit acd_daemon(int sink)
        : sip_daemon(
              "<save_registration>true</save_registration>", extensions_201_to_204(),
              "<code_pickup>*87</code_pickup>",
              {{"users/5.xml",
                "<row><alias>5</alias><domain>1</domain><type>acds</type><id>1</id></row>"},
               {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>500</name></row>"},
               {"acds/1.xml", "<row><agents>201</agents><wavfile0>$a/pb_welcome.wav</wavfile0>"
                              "<logout>false</logout><soap_welcome>json://127.0.0.1:" +
                                  std::to_string(sink) + "/acd</soap_welcome></row>"},
               {"users/6.xml",
                "<row><alias>6</alias><domain>1</domain><type>acds</type><id>2</id></row>"},
               {"user_alias/6.xml", "<row><user>6</user><domain>1</domain><name>501</name></row>"},
               {"acds/2.xml", "<row><wait_time>2</wait_time><wait_dest>300</wait_dest></row>"},
               {"users/7.xml",
                "<row><alias>7</alias><domain>1</domain><type>acds</type><id>3</id></row>"},
               {"user_alias/7.xml", "<row><user>7</user><domain>1</domain><name>502</name></row>"},
               {"acds/3.xml",
                "<row><agents>201</agents><timeout>2</timeout><jump>*</jump></row>"},
               {"users/8.xml",
                "<row><alias>8</alias><domain>1</domain><type>extensions</type><id>8</id></row>"},
               {"user_alias/8.xml", "<row><user>8</user><domain>1</domain><name>300</name></row>"},
               {"extensions/8.xml",
                "<row><password>pw-300-secret</password><mb_enable>false</mb_enable></row>"}}) {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

struct phone {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    phone(acd_daemon& d, const std::string& user, const std::string& scenario) {
        trace_file = d.trace_path(scenario + "-" + user, port);
        if (!d.register_phone(user, port)) return;
        sipp = std::make_unique<background_command>(
            d.sipp(scenario + ".xml", port, "-mp " + std::to_string(media), trace_file));
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
};

// The time of the first message in a sipp trace that begins with the text,
// in seconds of the day; -1 when there is none.
double message_time(const std::string& trace, const std::string& start) {
    size_t at = trace.find("\n" + start);
    if (at == std::string::npos) return -1;
    size_t head = trace.rfind("----------", at);
    if (head == std::string::npos) return -1;
    std::istringstream line(trace.substr(head, at - head));
    std::string dashes, date, time;
    line >> dashes >> date >> time;
    int h = 0, m = 0;
    double s = 0;
    if (sscanf(time.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return h * 3600 + m * 60 + s;
}

TEST(acd_peer, queued_caller_is_connected_to_the_agent) {
    event_sink sink;
    acd_daemon d(sink.port);
    ASSERT_TRUE(d.ready) << d.log();
    phone agent(d, "201", "uas_answer");
    ASSERT_TRUE(agent.ready()) << d.log();
    int caller_media = free_media_ports();
    media_capture capture({caller_media, agent.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    int port = free_loopback_port();
    std::string caller_trace = d.trace_path("call-500", port);
    background_command caller(d.sipp(
        "call_queued.xml", port,
        "-s 500 " + acd_daemon::credentials("202") + " -mp " + std::to_string(caller_media),
        caller_trace));
    ASSERT_TRUE(eventually([&] { return d.log_has("[ACD 500] Connected agent 201"); }))
        << d.log();
    ASSERT_TRUE(capture.probe());
    size_t connected = capture.written();
    EXPECT_TRUE(eventually([&] { return caller.ended(); })) << d.log();
    EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
    EXPECT_EQ(agent.finish(), 0) << agent.trace() << d.log();
    EXPECT_TRUE(d.log_has("[ACD 500] Entering queue")) << d.log();
    EXPECT_TRUE(d.log_has("[ACD 500] Next stage in 500 has 1 agents available, 201 selected"))
        << d.log();
    // After the answer: the caller's speech reaches the agent (PCMU), the
    // agent's tone the caller (in the caller's PCMA).
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_to(agent.media, connected), 75) << read_all(capture.output);
    std::string after = read_all(capture.output).substr(connected);
    EXPECT_GE(occurrences("\n" + after, "\n" + std::to_string(caller_media) + "\t8\t"), 75)
        << after;

    // The segment records are binary rows: the reason is found as its text.
    EXPECT_TRUE(eventually([&] { return d.rows("cdri", "hc") >= 1; })) << d.log();
    ASSERT_TRUE(eventually([&] { return sink.bodies().size() >= 3; })) << d.log();
    std::vector<std::string> bodies = sink.bodies();
    const char* states[][2] = {{"waiting", ""}, {"connected", ""}, {"terminated", "normal"}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(read_all(bodies[i]));
        std::string filter = std::string(".acd == \"500\" and .state == \"") + states[i][0] +
                             "\" and .reason == \"" + states[i][1] + "\"";
        EXPECT_EQ(run_command("jq -e '" + filter + "' " + bodies[i] + " >/dev/null && echo ok"),
                  "ok");
    }
}

TEST(acd_peer, caller_without_agent_goes_on_after_the_waiting_time) {
    event_sink sink;
    acd_daemon d(sink.port);
    ASSERT_TRUE(d.ready) << d.log();
    phone target(d, "300", "uas_answer");
    ASSERT_TRUE(target.ready()) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_queued.xml", port,
                          "-s 501 " + acd_daemon::credentials("202") + " -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("call-501", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_EQ(target.finish(), 0) << target.trace() << d.log();
    double called = message_time(trace, "INVITE sip:");
    double reached = message_time(target.trace(), "INVITE sip:");
    ASSERT_GE(called, 0) << trace;
    ASSERT_GE(reached, 0) << target.trace();
    if (reached < called) reached += 24 * 3600;
    EXPECT_GE(reached - called, 1.8) << trace << target.trace();
    EXPECT_LT(reached - called, 5) << trace << target.trace();
    EXPECT_TRUE(d.log_has("Caller waited too long, redirecting to 300")) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("cdri", "rw") >= 1; })) << d.log();
}

// 201 never answers: after the two seconds of ringing it is logged out of
// 502 with a login record, and keeps ringing until 203 takes the call with
// the pickup code and the agent's name.
TEST(acd_peer, unanswering_agent_is_logged_out_and_the_call_picked_up) {
    event_sink sink;
    acd_daemon d(sink.port);
    ASSERT_TRUE(d.ready) << d.log();
    phone ringing(d, "201", "uas_ring");
    ASSERT_TRUE(ringing.ready()) << d.log();
    int caller_media = free_media_ports(), picker_media = free_media_ports();
    int caller_port = free_loopback_port();
    std::string caller_trace = d.trace_path("call-502", caller_port);
    background_command caller(d.sipp(
        "call_queued_cleared.xml", caller_port,
        "-s 502 " + acd_daemon::credentials("202") + " -mp " + std::to_string(caller_media),
        caller_trace));
    ASSERT_TRUE(eventually([&] {
        return d.log_has("[ACD 502] Logout agent 201 who did not answer the call");
    })) << d.log();
    // Out of 502, still in 500, whose `jump` lets nobody out.
    EXPECT_TRUE(eventually([&] { return d.rows("acds", "<agents>201</agents>") == 1; }))
        << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("login", "<a>false</a>") >= 1; })) << d.log();

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_answered.xml", port,
        "-s *87201 " + acd_daemon::credentials("203") + " -mp " + std::to_string(picker_media),
        d.trace_path("pickup", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_EQ(ringing.finish(), 0) << ringing.trace() << d.log();
    std::string rung = ringing.trace();
    EXPECT_NE(rung.find("\nCANCEL sip:"), std::string::npos) << rung;
    EXPECT_TRUE(eventually([&] { return caller.ended(); })) << d.log();
    EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
}

}  // namespace process_acd_peer
}  // namespace
