// Admission and set-up of incoming calls through both halves of the running
// daemon: sipp phones of a domain call in over UDP on loopback, the server
// half asks call control for the dialog policy and challenges, admits or
// refuses them, then asks for the dialog state, which the set-up answers.
#include <gtest/gtest.h>

#include <string>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"

namespace {
namespace process_call_admission_peer {

using namespace daemon_fixture;

// The daemon with the domain example.com and three extensions: 201 with a
// password, 202 that may not place calls ("noreg", no password) and 203
// without a password. Empty passwords are allowed, so only the policy
// keeps 202 out.
struct admission_daemon : sip_daemon {
    // extra: more settings; domain_columns: more columns of example.com.
    explicit admission_daemon(const std::string& extra = "", const std::string& domain_columns = "")
        : sip_daemon("<allow_empty_passwords>true</allow_empty_passwords>" + extra,
                     {"<password>pw-201-secret</password>", "<euse>noreg</euse>", ""},
                     domain_columns) {}

    // Runs the scenario for one call from the extension to the service
    // (with one more header line for the scenarios that take one); sipp's
    // exit code, with the messages it saw in `trace`. The phone answers the
    // INFO that tells it whom it called (-aa).
    int call(const char* scenario, const char* user, const char* password, std::string& trace,
             const std::string& service = "210", const std::string& header = "Subject: call") {
        std::string messages =
            dir.path + "/sipp-" + user + "-" + password + "-" + std::to_string(++calls) + ".log";
        return run_sipp(scenario, free_loopback_port(),
                        "-s '" + service + "' -key user " + user + " -key header '" + header +
                            "' -au " + user + " -ap " + password + " -aa -mp " +
                            std::to_string(free_loopback_port()),
                        messages, trace);
    }
    int calls = 0;

    // The call's stored records: the `cdr` rows that name its Call-ID.
    size_t cdr_rows(const std::string& trace) const {
        return rows_holding(dir.path + "/cdr", sip_call_id(trace)).size();
    }
};

// A request that passed admission reaches the set-up, which logs its
// arrival; a call of a name that nobody has is then answered 404.
const char* const admitted_mark = "Incoming call in domain example.com";

TEST(call_admission_peer, digest_challenge_of_an_extension) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    std::string trace;

    // The right password: challenged once in the domain's realm, then
    // admitted and answered by the set-up.
    EXPECT_EQ(d.call("invite_digest.xml", "201", "pw-201-secret", trace, "nobody"), 0) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 401 "), 1) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 404 "), 1) << trace;
    EXPECT_TRUE(eventually([&] { return occurrences(d.log(), admitted_mark) == 1; })) << d.log();

    // A wrong one: challenged again, never admitted.
    EXPECT_EQ(d.call("invite_digest.xml", "201", "not-the-password", trace, "nobody"), 0)
        << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 401 "), 2) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 404 "), 0) << trace;

    // An extension without a password, with empty passwords allowed: no
    // challenge at all.
    EXPECT_EQ(d.call("invite_final.xml", "203", "none", trace, "nobody"), 0) << trace;
    EXPECT_EQ(occurrences(trace, "SIP/2.0 404 "), 1) << trace;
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
// admitted with 503, before any call is created.
TEST(call_admission_peer, call_limits_give_503) {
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
        EXPECT_NE(d.log().find("Reject call because of too many calls in domain"),
                  std::string::npos)
            << d.log();
        EXPECT_EQ(d.cdr_rows(trace), 0u);
    }
}

// Dialled texts that lead nowhere: a name nobody has and a text that is no
// number or name are answered 404.
TEST(call_admission_peer, dialled_unknown_numbers_get_404) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    for (const char* dialled : {"nobody", "no%20body", "a%22b"}) {
        std::string trace;
        EXPECT_EQ(d.call("invite_final.xml", "203", "none", trace, dialled), 0) << trace;
        EXPECT_EQ(occurrences(trace, "SIP/2.0 404 "), 1) << dialled << trace << d.log();
    }
}

// An INVITE with Replaces must name, by Call-ID and both tags, a dialog the
// caller may take: a value that does not parse gets 400, one that names no
// such dialog 481, and neither creates a call.
TEST(call_admission_peer, replaces_that_names_no_call_of_the_caller) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    struct replaces_case {
        const char* header;
        const char* answer;
        const char* logged;
    };
    for (const replaces_case& c : {
             replaces_case{"Replaces: nothing@h;to-tag=a;from-tag=b", "SIP/2.0 481 ",
                           "Replaces names no call with Call-ID"},
             replaces_case{"Replaces: nothing@h;to-tag=a", "SIP/2.0 400 ", "Malformed Replaces"},
             replaces_case{"Replaces: ;to-tag=a;from-tag=b", "SIP/2.0 400 ",
                           "Malformed Replaces"},
         }) {
        std::string trace;
        EXPECT_EQ(d.call("invite_final.xml", "203", "none", trace, "nobody", c.header), 0)
            << trace;
        EXPECT_EQ(occurrences(trace, c.answer), 1) << c.header << trace;
        EXPECT_NE(d.log().find(c.logged), std::string::npos) << d.log();
        EXPECT_EQ(d.cdr_rows(trace), 0u) << c.header;
    }
    EXPECT_EQ(d.log().find("New call created"), std::string::npos) << d.log();
}

// Every call that was created and ended leaves exactly one `cdr` row under
// its Call-ID: one refused by routing (a name nobody has) and one refused
// by the service it was handed to (an outside number).
TEST(call_admission_peer, every_ended_call_leaves_one_cdr_row) {
    admission_daemon d;
    ASSERT_TRUE(d.ready) << d.log();
    for (const char* dialled : {"nobody", "210"}) {
        std::string trace;
        EXPECT_EQ(d.call("invite_final.xml", "203", "none", trace, dialled), 0) << trace;
        EXPECT_TRUE(eventually([&] { return d.cdr_rows(trace) == 1; }))
            << dialled << " " << sip_call_id(trace) << d.log();
    }
    EXPECT_EQ(occurrences(d.log(), "already used before"), 0) << d.log();
}

}  // namespace process_call_admission_peer
}  // namespace
