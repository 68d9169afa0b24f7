// The CRM connector from the call segments of inbound calls answered by an
// extension with CRM settings to a python3 HTTPS stand-in service
// (crm_service.py) whose certificate the client trusts: the login as the
// service parses it, the query as parse_qs reads it, the task, and the
// "crmcontact" push to the extension's browsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calls/call_segments.h"
#include "calls/state_pushes.h"
#include "interfaces/connectors/crm_connector.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/interfaces/connectors/https_stand_in.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_connectors_crm_connector_peer {

// Function-local static, because the send hook is a lambda without captures and can reach no
// fixture member. It outlives each test, so the constructor empties it before the service is
// started.
std::vector<std::string>& frames() {
    static std::vector<std::string> sent;
    return sent;
}

std::vector<websocket_client> one_browser() {
    std::vector<websocket_client> out(1);
    out[0].connection = 5;
    out[0].domain = 1;
    out[0].account = 0;  // set by the fixture
    return out;
}
// At namespace scope for the same reason: the clients hook captures nothing, so the constructor
// copies desk here and the hook overwrites the placeholder account with it on each call.
int browser_account = 0;

struct CrmPeer : testing::Test {
    call_store store;
    // Declaration order matters here: desk is made inside domain, so domain must be initialised
    // first, and both come after store.
    int domain = make_domain("example.com");
    int desk = make_account(domain, "301", "extensions");
    https_stand_in service;

    CrmPeer() {
        call_segment_hooks = {};
        call_segment_hooks.crm_call_report = crm_call_report;
        browser_account = desk;
        state_push_hooks.websocket_clients = [] {
            std::vector<websocket_client> out = one_browser();
            out[0].account = browser_account;
            return out;
        };
        state_push_hooks.websocket_send_text = [](int, const str& text) {
            frames().push_back(std::string(str_data(text), size_t(str_length(text))));
        };
        frames().clear();
        // The users row of an account does not hold the CRM settings. Its "id" cell gives the row
        // in extensions that does, so the three cells below are written there.
        int row = str_to_int(get(users, desk, "id"));
        set_cell(extensions, row, "crm_username", str("desk<&user"), false, false);
        // Holds characters that are special in XML, with "]]>" at the end, the sequence that
        // closes a CDATA section. The login test expects the service to parse back exactly this
        // text.
        set_cell(extensions, row, "crm_password", str("pw<&\"]]>"), false, false);
        set_cell(extensions, row, "crm_address", str(("https://" + service.address()).c_str()),
                 false, false);
        // An EXPECT, since gtest's fatal assertions cannot be used in a constructor. After a
        // failed start the test body still runs, and run_until_tasks then ends at its deadline.
        EXPECT_TRUE(service.start("interfaces/connectors/crm_service.py", {}));
    }
    ~CrmPeer() override {
        // This body runs before the members are destroyed, so the hooks, the open chains and the
        // client's queues are gone by the time the service is stopped and the store goes away.
        call_segment_hooks = {};
        state_push_hooks = {};
        crm_objects.clear();
        close_web_client_queues();
    }

    // An inbound call from the number that the desk answers and that
    // starts ringing.
    int32_t inbound_call(const char* call_id, const char* number) {
        int32_t call = make_call(domain, call_id, "trunk", "7");
        set_cell(cobjs, call, "from",
                 str((std::string("\"Caller\" <sip:") + number + "@carrier.test>").c_str()), false,
                 false);
        set_cell(cobjs, call, "to", str("<sip:301@example.com>"), false, false);
        set_cell(cobjs, call, "ia", str_from_int(desk), false, false);
        // Comes after the cells above, so that whatever this change of segment sets off finds the
        // caller, the called address and the answering account in place.
        set_call_segment(call, str("dr"));
        return call;
    }

