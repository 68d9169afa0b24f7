// The CRM connector from the call segments of inbound calls answered by an
// extension with CRM settings to a python3 HTTPS stand-in service
// (crm_service.py) whose certificate the client trusts: the login as the
// service parses it, the query as parse_qs reads it, the task, and the
// "crmcontact" push to the extension's browsers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/time_text.h"
#include "calls/call_segments.h"
#include "calls/state_pushes.h"
#include "crypto/tls_client_stream.h"
#include "crypto/tls_credentials.h"
#include "interfaces/connectors/crm_connector.h"
#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {

const web_tls_engine tls_engine = {tls_client_open, tls_client_send, tls_client_receive,
                                   tls_client_peer_name, tls_client_close};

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
int browser_account = 0;

struct CrmPeer : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    int desk = make_account(domain, "301", "extensions");
    int port = free_loopback_port();
    std::string dir;
    pid_t service = -1;

    CrmPeer() {
        char name[] = "/tmp/crm-peer-XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        run_command("cd '" + dir +
                    "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                    ">/dev/null 2>&1 && openssl x509 -in cert.pem -outform der -out cert.der");
        std::ifstream in(dir + "/cert.der", std::ios::binary);
        std::stringstream der;
        der << in.rdbuf();
        std::string bytes = der.str();
        tls_add_trusted_root(str(bytes.data(), int(bytes.size())));
        web_tls = &tls_engine;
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
        int row = str_to_int(get(users, desk, "id"));
        set_cell(extensions, row, "crm_username", str("desk<&user"), false, false);
        set_cell(extensions, row, "crm_password", str("pw<&\"]]>"), false, false);
        set_cell(extensions, row, "crm_address",
                 str(("https://127.0.0.1:" + std::to_string(port)).c_str()), false, false);

        int ready[2];
        if (pipe(ready) != 0) return;
        service = fork();
        if (service == 0) {
            dup2(ready[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string script =
                std::string(source_dir()) + "/tests/interfaces/connectors/crm_service.py";
            execl("/usr/bin/python3", "python3", script.c_str(), std::to_string(port).c_str(),
                  (dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str(),
                  (dir + "/requests.log").c_str(), (char*)nullptr);
            _exit(127);
        }
        close(ready[1]);
        char line[8] = {};
        ssize_t got = read(ready[0], line, sizeof line - 1);  // "ready" once it listens
        close(ready[0]);
        EXPECT_GT(got, 0);
    }
    ~CrmPeer() override {
        call_segment_hooks = {};
        state_push_hooks = {};
        crm_objects.clear();
        close_web_client_queues();
        tls_clear_trusted_roots();
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        run_command("rm -rf '" + dir + "'");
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
        set_call_segment(call, str("dr"));
        return call;
    }

    std::string logged(const std::string& filter) const {
        return run_command("jq -r '" + filter + "' '" + dir + "/requests.log' 2>/dev/null");
    }
    bool run_until_tasks(int count) {
        time_ns deadline = time_ns_now() + time_ns_from_seconds(20);
        while (time_ns_now() < deadline) {
            run_web_client_pass(20);
            int tasks = 0;
            std::string all = logged("select(.kind==\"task\") | .kind");
            for (size_t at = all.find("task"); at != std::string::npos; at = all.find("task", at + 1))
                tasks++;
            if (tasks >= count && int(frames().size()) >= count && crm_objects.empty()) return true;
        }
        return false;
    }
};

TEST_F(CrmPeer, InboundCallLogsInQueriesRecordsATaskAndPushes) {
    inbound_call("in-1@carrier", "0301234567");
    ASSERT_TRUE(run_until_tasks(1)) << logged(".");
    EXPECT_EQ(logged("select(.kind==\"login\") | .username + \"|\" + .password + \"|\" + .action"),
              "desk<&user|pw<&\"]]>|anything");
    EXPECT_EQ(logged("select(.kind==\"query\") | .path + \"|\" + .q + \"|\" + .auth"),
              "/services/data/v34.0/query|SELECT Name, Phone, Id, AccountId FROM Contact WHERE "
              "Phone = '(030) 123-4567' OR MobilePhone = '(030) 123-4567' OR HomePhone = "
              "'(030) 123-4567' OR OtherPhone = '(030) 123-4567'|Bearer SESSION-1");
    EXPECT_EQ(logged("select(.kind==\"task\") | .task.WhoId + \"|\" + .task.WhatId + \"|\" + "
                     ".task.Subject + \"|\" + .task.CallType"),
              "003-(030) 123-4567|001-(030) 123-4567|Inbound Call|Inbound");
    ASSERT_EQ(frames().size(), 1u);
    std::string frame = temp_file(frames()[0]);
    EXPECT_EQ(run_command("jq -r '.action + \"|\" + .direction + \"|\" + .serverurl + \"|\" + "
                          "(.data | fromjson | .records[0].Id)' '" + frame + "'"),
              "crmcontact|Inbound|https://127.0.0.1:" + std::to_string(port) +
                  "|003-(030) 123-4567");
    unlink(frame.c_str());
}

// Two calls in quick succession: each chain looks up its own number and
// records its task on its own contact.
TEST_F(CrmPeer, TwoQuickCallsEachLookUpTheirOwnNumber) {
    inbound_call("in-1@carrier", "+4930111");
    inbound_call("in-2@carrier", "+4930222");
    ASSERT_TRUE(run_until_tasks(2)) << logged(".");
    std::string queries = logged("select(.kind==\"query\") | .q | split(\"\\u0027\")[1]");
    std::string tasks = logged("select(.kind==\"task\") | .task.WhoId");
    for (const char* number : {"+4930111", "+4930222"}) {
        EXPECT_NE(queries.find(number), std::string::npos) << queries;
        EXPECT_NE(tasks.find(std::string("003-") + number), std::string::npos) << tasks;
    }
    EXPECT_EQ(std::count(queries.begin(), queries.end(), '\n'), 1) << queries;
    EXPECT_EQ(std::count(tasks.begin(), tasks.end(), '\n'), 1) << tasks;
    EXPECT_TRUE(crm_objects.empty());
}

}  // namespace
