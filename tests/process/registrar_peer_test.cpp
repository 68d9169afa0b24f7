// Registrations through both halves of the running daemon: sipp phones of a
// domain register over UDP on loopback with Digest, refresh and remove their
// binding, and are refused with the registrar's codes; the bindings are
// saved as rows of the registrations table.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {

using namespace daemon_fixture;

// The daemon with the domain example.com and three extensions: 201 with a
// password whose registration changes are logged at level 3, 202 that may
// not register ("noreg", no password) and 203 without a password. Empty
// passwords are allowed, so only the registrar keeps 202 out. Bindings are
// saved to disk.
struct registrar_daemon {
    scratch_dir dir;
    int http = free_port();
    int sip = free_port();
    pid_t child = -1;
    bool ready = false;

    registrar_daemon() {
        std::string logs;
        for (const char* c : {"general", "sip", "app", "soap", "register"})
            logs += std::string("<log_event_") + c + ">9</log_event_" + c + ">";
        write_text(dir.path + "/pbx.xml",
                   test_settings(http, "<ip_sip_udp_port>127.0.0.1:" + std::to_string(sip) +
                                           "</ip_sip_udp_port><ip_sip_tcp_port/>"
                                           "<ip_sip_tls_port/><allow_empty_passwords>true"
                                           "</allow_empty_passwords><save_registration>true"
                                           "</save_registration>" +
                                           logs));
        write_text(dir.path + "/domains/1.xml", "<row><name>example.com</name></row>");
        write_text(dir.path + "/domain_alias/1.xml",
                   "<row><domain>1</domain><name>example.com</name></row>");
        const char* extensions[] = {
            "<row><password>pw-201-secret</password><log_register>3</log_register></row>",
            "<row><euse>noreg</euse></row>", "<row></row>"};
        for (int i = 1; i <= 3; i++) {
            std::string n = std::to_string(i);
            write_text(dir.path + "/users/" + n + ".xml",
                       "<row><alias>" + n + "</alias><domain>1</domain><type>extensions</type><id>" +
                           n + "</id></row>");
            write_text(dir.path + "/user_alias/" + n + ".xml",
                       "<row><user>" + n + "</user><domain>1</domain><name>20" + n +
                           "</name></row>");
            write_text(dir.path + "/extensions/" + n + ".xml", extensions[i - 1]);
        }
        child = start_foreground(dir);
        ready = child > 0 && eventually([&] { return connection_is_held(AF_INET, http); }) &&
                eventually([&] {
                    return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, sip);
                });
    }
    ~registrar_daemon() {
        if (child > 0) stop_and_wait(child);
    }

    std::string log() const { return read_all(dir.path + "/stderr.txt"); }
    bool log_has(const std::string& piece) const { return log().find(piece) != std::string::npos; }
    size_t rows(const std::string& piece) const {
        return rows_holding(dir.path + "/registrations", piece).size();
    }

    // Runs one call of the scenario from the local port with the extra sipp
    // arguments; sipp's exit code, with the messages it saw in `trace`.
    int run(const char* scenario, int port, const std::string& arguments, std::string& trace) {
        std::string messages = dir.path + "/sipp-" + scenario + "-" + std::to_string(port) + ".log";
        std::string command = "timeout 60 sipp -sf " + std::string(source_dir()) +
                              "/tests/process/sipp/" + scenario + " -t u1 " + arguments +
                              " -m 1 -nostdin -recv_timeout 30000 -i 127.0.0.1 -p " +
                              std::to_string(port) + " -trace_msg -message_file " + messages +
                              " 127.0.0.1:" + std::to_string(sip) + " >/dev/null 2>&1; echo $?";
        int code = atoi(run_command(command).c_str());
        trace = read_all(messages);
        return code;
    }
};

TEST(registrar_peer, register_refresh_and_remove) {
    registrar_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    int port = free_loopback_port();
    std::string contact = "sip:201@127.0.0.1:" + std::to_string(port);
    std::string dialog = " -key user 201 -au 201 -ap pw-201-secret -cid_str reg-201-" +
                         std::to_string(port);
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
        {"register_refused.xml", "-key user 299", "SIP/2.0 404 Not Found"},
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

}  // namespace
