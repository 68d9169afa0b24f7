// The CRM connector without a network: the requests of a chain, the
// answers that move it on or end it, its own record per trigger, and the
// push to the account's browsers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "base/log_memory.h"
#include "calls/state_pushes.h"
#include "interfaces/connectors/crm_connector.h"
#include "support/log_capture.h"
#include "tests/accounts/account_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_connectors_crm_connector {

// Copies by length rather than up to a zero byte, so the comparisons see the whole text.
std::string t(const str& s) {
    return std::string(str_data(s), size_t(str_length(s)));
}

std::vector<std::pair<int, std::string>>& pushed() {
    static std::vector<std::pair<int, std::string>> frames;
    return frames;
}

// The third browser shares the domain but has another account, so a push chosen by domain alone
// would reach it and be noticed.
std::vector<websocket_client> two_browsers_and_another() {
    std::vector<websocket_client> out(3);
    out[0].connection = 11, out[0].domain = 3, out[0].account = 7;
    out[1].connection = 12, out[1].domain = 3, out[1].account = 7;
    out[2].connection = 13, out[2].domain = 3, out[2].account = 8;
    return out;
}

// The two URLs name different hosts, and metadataServerUrl comes first, so a reader that took the
// first URL would be found out. The serverUrl carries a port and a path: later requests must keep
// eu1.crm.invalid:8443 and replace the path.
const char* login_answer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><loginResponse>"
    "<result><metadataServerUrl>https://meta.crm.invalid/x</metadataServerUrl>"
    "<sessionId>SID!secret</sessionId><serverUrl>https://eu1.crm.invalid:8443/services/Soap/u/34.0"
    "</serverUrl></result></loginResponse></soapenv:Body></soapenv:Envelope>";

struct CrmConnector : testing::Test {
    account_store store;
    // Initialised before the constructor body replaces the poster, so it holds the real one for
    // the destructor to put back.
    dns_request_poster saved_dns = post_dns_request;

    CrmConnector() {
        // Posting a lookup does nothing, so no host name gets an address and the requests stay in
        // the queues, where take_requests reads them. The tests play the service by calling the
        // answer handlers themselves.
        post_dns_request = [](const str&, const str&, const str&) {};
        state_push_hooks.websocket_clients = two_browsers_and_another;
        state_push_hooks.websocket_send_text = [](int connection, const str& text) {
            pushed().push_back({connection, t(text)});
        };
        pushed().clear();
        logging_active = true;
        // The highest level used here, so that the search for secrets in the log also covers
        // detailed lines. The destructor sets it back to 0.
        set_log_level(LOG_WEBCLIENT, str("9"));
        set_log_max_entries(1000);
        restart_log_capture();
    }
    ~CrmConnector() override {
        // The records and queues are static state that would otherwise leak into the next test,
        // where keys()[0] could then name a record left over from this one.
        crm_objects.clear();
        close_web_client_queues();
        post_dns_request = saved_dns;
        state_push_hooks = {};
        set_log_level(LOG_WEBCLIENT, str("0"));
        logging_active = false;
    }

    // Starts a chain for account 7 of domain 3. The user name and password contain markup
    // characters so that their escaping shows in the login body, and final marks the report made
    // at the end of a call.
    static void report(const char* party, const char* address = "https://login.crm.invalid",
                       bool final = false) {
        crm_call_report(str("3:7"), str("3"), str("7"), str("ann<&"), str("pw<&\"x"), str(address),
                        str(party), str(), str("Inbound"), str("0"), str(), final);
    }
    // Method, path and body of every queued request; the queues emptied.
    static std::vector<std::string> take_requests() {
        std::vector<std::string> out;
        for (auto& [key, q] : web_queues) {
            for (const web_request& r : q.requests)
                out.push_back(t(r.method) + " " + t(r.address) + t(r.path) + "\n" + t(r.headers) +
                              t(r.body));
            // Emptying the queue makes the next call return just the requests added since, which
            // is how the tests tell one step of a chain from the next.
            q.requests.clear();
        }
        return out;
    }
    static std::vector<std::string> keys() {
        std::vector<std::string> out;
        for (auto& [key, o] : crm_objects)
            out.push_back(t(key));
        return out;
    }
};

