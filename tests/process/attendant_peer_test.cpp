// Calls to extensions through the personal attendant of the running daemon:
// sipp phones register with Digest over UDP on loopback and call each other;
// the attendant rings every registration of the called extension, connects
// the phone that answers (tshark sees the audio of both phones relayed to
// the other), cancels the others, and applies the extension's no-answer,
// busy, camp-on and forwarding settings, the latter by its office hours.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/process/media_capture.h"

namespace {
namespace process_attendant_peer {

using namespace daemon_fixture;

// The daemon with the domain example.com, where camp-on is off unless other
// domain columns are given (a caller that cannot be connected gets the
// final answer at once), and extensions 201, 202, ... each with the
// password pw-<number>-secret and the given columns, its office hours read
// in GMT. The phones stream a tone of the working directory.
struct attendant_daemon : sip_daemon {
    explicit attendant_daemon(
        const std::vector<std::string>& columns,
        const std::string& domain_columns = "<camp_enabled>false</camp_enabled>")
        : sip_daemon("<save_registration>true</save_registration>", with_passwords(columns),
                     domain_columns) {
        run_command("sox -n -r 8000 -c 1 -t ul " + dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    }
    static std::vector<extension_columns> with_passwords(const std::vector<std::string>& columns) {
        std::vector<extension_columns> rows;
        for (size_t i = 0; i < columns.size(); i++)
            rows.emplace_back("<password>pw-" + std::to_string(201 + i) +
                              "-secret</password><tz>GMT</tz>" + columns[i]);
        return rows;
    }
    static std::string credentials(const std::string& user) {
        return "-key user " + user + " -au " + user + " -ap pw-" + user + "-secret";
    }

    // Registers a phone of the extension from the port; true once its
    // binding is stored.
    bool register_phone(const std::string& user, int port) {
        return register_sipp_phone(user, port, credentials(user));
    }
};

// A registered phone of an extension: sipp on its own port running a
// phone scenario (uas_*.xml) in the background once registered.
struct phone {
    std::string user;
    int port = free_loopback_port();
    int media = free_media_ports();
    std::string trace_file;
    std::unique_ptr<background_command> sipp;

