// Calls the daemon places itself, against sipp phones on loopback: a
// wake-up call ordered by star code rings the extension's phone from
// "wakeup"; unanswered by key it is hung up after its 60 seconds, with the
// missed-wake-up mail (aiosmtpd) and action URL (a local web service); key
// 1 orders it again five minutes later. A camp-on call-back: the busy
// extension's call ends, the camped caller's phone rings with the camp
// announcement and its key 1 connects it to the extension.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/mail_server.h"
#include "tests/process/media_capture.h"
#include "tests/process/star_code_phones.h"

namespace {
namespace process_system_calls_peer {

using namespace daemon_fixture;

// The web service the action URL reaches: each request as N.head.
struct action_service {
    work_dir folder;
    int port = free_port();
    background_command server;
    action_service()
        : server("exec python3 " + std::string(source_dir()) + "/tests/process/ivr_service.py " +
                 std::to_string(port) + " " + folder.path + " text ok") {}
    bool ready() {
        return eventually([&] { return connection_is_held(AF_INET, port); });
    }
    std::string head(int n) const { return read_all(folder.path + "/" + std::to_string(n) + ".head"); }
};

// A registered phone of 201 whose sipp waits longer than the fixture's
// minute for its scenario (a wake-up call's time-out is a minute).
struct patient_phone {
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;
    patient_phone(code_daemon& d, const std::string& scenario) {
        trace_file = d.trace_path(scenario + "-201", port);
        if (!d.register_phone("201", port)) return;
        std::string command = d.sipp_in(0x55, scenario + ".xml", port,
                                        "-mp " + std::to_string(media), trace_file);
        for (auto [from, to] : {std::pair<std::string, std::string>{"timeout 60 ", "timeout 150 "},
                                {" -recv_timeout 30000 ", " -recv_timeout 120000 "}}) {
            size_t at = command.find(from);
            if (at != std::string::npos) command.replace(at, from.size(), to);
        }
        sipp = std::make_unique<background_command>(command);
    }
    bool ready() {
        return sipp &&
               eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
    }
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
    bool saw(const std::string& piece) const { return trace().find(piece) != std::string::npos; }
};

// The UTC hour and minute now, once at least ten seconds of the minute are
// left (a wake-up time of the current minute is due at once).
struct clock_minute {
    int hour, minute;
};
clock_minute current_minute() {
    for (;;) {
        time_t now = time(nullptr);
        tm t;
        gmtime_r(&now, &t);
        if (t.tm_sec < 50) return {t.tm_hour, t.tm_min};
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// 201 (time zone GMT, call waiting on) orders its wake-up call for the
// time with the wake-up code and four keys sent as SIP INFO.
int order_wake_up(code_daemon& d, const clock_minute& at, std::string& trace) {
    char digits[8];
    snprintf(digits, sizeof digits, "%02d%02d", at.hour, at.minute);
    std::string keys;
    for (int i = 0; i < 4; i++)
        keys += " -key k" + std::to_string(i + 1) + " " + std::string(1, digits[i]);
    int port = free_loopback_port();
    return d.run_sipp("call_info_keys.xml", port,
                      "-s '*62' " + credentials("201") + keys + " -mp " +
                          std::to_string(free_media_ports()),
                      d.trace_path("order-wakeup", port), trace);
}

const char* const wake_up_extension =
    "<tz>GMT</tz><cw>true</cw><wakeup_fail_email>desk@example.com</wakeup_fail_email>";

// Nobody presses a key: the daemon hangs up after the kind's 60 seconds and
// sends the missed-wake-up notices with the reason "timeout".
TEST(system_calls_peer, unanswered_wake_up_call_hangs_up_and_notifies) {
    mail_server smtp;
    ASSERT_TRUE(smtp.ready());
    action_service service;
    ASSERT_TRUE(service.ready());
    code_daemon d({wake_up_extension},
                  "<code_wakeup>*62</code_wakeup><acturl_missedwakeup>{\"url\":\"http://127.0.0.1:" +
                      std::to_string(service.port) +
                      "/missed\",\"method\":\"GET\"}</acturl_missedwakeup>",
                  {}, smtp.settings() + "<log_event_webclient>9</log_event_webclient>");
    ASSERT_TRUE(d.ready) << d.log();
    patient_phone phone(d, "uas_answer");
    ASSERT_TRUE(phone.ready()) << d.log();

    std::string trace;
    EXPECT_EQ(order_wake_up(d, current_minute(), trace), 0) << trace << d.log();
    ASSERT_TRUE(eventually([&] { return phone.saw("INVITE sip:"); })) << d.log();
    EXPECT_TRUE(d.log_has("Wakeup call for 201@example.com")) << d.log();
    // The phone shows the call as coming from "wakeup".
    std::string invite = phone.trace();
    size_t from = invite.find("\nFrom: ");
    ASSERT_NE(from, std::string::npos) << invite;
    EXPECT_NE(invite.substr(from, invite.find('\n', from + 1) - from).find("sip:wakeup@example.com"),
              std::string::npos)
        << invite;

    ASSERT_TRUE(within(90, [&] { return phone.finish() >= 0; })) << phone.trace() << d.log();
    EXPECT_EQ(phone.finish(), 0) << phone.trace() << d.log();
    double answered = message_time(phone.trace(), "ACK sip:");
    double hung_up = message_time(phone.trace(), "BYE sip:");
    ASSERT_GE(answered, 0) << phone.trace();
    ASSERT_GE(hung_up, 0) << phone.trace();
    if (hung_up < answered) hung_up += 24 * 3600;  // past midnight
    EXPECT_GE(hung_up - answered, 59.0) << phone.trace();
    EXPECT_LT(hung_up - answered, 70.0) << phone.trace();
    EXPECT_TRUE(d.log_has("Caller: No answer from called party, hanging up")) << d.log();

    auto mails = smtp.mails(1);
    ASSERT_EQ(mails.size(), 1u) << d.log();
    const std::string& mail = mails[0].second;
    EXPECT_NE(mail.find("Wakeup service: 201@example.com did not answer the wakeup call."),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("Reason timeout"), std::string::npos) << mail;
    EXPECT_NE(mail.find("desk@example.com"), std::string::npos) << mail;
    EXPECT_TRUE(eventually([&] { return service.head(1).rfind("GET /missed HTTP/1.1", 0) == 0; }))
        << service.head(1) << d.log();
}

// Key 1 snoozes: the extension's wake-up time becomes five minutes after
// the local time of the key, and the call ends.
TEST(system_calls_peer, key_one_orders_the_wake_up_call_again) {
    code_daemon d({wake_up_extension}, "<code_wakeup>*62</code_wakeup>");
    ASSERT_TRUE(d.ready) << d.log();
    sipp_phone phone(d, "201", "uas_answer_key_1", 0x55);
    ASSERT_TRUE(phone.ready()) << d.log();
    clock_minute at = current_minute();
    std::string trace;
    EXPECT_EQ(order_wake_up(d, at, trace), 0) << trace << d.log();
    ASSERT_TRUE(within(45, [&] { return phone.finish() >= 0; })) << phone.trace() << d.log();
    EXPECT_EQ(phone.finish(), 0) << phone.trace() << d.log();
    EXPECT_TRUE(phone.saw("BYE sip:")) << phone.trace();
    // The key came within the minute ordered or the next one.
    std::vector<std::string> snoozed;
    for (int late = 0; late < 2; late++) {
        int minutes = (at.hour * 60 + at.minute + late + 5) % 1440;
        char text[16];
        snprintf(text, sizeof text, "%d:%02d", minutes / 60, minutes % 60);
        snoozed.push_back("<wakeup>" + std::string(text) + "</wakeup>");
    }
    EXPECT_TRUE(eventually([&] {
        return d.rows("extensions", snoozed[0]) + d.rows("extensions", snoozed[1]) == 1;
    })) << snoozed[0] << d.log();
    EXPECT_FALSE(d.log_has("Caller: No answer from called party")) << d.log();
}

// 202 is in a call (no call waiting); 201 calls it, is offered the
// call-back and takes it with key 1, after which the attendant hangs up.
// When 202's call ends, 201's phone rings and hears the announcement that
// 202 is available; its key 1 rings 202, which answers: 201 hears 202's
// sound, and 201's hang-up reaches 202.
TEST(system_calls_peer, camp_on_call_back_connects_both) {
    code_daemon d({"", "<cw>false</cw>", ""}, "", {}, "", "");
    ASSERT_TRUE(d.ready) << d.log();
    sipp_phone caller_phone(d, "201", "uas_key_1_hangs_up", 0x11);
    sipp_phone target_phone(d, "202", "uas_answer", 0x22);
    sipp_phone other_phone(d, "203", "uas_answer", 0x33);
    ASSERT_TRUE(caller_phone.ready() && target_phone.ready() && other_phone.ready()) << d.log();
    media_capture capture({caller_phone.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    // 202 talks to 203 for ten seconds.
    sipp_phone busy_call(d, "202", "call_answered_long", 0x22, std::string("203"));
    ASSERT_TRUE(eventually([&] { return other_phone.saw("ACK sip:"); })) << d.log();

    int port = free_loopback_port();
    std::string trace;
    EXPECT_EQ(d.run_sipp("call_key_1_hung_up.xml", port,
                         "-s 202 " + credentials("201") + " -mp " +
                             std::to_string(free_media_ports()),
                         d.trace_path("camp", port), trace),
              0)
        << trace << d.log();
    EXPECT_EQ(target_phone.calls(), 0u) << target_phone.trace();

    // The call-back rings 201's phone once 202 is free.
    ASSERT_TRUE(eventually([&] { return busy_call.finish() >= 0; })) << busy_call.trace();
    EXPECT_EQ(busy_call.finish(), 0) << busy_call.trace() << d.log();
    ASSERT_TRUE(eventually([&] { return caller_phone.saw("INVITE sip:"); })) << d.log();
    ASSERT_TRUE(capture.probe());
    size_t rung = capture.written();

    // Key 1 rings 202; 201's hang-up six seconds later ends 202's call.
    ASSERT_TRUE(eventually([&] { return target_phone.saw("INVITE sip:"); }))
        << caller_phone.trace() << d.log();
    ASSERT_TRUE(capture.probe());
    size_t keyed = capture.written();
    // The four seconds of announcement before the key are speech; only
    // part of them counts as loud.
    int announced = capture.loud_rtp_packets_to(caller_phone.media, rung) -
                    capture.loud_rtp_packets_to(caller_phone.media, keyed);
    EXPECT_GE(announced, 30) << read_all(capture.output);
    ASSERT_TRUE(within(45, [&] { return target_phone.finish() >= 0; })) << target_phone.trace();
    EXPECT_EQ(target_phone.finish(), 0) << target_phone.trace() << d.log();
    EXPECT_TRUE(target_phone.saw("BYE sip:")) << target_phone.trace();
    ASSERT_TRUE(eventually([&] { return caller_phone.finish() >= 0; })) << caller_phone.trace();
    EXPECT_EQ(caller_phone.finish(), 0) << caller_phone.trace() << d.log();
    // Six seconds of 202's sound reached 201; half of it is plenty.
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_of_byte(caller_phone.media, 0x22, keyed), 150)
        << read_all(capture.output);
}

}  // namespace process_system_calls_peer
}  // namespace
