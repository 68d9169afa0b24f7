// Registrations through both halves of the running daemon: sipp phones of a
// domain register over UDP on loopback with Digest, refresh and remove their
// binding, and are refused with the registrar's codes; the bindings are
// saved as rows of the registrations table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_registrar_peer {

using namespace daemon_fixture;

// The daemon with the domain example.com and three extensions: 201 with a
// password whose registration changes are logged at level 3, 202 that may
// not register ("noreg", no password) and 203 without a password. Empty
// passwords are allowed, so only the registrar keeps 202 out. Bindings are
// saved to disk.
struct registrar_daemon : sip_daemon {
    registrar_daemon()
        : sip_daemon(
              "<allow_empty_passwords>true</allow_empty_passwords>"
              "<save_registration>true</save_registration>",
              {"<password>pw-201-secret</password><log_register>3</log_register>",
               "<euse>noreg</euse>", ""}) {}

    size_t rows(const std::string& piece) const { return sip_daemon::rows("registrations", piece); }

    // Runs one call of the scenario from the local port with the extra sipp
    // arguments; sipp's exit code, with the messages it saw in `trace`.
    int run(const char* scenario, int port, const std::string& arguments, std::string& trace) {
        return run_sipp(scenario, port, arguments, trace_path(scenario, port), trace);
    }
};

TEST(registrar_peer, register_refresh_and_remove) {
    registrar_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    std::string contact = "sip:201@127.0.0.1:" + std::to_string(port);
    std::string dialog =
        " -key user 201 -au 201 -ap pw-201-secret -cid_str reg-201-" + std::to_string(port);
    std::string trace;

    // Challenged once, granted the maximum expiry, refreshed unchanged.
    EXPECT_EQ(d.run("register_refresh.xml", port, dialog, trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.log_has("Account 201 is registering a new contact from udp:127.0.0.1:" +
                         std::to_string(port));
    })) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows(contact) == 1; })) << d.log();

    // The same dialog removes the binding and its saved row.
    EXPECT_EQ(d.run("register_remove.xml", port, dialog, trace), 0) << trace << d.log();
    EXPECT_TRUE(eventually([&] { return d.log_has("is removing a registration"); })) << d.log();
    EXPECT_TRUE(eventually([&] { return d.rows(contact) == 0; })) << d.log();
    EXPECT_EQ(d.log().find("pw-201-secret"), std::string::npos);
}

// Bindings of phones whose registrations were answered survive the daemon
// killed right after: the next start finds their rows, written or still in
// the row journal.
TEST(registrar_peer, bindings_survive_a_kill) {
    registrar_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::vector<std::string> contacts;
    for (int i = 0; i < 3; i++) {
        int port = free_loopback_port();
        std::string trace;
        EXPECT_EQ(d.run("register_refresh.xml", port,
                        " -key user 201 -au 201 -ap pw-201-secret -cid_str kill-201-" +
                            std::to_string(port),
                        trace),
                  0)
            << trace << d.log();
        contacts.push_back("sip:201@127.0.0.1:" + std::to_string(port));
    }
    kill(d.child, SIGKILL);
    waitpid(d.child, nullptr, 0);
    d.child = start_foreground(d.dir);
    ASSERT_TRUE(eventually([&] { return connection_is_held(AF_INET, d.http); })) << d.log();
    for (const std::string& contact : contacts)
        EXPECT_EQ(d.rows(contact), 1u) << contact << d.log();
}