    phone(attendant_daemon& d, const std::string& extension, const std::string& scenario)
        : user(extension) {
        trace_file = d.trace_path(scenario + "-" + user, port);
        if (!d.register_phone(user, port)) return;
        if (scenario.empty()) return;
        // sipp that could not bind its port (exit code 254: another program
        // held it for a moment) is started again once the port is free.
        for (int attempt = 0; attempt < 3; attempt++) {
            if (attempt)
                eventually([&] { return free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
            sipp = std::make_unique<background_command>(
                d.sipp(scenario + ".xml", port, "-mp " + std::to_string(media), trace_file));
            bool bound = eventually([&] {
                return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port) || !running();
            });
            if (bound && running()) return;
            if (!sipp->ended() || sipp->code != 254) return;
        }
    }
    bool ready() const { return sipp && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }
    bool running() const { return sipp && sipp->pid > 0 && process_alive(sipp->pid); }
    // sipp's exit code once its scenario ended, -1 when it runs on.
    int finish() { return sipp && sipp->ended() ? sipp->code : -1; }
    std::string trace() const { return read_all(trace_file); }
};

// A call from an extension (201) to a number, from the port: sipp's exit
// code and the messages it saw.
struct call_result {
    int code;
    std::string trace;
};

call_result call(attendant_daemon& d, const char* scenario, const std::string& to, int media,
                 int port = free_loopback_port()) {
    call_result r;
    r.code = d.run_sipp(scenario, port,
                        "-s " + to + " " + attendant_daemon::credentials("201") + " -aa -mp " +
                            std::to_string(media),
                        d.trace_path(std::string("call-") + to, port), r.trace);
    return r;
}

// 201 calls 202, which has two phones: one rings and answers, the other
// rings and is cancelled. Both phones' audio reaches the other side, the
// caller hangs up, and the call leaves exactly one `cdr` row.
TEST(attendant_peer, answered_call_of_a_forked_extension) {
    attendant_daemon d({"", "<mb_enable>false</mb_enable>"});
    ASSERT_TRUE(d.ready) << d.log();
    phone answering(d, "202", "uas_answer");
    phone ringing(d, "202", "uas_ring");
    ASSERT_TRUE(answering.ready() && ringing.ready()) << d.log();
    int caller_media = free_media_ports();
    media_capture capture({caller_media, answering.media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    // The caller's phone is registered too, on the port it calls from.
    int caller_port = free_loopback_port();
    ASSERT_TRUE(d.register_phone("201", caller_port)) << d.log();
    call_result r = call(d, "call_answered.xml", "202", caller_media, caller_port);
    EXPECT_EQ(r.code, 0) << r.trace << d.log();
    // The phone's 180 starts the ringback, which the caller hears as early
    // media (183) before the answer.
    EXPECT_NE(answering.trace().find("SIP/2.0 180 "), std::string::npos) << answering.trace();
    size_t early = r.trace.find("\nSIP/2.0 183 ");
    ASSERT_NE(early, std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("\nSIP/2.0 200 ", early), std::string::npos) << r.trace;
    EXPECT_EQ(answering.finish(), 0) << answering.trace() << d.log();
    EXPECT_NE(answering.trace().find("BYE sip:"), std::string::npos) << answering.trace();
    EXPECT_EQ(ringing.finish(), 0) << ringing.trace() << d.log();
    EXPECT_NE(ringing.trace().find("CANCEL sip:"), std::string::npos) << ringing.trace();

    // About three seconds of 20-ms packets each way; half of them is plenty.
    ASSERT_TRUE(capture.probe());
    EXPECT_GE(capture.rtp_packets_to(caller_media), 75) << read_all(capture.output);
    EXPECT_GE(capture.rtp_packets_to(answering.media), 75) << read_all(capture.output);

    std::string call_id = sip_call_id(r.trace);
    EXPECT_TRUE(eventually([&] { return d.rows("cdr", call_id) == 1; }))
        << call_id << " " << d.rows("cdr", call_id) << d.log();
    EXPECT_EQ(occurrences(d.log(), "already used before"), 0) << d.log();
}

// Calls that cannot be connected: 202 rings until its no-answer time (two
// seconds) is over, 203's phone is busy, 204 allows no call at all; none
// has a mailbox, and camp-on is off, so each caller gets the final answer
// of its treatment; each call leaves one `cdr` row.
TEST(attendant_peer, no_answer_and_busy_treatments) {
    attendant_daemon d({"", "<mb_enable>false</mb_enable><cfn_timeout>2</cfn_timeout>",
                        "<mb_enable>false</mb_enable>",
                        "<mb_enable>false</mb_enable><lines>0</lines>"});
    ASSERT_TRUE(d.ready) << d.log();
    phone ringing(d, "202", "uas_ring");
    phone busy(d, "203", "uas_busy");
    phone limited(d, "204", "");  // registered, but never rung
    ASSERT_TRUE(ringing.ready() && busy.ready()) << d.log();

    // No answer: the phone is cancelled when the timer fires, the caller
    // gets 408 two seconds after the ringing began.
    call_result r = call(d, "call_refused.xml", "202", free_media_ports());
    EXPECT_EQ(r.code, 0) << r.trace << d.log();
    EXPECT_NE(r.trace.find("SIP/2.0 408 "), std::string::npos) << r.trace;
    EXPECT_TRUE(eventually([&] { return d.rows("cdr", sip_call_id(r.trace)) == 1; })) << d.log();
    EXPECT_EQ(ringing.finish(), 0) << ringing.trace() << d.log();
    double rung = message_time(ringing.trace(), "INVITE sip:");
    double cancelled = message_time(ringing.trace(), "CANCEL sip:");
    ASSERT_GE(rung, 0) << ringing.trace();
    ASSERT_GE(cancelled, 0) << ringing.trace();
    if (cancelled < rung) cancelled += 24 * 3600;  // past midnight
    EXPECT_GE(cancelled - rung, 1.9) << ringing.trace();
    EXPECT_LT(cancelled - rung, 10) << ringing.trace();

    // Busy: 486 from the phone, and the call limit, both end in 486.
    for (const char* to : {"203", "204"}) {
        SCOPED_TRACE(to);
        r = call(d, "call_refused.xml", to, free_media_ports());
        EXPECT_EQ(r.code, 0) << r.trace << d.log();
        EXPECT_NE(r.trace.find("SIP/2.0 486 "), std::string::npos) << r.trace;
        EXPECT_TRUE(eventually([&] { return d.rows("cdr", sip_call_id(r.trace)) == 1; }))
            << d.log();
    }
    EXPECT_EQ(busy.finish(), 0) << busy.trace() << d.log();
    EXPECT_EQ(occurrences(d.log(), "Attendant: No mailbox on busy, disconnecting"), 2) << d.log();
}

// With camp-on allowed (the default), an extension that calls a busy one is
// answered by the attendant, which plays its offers (call back, mailbox)
// to the caller until it hangs up; the call leaves one `cdr` row.
TEST(attendant_peer, busy_extension_offers_camp_on_to_an_extension) {
    attendant_daemon d({"", "<mb_enable>false</mb_enable>"}, "");
    ASSERT_TRUE(d.ready) << d.log();
    phone busy(d, "202", "uas_busy");
    ASSERT_TRUE(busy.ready()) << d.log();
    int caller_media = free_media_ports();
    media_capture capture({caller_media});
    ASSERT_TRUE(capture.probe()) << "tshark did not start";

    call_result r = call(d, "call_answered.xml", "202", caller_media);
    EXPECT_EQ(r.code, 0) << r.trace << d.log();
    EXPECT_EQ(busy.finish(), 0) << busy.trace() << d.log();
    ASSERT_TRUE(capture.probe());
    // The offers take more than the caller's three seconds: about 150
    // packets of 20 ms, a third of them is plenty.
    EXPECT_GE(capture.rtp_packets_to(caller_media), 50) << read_all(capture.output) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows("cdr", sip_call_id(r.trace)) == 1; })) << d.log();
}

// The messages of a sipp trace that sipp received, in order.
std::vector<std::string> received_messages(const std::string& trace) {
    std::vector<std::string> out;
    const std::string head = "message received [";
    for (size_t at = trace.find(head); at != std::string::npos; at = trace.find(head, at + 1)) {
        size_t start = trace.find("\n\n", at);
        if (start == std::string::npos) break;
        start += 2;
        size_t end = trace.find("\n----------", start);
        out.push_back(trace.substr(start, end == std::string::npos ? end : end - start));
    }
    return out;
}

// The value of the message's header, "" without one.
std::string header_value(const std::string& message, const std::string& name) {
    size_t at = message.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    size_t end = message.find_first_of("\r\n", at);
    std::string value = message.substr(at, end == std::string::npos ? end : end - at);
    return value.substr(value.find_first_not_of(' '));
}

// The caller's dialog: no request of ours reaches the caller before a
// response has told it our To-tag, any that comes afterwards is addressed
// to the caller's From with its tag, and the called party's identity comes
// in the provisional and final responses.
TEST(attendant_peer, caller_hears_the_identity_inside_its_dialog) {
    attendant_daemon d({"", "<mb_enable>false</mb_enable>"});
    ASSERT_TRUE(d.ready) << d.log();
    phone answering(d, "202", "uas_answer");
    ASSERT_TRUE(answering.ready()) << d.log();

    call_result r = call(d, "call_answered.xml", "202", free_media_ports());
    EXPECT_EQ(r.code, 0) << r.trace << d.log();
    bool tag_known = false;
    int responses_with_identity = 0;
    for (const std::string& m : received_messages(r.trace)) {
        if (m.rfind("SIP/2.0 ", 0) == 0) {
            int code = atoi(m.c_str() + 8);
            if (code > 100 && code < 300 && header_value(m, "CSeq").find("INVITE") !=
                                                  std::string::npos) {
                if (header_value(m, "To").find(";tag=") != std::string::npos) tag_known = true;
                if (header_value(m, "P-Asserted-Identity").find("sip:202@") != std::string::npos)
                    responses_with_identity++;
            }
            continue;
        }
        if (m.rfind("INFO ", 0) == 0) {
            EXPECT_TRUE(tag_known) << "INFO before any response with our tag:\n" << r.trace;
            EXPECT_EQ(header_value(m, "To").find("<sip:201@example.com>;tag="), 0u) << m;
        }
    }
    // The 183 of the ringback and the 200.
    EXPECT_GE(responses_with_identity, 2) << r.trace;
    EXPECT_EQ(answering.finish(), 0) << answering.trace() << d.log();
}

// A blind transfer: 201 calls 202 and, once answered, refers it to 203.
// Before its own dialog ends, the transferor hears that the transfer is
// under way and then that it went through; 202 is connected to 203.
TEST(attendant_peer, transferor_hears_the_outcome_before_its_bye) {
    attendant_daemon d({"", "<mb_enable>false</mb_enable>", "<mb_enable>false</mb_enable>"});
    ASSERT_TRUE(d.ready) << d.log();
    phone transferee(d, "202", "uas_answer");
    phone target(d, "203", "uas_answer");
    ASSERT_TRUE(transferee.ready() && target.ready()) << d.log();

    int port = free_loopback_port();
    std::string trace;
    int code = d.run_sipp("call_transfer.xml", port,
                          "-s 202 " + attendant_daemon::credentials("201") +
                              " -key target 203 -mp " + std::to_string(free_media_ports()),
                          d.trace_path("transfer", port), trace);
    EXPECT_EQ(code, 0) << trace << read_all(d.trace_path("transfer", port) + ".errors") << d.log();
    std::vector<std::string> order;
    for (const std::string& m : received_messages(trace))
        if (m.rfind("NOTIFY ", 0) == 0 || m.rfind("BYE ", 0) == 0)
            order.push_back(m.substr(0, m.find(' ')) + " " + header_value(m, "Event"));
    EXPECT_EQ(order, (std::vector<std::string>{"NOTIFY refer;id=3", "NOTIFY refer;id=3", "BYE "}))
        << trace;
    EXPECT_TRUE(eventually([&] { return target.trace().find("INVITE sip:") != std::string::npos; }))
        << target.trace() << d.log();
}

// Office hours of an extension's forward of every call, written around the
// present time in GMT with "specify2" (the forward applies within the
// hours): 202's hours hold now, so its calls go to 203; 204's hours lie
// hours away, so 204 itself is rung.
std::string hours_around_now(bool open) {
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    int minute = t.tm_hour * 60 + t.tm_min;
    const int day_end = 24 * 60 - 1;
    auto range = [](int from, int to) {
        char text[32];
        snprintf(text, sizeof text, "%d:%02d-%d:%02d", from / 60, from % 60, to / 60, to % 60);
        return std::string(text);
    };
    // Today's hours, and tomorrow's when the open hour runs past midnight
    // (the call may come after it).
    std::string today, tomorrow;
    if (open) {
        today = range(std::max(0, minute - 60), std::min(day_end, minute + 60));
        if (minute + 60 > day_end) tomorrow = range(0, minute + 60 - day_end);
    } else if (minute < 12 * 60) {
        today = range(minute + 120, minute + 180);
    } else {
        today = range(minute - 180, minute - 120);
    }
    std::string days;
    int monday_first = (t.tm_wday + 6) % 7;
    for (int day = 0; day < 7; day++) {
        std::string hours = day == monday_first             ? today
                            : day == (monday_first + 1) % 7 ? tomorrow
                                                            : "";
        days += std::string(day ? "," : "") + "\"" + hours + "\"";
    }
    return "{\"selected\":\"specify2\",\"days\":[" + days + "],\"holidays\":\"\"}";
}

TEST(attendant_peer, office_hours_switch_the_forward) {
    std::string forward = "<mb_enable>false</mb_enable><cfa>203</cfa><cfa_times>";
    attendant_daemon d({"", forward + hours_around_now(true) + "</cfa_times>",
                        "<mb_enable>false</mb_enable>",
                        forward + hours_around_now(false) + "</cfa_times>"});
    ASSERT_TRUE(d.ready) << d.log();
    phone day(d, "202", "uas_busy");
    phone target(d, "203", "uas_busy");
    phone night(d, "204", "uas_busy");
    ASSERT_TRUE(day.ready() && target.ready() && night.ready()) << d.log();

    for (const char* to : {"202", "204"}) {
        SCOPED_TRACE(to);
        call_result r = call(d, "call_refused.xml", to, free_media_ports());
        EXPECT_EQ(r.code, 0) << r.trace << d.log();
        EXPECT_NE(r.trace.find("SIP/2.0 486 "), std::string::npos) << r.trace;
    }
    EXPECT_EQ(target.finish(), 0) << target.trace() << d.log();
    EXPECT_EQ(night.finish(), 0) << night.trace() << d.log();
    EXPECT_EQ(day.trace().find("INVITE sip:"), std::string::npos) << day.trace();
}

}  // namespace process_attendant_peer
}  // namespace