TEST_F(CrmConnector, ChainLogsInQueriesAndRecordsATask) {
    report("0301234567");
    std::vector<std::string> sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    // The address given to report has no port, so the request goes to 443, the default for https.
    EXPECT_EQ(sent[0].substr(0, sent[0].find('\n')),
              "POST login.crm.invalid:443/services/Soap/u/34.0");
    EXPECT_NE(sent[0].find("SOAPAction: anything\r\nContent-Type: text/xml\r\n"),
              std::string::npos);
    EXPECT_NE(sent[0].find("<username>ann&lt;&amp;</username><password>pw&lt;&amp;&quot;x"
                           "</password>"),
              std::string::npos);
    // The key of the record is what ties an answer to its chain, so the test reads it here and
    // hands it to each handler in turn.
    ASSERT_EQ(keys().size(), 1u);
    str key(keys()[0].c_str());

    on_crm_login(key, str(), str(), 200, str(login_answer), http_header_list());
    sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    // Ten digits in the bracketed form, the whole statement URL-encoded.
    EXPECT_EQ(
        sent[0].substr(0, sent[0].find('\n')),
        "GET eu1.crm.invalid:8443/services/data/v34.0/query?q=SELECT+Name%2c+Phone%2c+Id%2c+"
        "AccountId+FROM+Contact+WHERE+Phone+%3d+%27%28030%29+123-4567%27+OR+MobilePhone+%3d+"
        "%27%28030%29+123-4567%27+OR+HomePhone+%3d+%27%28030%29+123-4567%27+OR+OtherPhone+%3d+"
        "%27%28030%29+123-4567%27");
    // The session identifier from the login answer becomes the bearer token of the requests that
    // follow.
    EXPECT_NE(sent[0].find("Authorization: Bearer SID!secret\r\nContent-Type: application/json"),
              std::string::npos);

    const char* answer =
        "{\"totalSize\":2,\"records\":[{\"Name\":\"Bob\",\"Id\":\"003A\","
        "\"AccountId\":\"001A\"},{\"Name\":\"Eve\",\"Id\":\"003B\"}]}";
    on_crm_contact(key, str(), str(), 200, str(answer), http_header_list());
    sent = take_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(0, sent[0].find('\n')),
              "POST eu1.crm.invalid:8443/services/data/v34.0/sobjects/Task");
    // Of the two contacts found, the first supplies both identifiers: 003A and 001A from Bob. Eve,
    // who has no AccountId, plays no part in the task.
    EXPECT_NE(
        sent[0].find("{\"WhoId\":\"003A\", \"WhatId\":\"001A\", \"Subject\":\"Inbound Call\", "
                     "\"CallType\":\"Inbound\", \"Description\":\"Inbound\"}"),
        std::string::npos);
    // Both browsers of the account, none of the other account.
    ASSERT_EQ(pushed().size(), 2u);
    EXPECT_EQ(pushed()[0].first, 11);
    EXPECT_EQ(pushed()[1].first, 12);
    // The answer travels as a JSON string inside the frame, so each of its quotes is escaped. Both
    // records are in it, although the task used one.
    EXPECT_EQ(
        pushed()[0].second,
        std::string("{ \"action\": \"crmcontact\", \"direction\":\"Inbound\", \"serverurl\": "
                    "\"https://eu1.crm.invalid:8443\", \"data\": \"") +
            "{\\\"totalSize\\\":2,\\\"records\\\":[{\\\"Name\\\":\\\"Bob\\\",\\\"Id\\\":"
            "\\\"003A\\\",\\\"AccountId\\\":\\\"001A\\\"},{\\\"Name\\\":\\\"Eve\\\",\\\"Id\\\":"
            "\\\"003B\\\"}]}\" }");
    // The service reports a created task with 201 rather than 200. This last answer removes the
    // record, and the key is of no use afterwards.
    on_crm_task(key, str(), str(), 201, str("{\"id\":\"00T\"}"), http_header_list());
    EXPECT_TRUE(crm_objects.empty());
    // A session identifier under a prefix is hidden as well.
    report("1");
    on_crm_login(str(keys()[0].c_str()), str(), str(), 200,
                 str("<e:Envelope><e:Body><r><result><p:sessionId>SID!secret</p:sessionId>"
                     "</result></r></e:Body></e:Envelope>"),
                 http_header_list());
    // Covers the lines of both chains, and looks for the session identifier and for the start of
    // the password as it was configured, before XML escaping.
    for (const std::string& line : captured_log_lines()) {
        EXPECT_EQ(line.find("SID!secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw<&"), std::string::npos) << line;
    }
}

// Each trigger has its own record: two quick calls look up their own
// numbers whatever order the answers come in.
TEST_F(CrmConnector, QuickTriggersKeepTheirOwnNumbers) {
    report("111");
    report("+49 30 22'2\\");
    std::vector<std::string> order = keys();
    ASSERT_EQ(order.size(), 2u);
    // Discards the two logins, so that what is taken below are the queries alone.
    take_requests();
    // The later trigger gets its answer first, so sent[0] is the query of the second number and
    // sent[1] that of the first. A number shared between the chains would show up in the wrong
    // one.
    on_crm_login(str(order[1].c_str()), str(), str(), 200, str(login_answer), http_header_list());
    on_crm_login(str(order[0].c_str()), str(), str(), 200, str(login_answer), http_header_list());
    std::vector<std::string> sent = take_requests();
    ASSERT_EQ(sent.size(), 2u);
    // The international number percent-encoded, its quote and backslash
    // escaped for the query's string literal.
    EXPECT_NE(sent[0].find("Phone+%3d+%27%2b49+30+22%5c%272%5c%5c%27+OR"), std::string::npos)
        << sent[0];
    // Three digits are not regrouped; the bracketed form is for numbers of ten digits.
    EXPECT_NE(sent[1].find("Phone+%3d+%27111%27+OR"), std::string::npos) << sent[1];
}

