// Admission of incoming calls through both halves of the running daemon:
// sipp phones of a domain call in over UDP on loopback, the server half asks
// call control for the dialog policy and challenges, admits or refuses them.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {

using namespace daemon_fixture;

// Counts the occurrences of the piece in the text.
int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        n++;
    return n;
}

// The daemon with the domain example.com and three extensions: 201 with a
// password, 202 that may not place calls ("noreg", no password) and 203
// without a password. Empty passwords are allowed, so only the policy
// keeps 202 out. Every log category writes everything to stderr.txt.
struct admission_daemon {
    scratch_dir dir;
    int http = free_port();
    int sip = free_port();
    pid_t child = -1;
    bool ready = false;

    // extra: more settings; domain_columns: more columns of example.com.
    explicit admission_daemon(const std::string& extra = "",
                              const std::string& domain_columns = "") {
        std::string logs;
        for (const char* c : {"general", "sip", "app", "soap", "trunk", "register"})
            logs += std::string("<log_event_") + c + ">9</log_event_" + c + ">";
        write_text(dir.path + "/pbx.xml",
                   test_settings(http, "<ip_sip_udp_port>127.0.0.1:" + std::to_string(sip) +
                                           "</ip_sip_udp_port><ip_sip_tcp_port/>"
                                           "<ip_sip_tls_port/><allow_empty_passwords>true"
                                           "</allow_empty_passwords>" +
                                           logs + extra));
        write_text(dir.path + "/domains/1.xml",
                   "<row><name>example.com</name>" + domain_columns + "</row>");
        write_text(dir.path + "/domain_alias/1.xml",
                   "<row><domain>1</domain><name>example.com</name></row>");
        const char* extensions[] = {"<row><password>pw-201-secret</password></row>",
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
    ~admission_daemon() {
        if (child > 0) stop_and_wait(child);
    }

    std::string log() const { return read_all(dir.path + "/stderr.txt"); }

    // Runs the scenario for one call from the extension to 210; sipp's exit
    // code, with the messages it saw in `trace`.
    int call(const char* scenario, const char* user, const char* password, std::string& trace) {
        std::string messages = dir.path + "/sipp-" + user + "-" + password + ".log";
        std::string command = "timeout 60 sipp -sf " + std::string(source_dir()) +
                              "/tests/process/sipp/" + scenario + " -t u1 -s 210 -key user " +
                              user + " -au " + user + " -ap " + password +
                              " -m 1 -nostdin -recv_timeout 30000 -i 127.0.0.1 -p " +
                              std::to_string(free_loopback_port()) + " -mp " +
                              std::to_string(free_loopback_port()) +
                              " -trace_msg -message_file " + messages + " 127.0.0.1:" +
                              std::to_string(sip) + " >/dev/null 2>&1; echo $?";
        int code = atoi(run_command(command).c_str());
        trace = read_all(messages);
        return code;
    }
};

// A request that passed admission goes on to the set-up of incoming calls,
// which this build leaves to the link's "no handler" answer: its log line
// marks each admitted INVITE. Once the set-up exists, this check moves to
// its answer.
const char* const admitted_mark = "link: no handler for handle_incoming_call";

TEST(call_admission_peer, digest_challenge_of_an_extension) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;

    // The right password: challenged once in the domain's realm, then
    // admitted.
    EXPECT_EQ(d.call("invite_digest.xml", "201", "pw-201-secret", trace), 0) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 401 "), 1) << trace;
    EXPECT_TRUE(eventually([&] { return occurrences(d.log(), admitted_mark) == 1; })) << d.log();

    // A wrong one: challenged again, never admitted.
    EXPECT_EQ(d.call("invite_digest.xml", "201", "not-the-password", trace), 0) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 401 "), 2) << trace;

    // An extension without a password, with empty passwords allowed: no
    // challenge at all.
    EXPECT_EQ(d.call("invite_unchallenged.xml", "203", "none", trace), 0) << trace;
    EXPECT_TRUE(eventually([&] { return occurrences(d.log(), admitted_mark) == 2; })) << d.log();
    EXPECT_EQ(occurrences(trace, "SIP/2.0 401 "), 0) << trace;

    // The password went to the server half and into no log line.
    EXPECT_EQ(d.log().find("pw-201-secret"), std::string::npos);
}

TEST(call_admission_peer, callers_that_may_not_call_are_refused) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;

    // Empty passwords are allowed, yet an extension whose use forbids
    // calls and a caller no domain knows are refused without a challenge.
    EXPECT_EQ(d.call("invite_refused.xml", "202", "none", trace), 0) << trace;
    EXPECT_TRUE(eventually([&] {
        return d.log().find("User 202 is not allowed to place an outbound call") !=
               std::string::npos;
    })) << d.log();
    EXPECT_EQ(d.call("invite_refused.xml", "299", "none", trace), 0) << trace;
    EXPECT_TRUE(eventually([&] {
        return d.log().find("Received incoming call without trunk information and user has not "
                            "been found") != std::string::npos;
    })) << d.log();
    EXPECT_EQ(occurrences(d.log(), admitted_mark), 0) << d.log();
}

// The system's and the domain's call limits refuse a caller that the policy
// admitted with 503. The limits are checked by the set-up of incoming
// calls, which this build does not have yet: enable the test with it.
TEST(call_admission_peer, DISABLED_call_limits_give_503) {
    struct limit_case {
        const char* settings;
        const char* domain_columns;
        const char* logged;
    };
    for (const limit_case& c : {
             limit_case{"<max_calls>0</max_calls>", "",
                        "System has already 0 calls, rejecting additional 1 calls because of "
                        "maximum 0"},
             limit_case{"", "<max_calls>0</max_calls>",
                        "Domain example.com has already 0 calls, rejecting additional 1 calls "
                        "because of maximum 0"},
         }) {
        admission_daemon d(c.settings, c.domain_columns);
        ASSERT_TRUE(d.ready) << d.log();
        std::string trace;
        EXPECT_EQ(d.call("invite_unavailable.xml", "203", "none", trace), 0) << trace;
        EXPECT_NE(d.log().find(c.logged), std::string::npos) << d.log();
    }
}

}  // namespace
