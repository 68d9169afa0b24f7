// Presence and instant messages through both halves of the running daemon:
// a sipp phone subscribes to the dialog state of another extension and gets
// its dialog-info NOTIFYs as that extension's calls start and end, checked
// by xmllint against the RFC 4235 schema;
// an instant message from one phone reaches both phones of the extension it
// is sent to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_presence_peer {

using namespace daemon_fixture;

// The daemon with the domain example.com and the extensions 201 and 202,
// each with a password; 201 may watch 202, whose calls that cannot be
// connected are refused at once (no mailbox, no camp-on). Bindings are
// saved to disk.
struct presence_daemon : sip_daemon {
    presence_daemon()
        : sip_daemon("<save_registration>true</save_registration>",
                     {"<password>pw-201-secret</password>",
                      {"<password>pw-202-secret</password><mb_enable>false</mb_enable>",
                       "<dialog_subscribe>201</dialog_subscribe>"}},
                     "<camp_enabled>false</camp_enabled>") {}

    // The sipp command of one call of the scenario from the local port as
    // the extension (its password), its messages traced to `trace_file`.
    std::string sipp(const char* scenario, int port, const char* user, const std::string& arguments,
                     const std::string& trace_file) {
        return sip_daemon::sipp(scenario, port,
                                std::string("-key user ") + user + " -au " + user + " -ap pw-" +
                                    user + "-secret " + arguments,
                                trace_file);
    }
};

// The bodies of the NOTIFYs in a sipp trace, in order.
std::vector<std::string> notify_bodies(const std::string& trace) {
    std::vector<std::string> bodies;
    for (size_t notify = trace.find("NOTIFY sip:"); notify != std::string::npos;
         notify = trace.find("NOTIFY sip:", notify + 1)) {
        size_t start = trace.find("<?xml", notify), end = trace.find("</dialog-info>", notify);
        if (start == std::string::npos || end == std::string::npos) break;
        bodies.push_back(trace.substr(start, end + 14 - start));
    }
    return bodies;
}

std::string notify_body(const std::string& trace) {
    std::vector<std::string> bodies = notify_bodies(trace);
    return bodies.empty() ? "" : bodies[0];
}

// xmllint's verdict on a dialog-info body against the RFC 4235 schema.
std::string dialog_info_check(const std::string& body) {
    std::string path = temp_file(body);
    std::string verdict =
        run_command("xmllint --noout --nonet --schema " + std::string(source_dir()) +
                    "/tests/data/presence/dialog-info.xsd " + path + " 2>&1");
    std::remove(path.c_str());
    return verdict == path + " validates" ? "valid" : verdict;
}

