// A hunt group of the running daemon: sipp phones register with Digest over
// UDP on loopback; the group 300 rings 202 in its first stage for five
// seconds, then 203. 202 never answers and is cancelled as completed
// elsewhere, 203 answers and tshark sees the audio of both parties relayed
// to the other; 203 picks up the ringing group call with the pickup code.
// A set service flag sends the callers of the group 301 to its night
// destination, and a caller on the domain's black list gets 486 at once.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>
#include <sstream>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_hunt_peer {

using namespace daemon_fixture;

std::vector<extension_columns> extensions_201_to_204() {
    std::vector<extension_columns> rows;
    for (int i = 0; i < 4; i++)
        rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                          "-secret</password><mb_enable>false</mb_enable>");
    return rows;
}

// The daemon with extensions 201 to 204, the hunt group 300 (account 5),
// the pickup code *87 and 204 on the domain's black list; the group 301
// (account 6) whose night service, the set service flag 700, sends its
// callers to 203. The phones stream a tone of the working directory.
struct hunt_daemon : sip_daemon {
    hunt_daemon()
        : sip_daemon(
              "<save_registration>true</save_registration>", extensions_201_to_204(),
              "<code_pickup>*87</code_pickup>",
              {{"users/5.xml",
                "<row><alias>5</alias><domain>1</domain><type>hunts</type><id>1</id></row>"},
               {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>300</name></row>"},
               {"hunts/1.xml",
                "<row><st1_ext>202</st1_ext><st1_dur>5</st1_dur><st2_ext>203</st2_ext>"
                "<st2_dur>20</st2_dur></row>"},
               {"adrbook/1.xml",
                "<row><domain>1</domain><number>204</number><type>black</type></row>"},
               {"users/6.xml",
                "<row><alias>6</alias><domain>1</domain><type>hunts</type><id>2</id></row>"},
               {"user_alias/6.xml", "<row><user>6</user><domain>1</domain><name>301</name></row>"},
               {"hunts/2.xml",
                "<row><st1_ext>202</st1_ext><flag>700</flag><night>203</night></row>"},
               {"users/7.xml",
                "<row><alias>7</alias><domain>1</domain><type>srvflags</type><id>1</id></row>"},
               {"user_alias/7.xml", "<row><user>7</user><domain>1</domain><name>700</name></row>"},
               {"srvflags/1.xml", "<row><state>true</state></row>"}}) {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    // The address book, which holds the black list, is read in the
    // background after start-up.
    bool tables_read() const {
        return eventually([&] { return log_has("Done reading large tables"); });
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

// A registered phone running a phone scenario in the background.
struct phone {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    phone(hunt_daemon& d, const std::string& user, const std::string& scenario) {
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

TEST(hunt_peer, second_stage_answers_after_the_first_rang_its_time) {
    hunt_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    phone first(d, "202", "uas_ring");
    phone second(d, "203", "uas_answer");
    ASSERT_TRUE(first.ready() && second.ready()) << d.log();
    int caller_media = free_media_ports();
    media_capture capture({caller_media, second.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_answered.xml", port,
        "-s 300 " + hunt_daemon::credentials("201") + " -aa -mp " + std::to_string(caller_media),
        d.trace_path("call-300", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_NE(trace.find("\nSIP/2.0 200 "), std::string::npos) << trace;

    // Stage 1 rang its five seconds and was cancelled as completed
    // elsewhere (no missed call on 202).
    EXPECT_EQ(first.finish(), 0) << first.trace() << d.log();
    std::string rung = first.trace();
    double invited = message_time(rung, "INVITE sip:");
    double cancelled = message_time(rung, "CANCEL sip:");
    ASSERT_GE(invited, 0) << rung;
    ASSERT_GE(cancelled, 0) << rung;
    if (cancelled < invited) cancelled += 24 * 3600;  // past midnight
    EXPECT_GE(cancelled - invited, 4.5) << rung;
    EXPECT_LT(cancelled - invited, 10) << rung;
    size_t cancel = rung.find("\nCANCEL sip:");
    size_t reason = rung.find("Reason: SIP;cause=200", cancel);
    EXPECT_NE(reason, std::string::npos) << rung;
    EXPECT_LT(reason, rung.find("\n\n", cancel + 1)) << rung;

    EXPECT_EQ(second.finish(), 0) << second.trace() << d.log();
    EXPECT_NE(second.trace().find("BYE sip:"), std::string::npos) << second.trace();
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_to(caller_media), 75) << read_all(capture.output);
    EXPECT_GE(capture.rtp_packets_to(second.media), 75) << read_all(capture.output);
    EXPECT_TRUE(d.log_has("Hunt Group 300: Moving to next stage")) << d.log();
}

// While 202 rings in stage 1, 203 dials the pickup code with the group's
// name: 202 is cancelled as completed elsewhere, the caller talks to 203,
// and 203's hang-up ends the caller's call.
TEST(hunt_peer, ringing_group_call_is_picked_up) {
    hunt_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    phone ringing(d, "202", "uas_ring");
    ASSERT_TRUE(ringing.ready()) << d.log();
    int caller_media = free_media_ports(), picker_media = free_media_ports();
    media_capture capture({caller_media, picker_media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";
    int caller_port = free_loopback_port();
    std::string caller_trace = d.trace_path("call-300", caller_port);
    background_command caller(d.sipp(
        "call_cleared.xml", caller_port,
        "-s 300 " + hunt_daemon::credentials("201") + " -aa -mp " + std::to_string(caller_media),
        caller_trace));
    ASSERT_TRUE(eventually([&] {
        return ringing.trace().find("INVITE sip:") != std::string::npos;
    })) << ringing.trace()
        << d.log();

    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_answered.xml", port,
        "-s *87300 " + hunt_daemon::credentials("203") + " -mp " + std::to_string(picker_media),
        d.trace_path("pickup", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_TRUE(caller.ended());
    EXPECT_EQ(caller.code, 0) << read_all(caller_trace) << d.log();
    EXPECT_EQ(ringing.finish(), 0) << ringing.trace() << d.log();
    std::string rung = ringing.trace();
    EXPECT_NE(rung.find("Reason: SIP;cause=200", rung.find("\nCANCEL sip:")), std::string::npos)
        << rung;
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_to(caller_media), 75) << read_all(capture.output);
    EXPECT_GE(capture.rtp_packets_to(picker_media), 75) << read_all(capture.output);
}

// 301's service flag is set: the caller reaches the night destination 203
// and the member 202 never rings.
TEST(hunt_peer, night_service_sends_the_caller_to_the_night_destination) {
    hunt_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    phone member(d, "202", "uas_ring");
    phone night(d, "203", "uas_answer");
    ASSERT_TRUE(member.ready() && night.ready()) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp("call_answered.xml", port,
                          "-s 301 " + hunt_daemon::credentials("201") + " -aa -mp " +
                              std::to_string(free_media_ports()),
                          d.trace_path("call-301", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_EQ(night.finish(), 0) << night.trace() << d.log();
    EXPECT_TRUE(d.log_has("Hunt group: Night service")) << d.log();
    EXPECT_EQ(member.trace().find("INVITE sip:"), std::string::npos) << member.trace();
}

TEST(hunt_peer, black_listed_caller_is_refused) {
    hunt_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    ASSERT_TRUE(d.tables_read()) << d.log();
    std::string trace;
    int port = free_loopback_port();
    int code = d.run_sipp(
        "call_refused.xml", port,
        "-s 300 " + hunt_daemon::credentials("204") + " -mp " + std::to_string(free_media_ports()),
        d.trace_path("call-black", port), trace);
    EXPECT_EQ(code, 0) << trace << d.log();
    EXPECT_NE(trace.find("\nSIP/2.0 486 Black listed Number"), std::string::npos) << trace;
    EXPECT_TRUE(eventually([&] {
        return d.log_has("Hunt: Caller 204 is on black list, dropping the call");
    })) << d.log();
}

}  // namespace process_hunt_peer
}  // namespace