TEST_F(CrmConnector, FailuresEndTheirChain) {
    // Not https: nothing is sent.
    report("1", "http://login.crm.invalid");
    // An empty address is refused in the same way as one with another scheme, and neither leaves a
    // record behind.
    report("1", "");
    EXPECT_TRUE(take_requests().empty());
    EXPECT_TRUE(crm_objects.empty());
    std::vector<std::string> lines = captured_log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "CRM: The address of account 7 is not https"),
              lines.end());

    struct {
        int code;
        const char* body;
    } logins[] = {
        {500, ""},
        {200, "no xml"},
        {200,
         "<soapenv:Envelope><soapenv:Body><soapenv:Fault>x</soapenv:Fault></soapenv:Body>"
         "</soapenv:Envelope>"},
    };
    // An error code, a body that is no XML and a SOAP fault sent with code 200 must all end the
    // chain. Each round relies on the one before having removed its record, since keys()[0] has to
    // be the new one.
    for (auto& l : logins) {
        report("1");
        str key(keys()[0].c_str());
        on_crm_login(key, str(), str(), l.code, str(l.body), http_header_list());
        // The login was not taken out before the answer was given, so a count of one shows that no
        // query was added to it.
        EXPECT_TRUE(take_requests().size() == 1u) << l.body;  // the login alone
        EXPECT_TRUE(crm_objects.empty()) << l.body;
    }
    // A query that fails ends the chain without a task or a push; one that
    // finds nothing or is no JSON pushes the answer but records no task.
    for (auto [code, body, pushes] :
         {std::tuple{404, "", 0}, std::tuple{200, "{\"records\":[]}", 2},
          std::tuple{200, "<html>", 2}}) {
        // Pushes pile up across the rounds, so the list is emptied to count those of this round.
        pushed().clear();
        report("1");
        str key(keys()[0].c_str());
        on_crm_login(key, str(), str(), 200, str(login_answer), http_header_list());
        // Takes the login and the query away, so that anything found after the contact answer
        // could only be a task.
        take_requests();
        on_crm_contact(key, str(), str(), code, str(body), http_header_list());
        EXPECT_TRUE(take_requests().empty()) << body;
        // Two stands for the two browsers of account 7. Even "<html>" is passed on to them, while
        // a 404 is not.
        EXPECT_EQ(int(pushed().size()), pushes) << body;
        EXPECT_TRUE(crm_objects.empty()) << body;
    }
    // The end of a call logs in and stops; an answer for no record is logged.
    report("1", "https://login.crm.invalid", true);
    str key(keys()[0].c_str());
    on_crm_login(key, str(), str(), 200, str(login_answer), http_header_list());
    EXPECT_EQ(take_requests().size(), 1u);
    EXPECT_TRUE(crm_objects.empty());
    // The test still holds the key, but its record went with the login answer, so the handler
    // finds nothing and logs the line expected below.
    on_crm_task(key, str(), str(), 200, str(), http_header_list());
    EXPECT_EQ(captured_log_lines().back(),
              "CRM: Could not find valid response object for corresponding request.");
}

TEST_F(CrmConnector, ChainsAreBoundedAndGoWithTheAccount) {
    // Three more triggers than allowed: the count stays at the limit and the surplus does not add
    // records. The check does not tell which of the triggers were kept.
    for (int i = 0; i < crm_max_chains_per_account + 3; i++)
        report("1");
    EXPECT_EQ(int(crm_objects.size()), crm_max_chains_per_account);
    // Account 9 is in the same domain and still gets its record, so the limit is counted per
    // account and not per domain.
    crm_call_report(str("3:9"), str("3"), str("9"), str("u"), str("p"),
                    str("https://login.crm.invalid"), str("2"), str(), str("Outbound"), str("0"),
                    str(), false);
    EXPECT_EQ(int(crm_objects.size()), crm_max_chains_per_account + 1);
    crm_drop_account(7);
    // One record is left after account 7 is dropped, and the next line shows that it belongs to
    // account 9.
    EXPECT_EQ(keys(), std::vector<std::string>{keys()[0]});
    EXPECT_EQ(t(crm_objects.begin()->second.account_id), "9");
}

}  // namespace interfaces_connectors_crm_connector
}  // namespace