TEST(presence_peer, dialog_subscription_gets_dialog_info) {
    presence_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    std::string trace_file = d.trace_path("subscribe", port);
    std::string code = run_command(
        d.sipp("subscribe_dialog.xml", port, "201", "-key target 202", trace_file) + "; echo $?");
    std::string trace = read_all(trace_file);
    ASSERT_EQ(code, "0") << trace << d.log();
    std::string body = notify_body(trace);
    EXPECT_NE(body.find("version=\"1\" state=\"full\" entity=\"sip:202@example.com\""),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Event: dialog"), std::string::npos) << trace;
    EXPECT_EQ(dialog_info_check(body), "valid") << body;
}

// The dialog subscription follows the calls of the watched extension: its
// phone rings (180) and refuses a first call (486), then rings and answers
// a second one, which the caller ends. Every NOTIFY carries the full state
// as valid dialog-info (RFC 4235): the call's dialog appears early, then
// confirmed for the answered call, and is left out (or terminated) once the
// call has ended.
TEST(presence_peer, dialog_notifies_follow_the_calls_of_the_watched_extension) {
    presence_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    run_command("sox -n -r 8000 -c 1 -t ul " + d.dir.path + "/tone.ul synth 2 sine 440 vol 0.5");
    int phone = free_loopback_port();
    std::string trace = d.trace_path("register", phone);
    ASSERT_EQ(run_command(d.sipp("register_refresh.xml", phone, "202", "", trace) + "; echo $?"),
              "0")
        << read_all(trace) << d.log();
    ASSERT_TRUE(eventually([&] {
        return d.rows("registrations", "sip:202@127.0.0.1:" + std::to_string(phone)) == 1;
    })) << d.log();

    int watcher = free_loopback_port();
    std::string watch_trace = d.trace_path("watch", watcher);
    background_command watch(
        d.sipp("subscribe_dialog_calls.xml", watcher, "201", "-key target 202", watch_trace));
    ASSERT_TRUE(eventually([&] { return notify_bodies(read_all(watch_trace)).size() == 1; }))
        << read_all(watch_trace) << d.log();

    struct call_case {
        const char* phone;
        const char* caller;
        const char* answer;  // the caller's final answer
        const char* state;   // the dialog's state the watcher must see
    };
    auto ended = [](const std::string& body) {
        return body.find("<dialog ") == std::string::npos ||
               body.find(">terminated</state>") != std::string::npos;
    };
    size_t seen = 1;  // the documents before this call
    for (const call_case& c :
         {call_case{"uas_busy.xml", "call_refused.xml", "SIP/2.0 486 ", "early"},
          call_case{"uas_answer.xml", "call_answered.xml", "SIP/2.0 200 ", "confirmed"}}) {
        SCOPED_TRACE(c.phone);
        std::string phone_trace = d.trace_path(c.phone, phone);
        background_command answering(d.sipp(
            c.phone, phone, "202", "-mp " + std::to_string(free_media_ports()), phone_trace));
        ASSERT_TRUE(
            eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, phone); }));
        int caller = free_loopback_port();
        std::string call_trace = d.trace_path(c.caller, caller);
        EXPECT_EQ(
            run_command(d.sipp(c.caller, caller, "201",
                               "-s 202 -aa -mp " + std::to_string(free_media_ports()), call_trace) +
                        "; echo $?"),
            "0")
            << read_all(call_trace) << d.log();
        EXPECT_NE(read_all(call_trace).find(c.answer), std::string::npos) << read_all(call_trace);
        EXPECT_TRUE(answering.ended() && answering.code == 0) << read_all(phone_trace) << d.log();

        // The documents of this call: the dialog in the state, then a
        // document without it.
        std::string state = std::string(">") + c.state + "</state>";
        ASSERT_TRUE(eventually([&] {
            std::vector<std::string> bodies = notify_bodies(read_all(watch_trace));
            size_t i = seen;
            while (i < bodies.size() && bodies[i].find(state) == std::string::npos)
                i++;
            while (i < bodies.size() && !ended(bodies[i]))
                i++;
            if (i >= bodies.size()) return false;
            seen = i + 1;
            return true;
        })) << read_all(watch_trace)
            << d.log();
    }
    for (const std::string& body : notify_bodies(read_all(watch_trace))) {
        EXPECT_EQ(dialog_info_check(body), "valid") << body;
        EXPECT_NE(body.find("state=\"full\" entity=\"sip:202@example.com\""), std::string::npos)
            << body;
    }
}

TEST(presence_peer, instant_message_reaches_every_phone_of_the_account) {
    presence_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    // Each phone registers, then listens on the address it registered.
    int phones[2] = {free_loopback_port(), free_loopback_port()};
    for (int port : phones) {
        std::string trace = d.trace_path("register", port);
        ASSERT_EQ(run_command(d.sipp("register_refresh.xml", port, "202", "", trace) + "; echo $?"),
                  "0")
            << read_all(trace) << d.log();
        // sipp that could not bind the port (exit code 254: another program
        // held it for a moment) is started again once the port is free.
        std::string listen = d.trace_path("receiver", port), code;
        for (int attempt = 0; attempt < 3 && (attempt == 0 || code == "254\n"); attempt++) {
            if (attempt)
                eventually([&] { return free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
            unlink((listen + ".code").c_str());
            run_command("(" + d.sipp("im_receiver.xml", port, "202", "", listen) + "; echo $? > " +
                        listen + ".code) >/dev/null 2>&1 &");
            eventually([&] {
                code = read_all(listen + ".code");
                return !code.empty() || !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port);
            });
        }
        ASSERT_TRUE(code.empty() && !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port))
            << "receiver ended with " << code << read_all(listen) << d.log();
    }
    int sender = free_loopback_port();
    std::string trace = d.trace_path("sender", sender);
    ASSERT_EQ(run_command(d.sipp("register_refresh.xml", sender, "201", "", trace) + "; echo $?"),
              "0")
        << read_all(trace) << d.log();
    EXPECT_EQ(
        run_command(d.sipp("im_sender.xml", sender, "201", "-key target 202", trace) + "; echo $?"),
        "0")
        << read_all(trace) << d.log();
    for (int port : phones) {
        std::string listen = d.trace_path("receiver", port);
        ASSERT_TRUE(eventually([&] { return !read_all(listen + ".code").empty(); }))
            << read_all(listen) << d.log();
        std::string got = read_all(listen);
        EXPECT_EQ(read_all(listen + ".code"), "0\n") << got << d.log();
        EXPECT_NE(got.find("MESSAGE sip:202@127.0.0.1:" + std::to_string(port)), std::string::npos)
            << got;
        EXPECT_NE(got.find("hello 202 from 201"), std::string::npos) << got;
    }
}

}  // namespace process_presence_peer
}  // namespace