TEST(registrar_peer, refusals_bind_nothing) {
    registrar_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;

    // 201 proves its own password but asks to bind 203.
    EXPECT_EQ(d.run("register_third_party.xml", free_loopback_port(),
                    "-key user 201 -key target 203 -au 201 -ap pw-201-secret", trace),
              0)
        << trace << d.log();
    EXPECT_NE(trace.find("SIP/2.0 403 Forbidden"), std::string::npos) << trace;

    struct {
        const char* scenario;
        const char* arguments;
        const char* status;
    } cases[] = {
        {"register_refused.xml", "-key user 202", "SIP/2.0 403 Forbidden"},
        {"subscribe_refused.xml", "-key user 203 -key event bogus", "SIP/2.0 489 Bad Event"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(d.run(c.scenario, free_loopback_port(), c.arguments, trace), 0)
            << trace << d.log();
        EXPECT_NE(trace.find(c.status), std::string::npos) << trace;
    }
    EXPECT_EQ(d.rows("sip:"), 0u) << d.log();
}

// The last message of the trace that starts with the text.
std::string last_message(const std::string& trace, const std::string& start) {
    size_t at = trace.rfind(start);
    return at == std::string::npos ? std::string() : trace.substr(at, trace.find("\n\n", at) - at);
}

// The table of one address of record: two bindings listed in each 200 with
// the seconds they have left, an expiry below the minimum refused with 423
// and Min-Expires, "Contact: *" only with Expires 0; and an unknown user of
// the domain challenged like an account and refused at its credentials with
// the answer a wrong password draws, while only another domain is told 404.
TEST(registrar_peer, bindings_of_an_address_of_record) {
    registrar_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;
    int first = free_loopback_port(), second = free_loopback_port();
    for (int port : {first, second})
        ASSERT_EQ(d.run("register_refresh.xml", port,
                        " -key user 201 -au 201 -ap pw-201-secret -cid_str aor-201-" +
                            std::to_string(port),
                        trace),
                  0)
            << trace << d.log();
    std::string granted = last_message(trace, "SIP/2.0 200");
    for (int port : {first, second})
        EXPECT_NE(granted.find("<sip:201@127.0.0.1:" + std::to_string(port) + ">;expires=3"),
                  std::string::npos)
            << granted;
    EXPECT_TRUE(eventually([&] { return d.rows("sip:201@127.0.0.1") == 2; })) << d.log();

    std::string own = "'<sip:201@127.0.0.1:" + std::to_string(free_loopback_port()) + ">'";
    const struct {
        const char* arguments;
        std::string contact;
        const char* expires;
        std::vector<std::string> seen;
        size_t rows_after;
    } cases[] = {
        {"-key user 201 -au 201 -ap pw-201-secret", own, "10",
         {"SIP/2.0 423 Interval Too Brief", "Min-Expires: 30"}, 2},
        {"-key user 201 -au 201 -ap pw-201-secret", "'*'", "3600", {"SIP/2.0 400 Bad Request"},
         2},
        {"-key user 201 -au 201 -ap pw-201-secret", "'*'", "0", {"SIP/2.0 200"}, 0},
        // An unknown user and a wrong password draw the same answer.
        {"-key user 299 -au 299 -ap guessed", "'<sip:299@127.0.0.1>'", "600",
         {"SIP/2.0 401 Authentication Required", "Warning: 399 example.com Password does not match"},
         0},
        {"-key user 201 -au 201 -ap guessed", "'<sip:201@127.0.0.1:9>'", "600",
         {"SIP/2.0 401 Authentication Required", "Warning: 399 example.com Password does not match"},
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.contact + " " + c.expires + " " + c.arguments);
        EXPECT_EQ(d.run("register_answered.xml", free_loopback_port(),
                        std::string(c.arguments) + " -key domain example.com -key contact " +
                            c.contact + " -key expires " + c.expires,
                        trace),
                  0)
            << trace << d.log();
        for (const std::string& text : c.seen)
            EXPECT_NE(trace.find(text), std::string::npos) << text << "\n" << trace;
        EXPECT_TRUE(eventually([&] { return d.rows("sip:201@127.0.0.1") == c.rows_after; }))
            << d.log();
    }
    EXPECT_TRUE(eventually([&] { return d.log_has("requested clearing of registration database"); }))
        << d.log();
    EXPECT_TRUE(eventually([&] {
        return d.log_has("SIP: REGISTER for sip:299@example.com from 127.0.0.1:");
    })) << d.log();

    EXPECT_EQ(d.run("register_answered.xml", free_loopback_port(),
                    "-key user 201 -key domain other.org -key contact '<sip:201@127.0.0.1>' "
                    "-key expires 600",
                    trace),
              0)
        << trace << d.log();
    EXPECT_NE(trace.find("SIP/2.0 404 Not Found"), std::string::npos) << trace;
}

}  // namespace process_registrar_peer
}  // namespace