    std::string logged(const std::string& filter) const {
        return run_command("jq -r '" + filter + "' '" + service.log() + "' 2>/dev/null");
    }
    bool run_until_tasks(int count) {
        time_ns deadline = time_ns_now() + time_ns_from_seconds(20);
        while (time_ns_now() < deadline) {
            run_web_client_pass(20);
            int tasks = 0;
            std::string all = logged("select(.kind==\"task\") | .kind");
            // The filter prints the word "task" once for each logged task, so counting the word
            // counts the tasks.
            for (size_t at = all.find("task"); at != std::string::npos;
                 at = all.find("task", at + 1))
                tasks++;
            // The log is written by another process, so a task can appear there before its answer
            // has been read here. Waiting for crm_objects to empty as well makes sure the chains
            // have ended, not just reached the service.
            if (tasks >= count && int(frames().size()) >= count && crm_objects.empty()) return true;
        }
        return false;
    }
};

TEST_F(CrmPeer, InboundCallLogsInQueriesRecordsATaskAndPushes) {
    inbound_call("in-1@carrier", "0301234567");
    ASSERT_TRUE(run_until_tasks(1)) << logged(".");
    // The comparison covers the whole output, so a second login would add a line and fail it.
    EXPECT_EQ(logged("select(.kind==\"login\") | .username + \"|\" + .password + \"|\" + .action"),
              "desk<&user|pw<&\"]]>|anything");
    // Ten digits are regrouped 3-3-4: 0301234567 becomes (030) 123-4567, and the same form is
    // looked for in all four phone columns.
    EXPECT_EQ(logged("select(.kind==\"query\") | .path + \"|\" + .q + \"|\" + .auth"),
              "/services/data/v34.0/query|SELECT Name, Phone, Id, AccountId FROM Contact WHERE "
              "Phone = '(030) 123-4567' OR MobilePhone = '(030) 123-4567' OR HomePhone = "
              "'(030) 123-4567' OR OtherPhone = '(030) 123-4567'|Bearer SESSION-1");
    EXPECT_EQ(logged("select(.kind==\"task\") | .task.WhoId + \"|\" + .task.WhatId + \"|\" + "
                     ".task.Subject + \"|\" + .task.CallType"),
              "003-(030) 123-4567|001-(030) 123-4567|Inbound Call|Inbound");
    ASSERT_EQ(frames().size(), 1u);
    // Written to a file so that jq can read the frame without its quotes passing through the
    // shell. The "data" member is itself JSON held in a string, hence the fromjson.
    std::string frame = temp_file(frames()[0]);
    EXPECT_EQ(run_command("jq -r '.action + \"|\" + .direction + \"|\" + .serverurl + \"|\" + "
                          "(.data | fromjson | .records[0].Id)' '" +
                          frame + "'"),
              "crmcontact|Inbound|https://" + service.address() + "|003-(030) 123-4567");
    unlink(frame.c_str());
}

// Two calls in quick succession: each chain looks up its own number and
// records its task on its own contact.
TEST_F(CrmPeer, TwoQuickCallsEachLookUpTheirOwnNumber) {
    // Both calls are placed before run_until_tasks makes its first client pass, so two chains are
    // open at once and could mix up their numbers.
    inbound_call("in-1@carrier", "+4930111");
    inbound_call("in-2@carrier", "+4930222");
    ASSERT_TRUE(run_until_tasks(2)) << logged(".");
    // Splitting the statement at its single quotes leaves the first number as piece 1: "... Phone
    // = '+4930111' OR ..." gives +4930111.
    std::string queries = logged("select(.kind==\"query\") | .q | split(\"\\u0027\")[1]");
    std::string tasks = logged("select(.kind==\"task\") | .task.WhoId");
    for (const char* number : {"+4930111", "+4930222"}) {
        EXPECT_NE(queries.find(number), std::string::npos) << queries;
        EXPECT_NE(tasks.find(std::string("003-") + number), std::string::npos) << tasks;
    }
    // One line break between two lines means exactly two queries, so neither chain repeated its
    // lookup.
    EXPECT_EQ(std::count(queries.begin(), queries.end(), '\n'), 1) << queries;
    EXPECT_EQ(std::count(tasks.begin(), tasks.end(), '\n'), 1) << tasks;
    EXPECT_TRUE(crm_objects.empty());
}

}  // namespace interfaces_connectors_crm_connector_peer
}  // namespace
