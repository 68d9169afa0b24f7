// Scheduled calls at the running daemon: a wake-up time set for the next
// minute survives a restart of the daemon (it is rebuilt from the stored
// time) and rings the extension's sipp phone as the wake-up caller, once.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "support/free_ports.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_scheduled_calls_peer {

using namespace daemon_fixture;

// The local time of day (UTC, the system's zone by default) a minute on.
std::string next_minute() {
    time_t t = time(nullptr) + 60;
    tm parts;
    gmtime_r(&t, &parts);
    return std::to_string(parts.tm_hour) + ":" + (parts.tm_min < 10 ? "0" : "") +
           std::to_string(parts.tm_min);
}

TEST(scheduled_calls_peer, wakeup_for_the_next_minute_rings_after_a_restart) {
    code_daemon d({""}, "",
                  {{"admins/1.xml",
                    "<row><name>adm1</name><domain>1</domain><password>adm1-pw</password></row>"}});
    ASSERT_TRUE(d.ready) << d.log();
    std::string wakeup = next_minute();
    std::string body = d.dir.path + "/wakeup.json";
    write_text(body, "{\"wakeuptime\":\"" + wakeup + "\"}");
    EXPECT_EQ(run_command("curl -s --max-time 30 -u adm1:adm1-pw -X PUT --data-binary @" + body +
                          " http://127.0.0.1:" + std::to_string(d.http) +
                          "/rest/domain/example.com/room/201/setwakeup"),
              "{\"status\":\"ok\"}")
        << d.log();
    ASSERT_TRUE(eventually([&] { return d.rows("extensions", "<wakeup>" + wakeup) == 1; }))
        << d.log();

    // The list is memory only: the daemon started again finds the time in
    // the extension's row.
    stop_and_wait(d.child);
    d.child = start_foreground(d.dir);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, d.http); })) << d.log();
    ASSERT_TRUE(
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, d.sip); }));

    // The phone waits longer for its call than the fixture's phones do.
    int port = free_loopback_port();
    std::string trace_file = d.trace_path("uas_answer_bye-201", port);
    ASSERT_TRUE(d.register_phone("201", port)) << d.log();
    std::string command = d.sipp_in(silence_byte, "uas_answer_bye.xml", port,
                                    "-mp " + std::to_string(free_media_ports()), trace_file);
    for (auto [from, to] : {std::pair<std::string, std::string>{"timeout 60 ", "timeout 240 "},
                            {"-recv_timeout 30000", "-recv_timeout 200000"}})
        command.replace(command.find(from), from.size(), to);
    background_command phone(command);
    EXPECT_TRUE(within(150, [&] { return occurrences(read_all(trace_file), "INVITE sip:") > 0; }))
        << d.log();
    EXPECT_TRUE(phone.ended());
    EXPECT_EQ(phone.code, 0) << read_all(trace_file) << d.log();
    // The phone shows the wake-up caller.
    std::string trace = read_all(trace_file);
    size_t from = trace.find("\nFrom: ");
    ASSERT_NE(from, std::string::npos) << trace;
    EXPECT_NE(trace.substr(from, trace.find('\n', from + 1) - from).find("<sip:wakeup@example.com>"),
              std::string::npos)
        << trace;
    EXPECT_TRUE(d.log_has("Wakeup call for 201@example.com")) << d.log();
    // One call: the stored time went with it.
    EXPECT_TRUE(eventually([&] { return d.rows("extensions", "<wakeup>" + wakeup) == 0; }))
        << d.log();
    EXPECT_EQ(occurrences(trace, "INVITE sip:"), 1);
}

}  // namespace process_scheduled_calls_peer
}  // namespace
