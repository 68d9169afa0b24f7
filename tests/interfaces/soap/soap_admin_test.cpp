// The SOAP dispatcher: which roots are envelopes, how Body elements are
// named and matched, the level gate with its 403 fault, the one operation
// the page action allows, and several operations in one Body.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tests/interfaces/soap/soap_fixture.h"

namespace {
namespace interfaces_soap_soap_admin {

using namespace soap_fixture;

// Hands request texts to the SOAP dispatcher and checks the status, reason and reply it gives
// back, along with log lines and stored cells. Some tests send a whole message through
// run_request, others give run_body just the elements for the Body, a session and, if wanted, the
// one operation allowed. The fixture joins the test to an account store and switches SOAP logging
// on around each test.
struct SoapAdmin : testing::Test, account_store {
    void SetUp() override {
        logging_active = true;
        set_log_level(LOG_SOAP, str("9"));
        set_log_max_entries(1000);
        // Restarted last, so that nothing logged during the set-up counts for the test.
        restart_log_capture();
    }
    // These settings are global and outlive the fixture, so they are switched off again for the
    // tests that follow in the same process.
    void TearDown() override {
        set_log_level(LOG_SOAP, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }
    // Compares the whole line, so a longer line that merely contains the text does not count.
    bool logged(const std::string& line) {
        for (const std::string& l : captured_log_lines())
            if (l == line) return true;
        return false;
    }
};

const char* const db_index = "<DBIndex><Table>users</Table></DBIndex>";

TEST_F(SoapAdmin, envelopes_by_local_name_in_any_case_and_what_is_none) {
    // The first two requests show what is tolerated: a declaration and a comment before the root,
    // any prefix or none, a prefix that was never declared, and names in any letter case.
    struct {
        const char* request;
        int status;
        const char* reason;
    } cases[] = {
        {"<?xml version=\"1.0\"?><!-- c --><s:ENVELOPE xmlns:s=\"urn:x\"><s:Body>"
         "<DBIndex><Table>users</Table></DBIndex></s:Body></s:ENVELOPE>",
         200, "Ok"},
        {"<Envelope><Header><x>1</x></Header><Body><sns:dbindex><Table>users</Table>"
         "</sns:dbindex></Body></Envelope>",
         200, "Ok"},
        {"<env:Fault xmlns:env=\"urn:x\"/>", 500, "Not Implemented"},
        {"no xml at all", 500, "Not Implemented"},
        {"<Envelope><Body><DBIndex><Table>us", 200, ""},  // cut short: nothing runs
        {"<Envelope><Body><Unknown/></Body></Envelope>", 200, ""},
        {"<Envelope><Header/></Envelope>", 200, ""},
    };
    for (auto& k : cases) {
        answer a = run_request(k.request);
        EXPECT_EQ(a.status, k.status) << k.request;
        EXPECT_EQ(a.reason, k.reason) << k.request;
        // A 500 answer and one without a reason must come with no body; the others must be
        // well-formed XML.
        if (a.status == 500 || a.reason.empty()) {
            EXPECT_EQ(a.reply, "") << k.request;
        } else {
            EXPECT_TRUE(well_formed(a.reply)) << a.reply;
        }
    }
    EXPECT_TRUE(logged("Receive SOAP request via HTTP interface"));
    EXPECT_TRUE(logged("SOAP: Unrecognized type env:Fault, expect envelope"));
}

TEST_F(SoapAdmin, every_body_element_runs_in_order_and_the_last_answers) {
    set_cell(users, 3, "type", str("extensions"), true, false);
    answer a = run_body(std::string(db_index) +
                   "<DBGet><Table>users</Table><Index>3</Index><Column><Name>type</Name></Column>"
                   "</DBGet><Nothing/>");
    EXPECT_EQ(a.status, 200);
    // The unknown element after DBGet neither fails the request nor wipes out the answer already
    // made.
    EXPECT_NE(a.reply.find("<sns:DBGetResponse><Column><Name>type</Name><Value>extensions"),
              std::string::npos)
        << a.reply;
    EXPECT_EQ(a.reply.find("DBIndexResponse"), std::string::npos);
}

TEST_F(SoapAdmin, the_level_gate_answers_403_with_a_fault) {
    int domain = make_domain("gate.example");
    set_cell(users, 7, "type", str("hunts"), true, false);
    // The write would turn hunts into extensions, so the cell itself shows whether the operation
    // ran.
    std::string set = "<DBSet><Table>users</Table><Index>7</Index><Column><Name>type</Name>"
                      "<Value>extensions</Value></Column></DBSet>";
    for (int level : {2, 3, 4}) {
        answer a = run_body(set, session(level, domain));
        EXPECT_EQ(a.status, 403) << level;
        EXPECT_EQ(a.reason, "Forbidden");
        EXPECT_NE(a.reply.find("<faultcode>env:Client</faultcode>"), std::string::npos) << a.reply;
        EXPECT_TRUE(well_formed(a.reply)) << a.reply;
        EXPECT_EQ(cell(users, 7, "type"), "hunts") << level;
    }
    // The admitted levels come after the refused ones, because their write changes the cell for
    // good and the check for hunts would no longer hold.
    for (int level : {0, 1}) {
        answer a = run_body(set, session(level));
        EXPECT_EQ(a.status, 200) << level;
    }
    EXPECT_EQ(cell(users, 7, "type"), "extensions");
    // Each element of the Body meets the gate on its own.
    answer a = run_body(set + db_index, session(3));
    EXPECT_EQ(a.status, 403);
    // The fault names DBIndex, the second element, so the refused DBSet before it did not end the
    // run through the Body.
    EXPECT_NE(a.reply.find("DBIndex needs an administrator session"), std::string::npos);
}

TEST_F(SoapAdmin, the_allowed_operation_alone_runs) {
    answer a = run_body(db_index, session(0), "DBGet");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.reason, "");
    EXPECT_EQ(a.reply, "");
    // The allowed name is matched without regard to letter case. An operation that is not the
    // allowed one is passed over quietly, with status 200 and no fault.
    a = run_body(db_index, session(0), "dbINDEX");
    EXPECT_EQ(a.reason, "Ok");
    EXPECT_NE(a.reply.find("DBIndexResponse"), std::string::npos);
}

}  // namespace interfaces_soap_soap_admin
}  // namespace
