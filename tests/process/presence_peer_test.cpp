// Presence and instant messages through both halves of the running daemon:
// a sipp phone subscribes to the dialog state of another extension and gets
// its dialog-info NOTIFY, checked by xmllint against the RFC 4235 schema;
// an instant message from one phone reaches both phones of the extension it
// is sent to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {

using namespace daemon_fixture;

// The daemon with the domain example.com and the extensions 201 and 202,
// each with a password; bindings are saved to disk.
struct presence_daemon : sip_daemon {
    presence_daemon()
        : sip_daemon("<save_registration>true</save_registration>",
                     {"<password>pw-201-secret</password>", "<password>pw-202-secret</password>"}) {}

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

// The body of the first NOTIFY in a sipp trace.
std::string notify_body(const std::string& trace) {
    size_t notify = trace.find("NOTIFY sip:");
    if (notify == std::string::npos) return "";
    size_t start = trace.find("<?xml", notify), end = trace.find("</dialog-info>", notify);
    if (start == std::string::npos || end == std::string::npos) return "";
    return trace.substr(start, end + 14 - start);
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
    std::string path = temp_file(body);
    EXPECT_EQ(run_command("xmllint --noout --nonet --schema " + std::string(source_dir()) +
                          "/tests/data/presence/dialog-info.xsd " + path + " 2>&1 && echo ok"),
              path + " validates\nok");
    std::remove(path.c_str());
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
        std::string listen = d.trace_path("receiver", port);
        run_command("(" + d.sipp("im_receiver.xml", port, "202", "", listen) + "; echo $? > " +
                    listen + ".code) >/dev/null 2>&1 &");
        ASSERT_TRUE(
            eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); }));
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

}  // namespace
