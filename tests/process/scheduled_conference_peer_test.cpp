// A scheduled conference at the running daemon: the stored schedule of room
// 800 starts a minute on with a dial-out to extension 202, and extension
// 201 has a wake-up time stored for the same minute. The daemon restarted
// before the start rebuilds both calls: at the start 202's sipp phone is
// called, its key 1 (RFC 4733) joins it to the schedule's mix, where it
// hears the tone of a sipp caller that entered with the schedule's
// participant PIN; 201's phone rings from "wakeup".
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_scheduled_conference_peer {

using namespace daemon_fixture;

// The time of day (UTC, the system's zone by default) of the minute the
// moment lies in.
std::string time_of_day(time_t moment) {
    tm parts;
    gmtime_r(&moment, &parts);
    return std::to_string(parts.tm_hour) + ":" + (parts.tm_min < 10 ? "0" : "") +
           std::to_string(parts.tm_min);
}

// The sipp command with the per-message and overall waits stretched: the
// scheduled calls come up to two minutes after the phone starts.
std::string patient(std::string command) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"timeout 60 ", "timeout 240 "},
                            {"-recv_timeout 30000", "-recv_timeout 200000"}})
        command.replace(command.find(from), from.size(), to);
    return command;
}

// The packets to the port that carry the 1 kHz tone: loud, and their
// bytes repeat every 8 samples (an announcement's speech does not).
int tone_packets_to(media_capture& capture, int port) {
    std::vector<std::string> payloads = capture.payloads_to(port);
    std::string loudness = capture.loudness_to(port);
    int n = 0;
    for (size_t k = 0; k < payloads.size() && k < loudness.size(); k++) {
        const std::string& hex = payloads[k];
        size_t same = 0, compared = 0;
        for (size_t i = 0; i + 16 + 1 < hex.size(); i += 2, compared++)
            same += hex.compare(i, 2, hex, i + 16, 2) == 0;
        if (loudness[k] == 'L' && compared > 0 && same * 10 >= compared * 9) n++;
    }
    return n;
}

// The extensions 201 (the moderator, with the stored wake-up time), 202
// (the dial-out) and 203 (the PIN caller); room 800 with a schedule that
// starts at `start` and takes participant PIN 5678.
struct schedule_daemon : code_daemon {
    schedule_daemon(const std::string& wakeup, time_t start)
        : code_daemon({"<wakeup>" + wakeup + "</wakeup>", "", ""}, "", schedule_rows(start)) {
        if (ready)
            run_command("sox -n -r 8000 -c 1 -t ul " + dir.path +
                        "/tone.ul synth 4 sine 1000 vol 0.5");
    }
    static std::vector<std::pair<std::string, std::string>> schedule_rows(time_t start) {
        return {
            {"users/5.xml",
             "<row><alias>5</alias><domain>1</domain><type>conferences</type><id>1</id></row>"},
            {"user_alias/5.xml", "<row><user>5</user><domain>1</domain><name>800</name></row>"},
            {"conferences/1.xml",
             "<row><name>Board</name><type>scheduled</type><length>4</length><intro>none</intro>"
             "</row>"},
            {"schedules/1.xml",
             "<row><id>5</id><name>Quarterly</name><upin>5678</upin><mpin>4321</mpin><start>" +
                 std::to_string(start) + "</start><end>" + std::to_string(start + 3600) +
                 "</end><moderator>1</moderator><numbers>202</numbers><record>false</record>"
                 "<initiate_call>true</initiate_call><status>pending</status></row>"},
        };
    }
};

TEST(scheduled_conference_peer, dial_out_and_wakeup_survive_a_restart_and_join_pin_callers) {
    // The schedule starts a minute on; the wake-up minute begins 30 to 90
    // seconds on, after the restart and the phones' registrations.
    time_t now = time(nullptr);
    std::string wakeup = time_of_day(now + 90);
    schedule_daemon d(wakeup, now + 60);
    ASSERT_TRUE(d.ready) << d.log();

    // The scheduled-call list is memory only: the daemon started again
    // rebuilds the dial-out from the schedule and the wake-up from the
    // extension's row.
    stop_and_wait(d.child);
    d.child = start_foreground(d.dir);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, d.http); })) << d.log();
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, d.sip); }));

    int dial_out_media = free_media_ports();
    media_capture capture({dial_out_media});
    ASSERT_TRUE(capture.probe());
    int dial_out_port = free_loopback_port();
    std::string dial_out_trace = d.trace_path("uas_answer_key_1-202", dial_out_port);
    ASSERT_TRUE(d.register_phone("202", dial_out_port)) << d.log();
    background_command dial_out(
        patient(d.sipp_in(silence_byte, "uas_answer_key_1.xml", dial_out_port,
                          "-mp " + std::to_string(dial_out_media), dial_out_trace)));
    int wakeup_port = free_loopback_port();
    std::string wakeup_trace = d.trace_path("uas_answer_bye-201", wakeup_port);
    ASSERT_TRUE(d.register_phone("201", wakeup_port)) << d.log();
    background_command wakeup_phone(
        patient(d.sipp_in(silence_byte, "uas_answer_bye.xml", wakeup_port,
                          "-mp " + std::to_string(free_media_ports()), wakeup_trace)));

    // At the start the dial-out rings 202, from the moderator.
    ASSERT_TRUE(within(150, [&] {
        return occurrences(read_all(dial_out_trace), "INVITE sip:") > 0;
    })) << d.log();
    EXPECT_TRUE(d.log_has("Conference: Quarterly (201@example.com) calling 202")) << d.log();
    // The PIN caller enters with the participant PIN and plays its tone.
    int talker_port = free_loopback_port();
    std::string talker_trace = d.trace_path("conf_talker-203", talker_port);
    background_command talker(d.sipp("conf_talker.xml", talker_port,
                                     "-s 800 -key user 203 -key domain example.com -au 203 -ap "
                                     "pw-203-secret -aa -mp " +
                                         std::to_string(free_media_ports()),
                                     talker_trace));
    // 202 pressed 1 and hears the tone through the schedule's mix.
    EXPECT_TRUE(eventually([&] {
        capture.probe();
        return tone_packets_to(capture, dial_out_media) >= 25;
    })) << read_all(dial_out_trace)
        << read_all(talker_trace) << d.log();

    // The wake-up rang 201 as well, once, and its stored time went with it.
    EXPECT_TRUE(within(150, [&] { return occurrences(read_all(wakeup_trace), "INVITE sip:") > 0; }))
        << d.log();
    EXPECT_TRUE(wakeup_phone.ended());
    EXPECT_EQ(wakeup_phone.code, 0) << read_all(wakeup_trace) << d.log();
    std::string trace = read_all(wakeup_trace);
    EXPECT_NE(trace.find("<sip:wakeup@example.com>"), std::string::npos) << trace;
    EXPECT_TRUE(d.log_has("Wakeup call for 201@example.com")) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<wakeup>" + wakeup) == 0; }))
        << d.log();
    // One dial-out; the log names the schedule, never its PINs.
    EXPECT_EQ(occurrences(d.log(), "Conference: Quarterly (201@example.com) calling 202"), 1);
    EXPECT_FALSE(d.log_names("5678"));
    EXPECT_FALSE(d.log_names("4321"));
}

}  // namespace process_scheduled_conference_peer
}  // namespace
