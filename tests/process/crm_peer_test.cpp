// CRM look-ups through the running daemon: a carrier's sipp calls come in
// over a trunk and ring extension 201, whose CRM settings name the python3
// HTTPS stand-in service (tests/interfaces/connectors/crm_service.py). Its
// certificate comes from a test authority that the administrator adds as a
// trusted "server" certificate over REST, as operators add theirs. The
// service sees the login as ElementTree parses it, the contact query as
// parse_qs reads it and the task; 201's browser session, a python3-websockets
// client (web_peer/crm_watch.py), receives the "crmcontact" push.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/free_ports.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/process/daemon_fixture.h"
#include "tests/provisioning/redirect_service.h"

namespace {
namespace process_crm_peer {

using namespace daemon_fixture;

const char* const admin_digest = "70e76a15da00e6301ade718cc9416f79";  // "adminpw"

// The stand-in service with a certificate of the test authority, the daemon
// with extension 201 (CRM user and password holding markup characters) and
// the gateway trunk of the carrier, whose address (127.0.0.1) the daemon
// trusts for incoming calls once it has looked it up; the carriers' calls
// come from ports of their own.
struct crm_daemon {
    work_dir keys;
    int service_port = free_port();
    int carrier = free_loopback_port();
    std::unique_ptr<background_command> service;
    std::unique_ptr<sip_daemon> d;
    std::string why;

    // trust: whether the administrator adds the test authority.
    explicit crm_daemon(bool trust = true) {
        if (!make_redirect_certificates(keys.path, "Korvane CRM Test CA")) {
            why = "openssl made no certificates";
            return;
        }
        service = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/interfaces/connectors/crm_service.py " + std::to_string(service_port) + " " +
            keys.path + "/cert.pem " + keys.path + "/key.pem " + requests_log() + " > " +
            keys.path + "/service.txt 2>&1");
        if (!eventually([&] { return read_all(keys.path + "/service.txt").find("ready") == 0; })) {
            why = "the service did not start: " + read_all(keys.path + "/service.txt");
            return;
        }
        d = std::make_unique<sip_daemon>(
            "<log_event_webclient>9</log_event_webclient><log_event_tls>9</log_event_tls>"
            "<pw_pass>" +
                std::string(admin_digest) + "</pw_pass>",
            std::vector<extension_columns>{
                {"<password>pw-201</password><web_pass>userpw-201</web_pass>"
                 "<crm_username>desk&lt;&amp;user</crm_username>"
                 "<crm_password>pw&lt;&amp;\"]]&gt;</crm_password>"
                 "<crm_address>https://127.0.0.1:" +
                 std::to_string(service_port) + "</crm_address>"}},
            "",
            std::vector<std::pair<std::string, std::string>>{
                {"trunks/1.xml",
                 "<row><name>carrier</name><domain>1</domain><type>gateway</type>"
                 "<reg_registrar>127.0.0.1:" +
                     std::to_string(carrier) + "</reg_registrar></row>"}});
        if (!d->ready) {
            why = "the daemon did not start: " + d->log();
            return;
        }
        if (!trust) return;
        // The administrator trusts the test authority.
        std::string added = run_command(
            "jq -n --rawfile p " + keys.path +
            "/ca.pem '{type: \"server\", public: $p}' | curl -s --max-time 20 -u admin:adminpw "
            "-X POST --data-binary @- http://127.0.0.1:" +
            std::to_string(d->http) + "/rest/system/certs");
        if (added != "{}") why = "the authority was not added: " + added;
    }
    bool ready() const { return why.empty(); }

    std::string requests_log() const { return keys.path + "/requests.log"; }
    // The service's requests through a jq filter, one result a line: as
    // they come, or as they were when frozen.
    std::string logged(const std::string& filter) const {
        return run_command("jq -r '" + filter + "' '" +
                           (frozen ? keys.path + "/frozen.log" : requests_log()) + "' 2>/dev/null");
    }
    // A copy of the requests so far: later ones (the look-up of a call's
    // end still running) leave what is compared alone.
    void freeze() {
        run_command("cp '" + requests_log() + "' '" + keys.path + "/frozen.log'");
        frozen = true;
    }
    bool frozen = false;
    std::vector<std::string> call_traces;
    // What the carriers and the phone saw.
    std::string traces(const std::string& phone) const {
        std::string all;
        for (const std::string& t : call_traces)
            all += read_all(t) + read_all(t + ".errors");
        return all + read_all(phone) + read_all(phone + ".errors");
    }
    int logged_count(const std::string& kind) const {
        return occurrences(logged("select(.kind==\"" + kind + "\") | .kind"), kind);
    }

    // 201's phone, registered from its port, rings for each of the calls
    // it is offered until they are cancelled.
    std::unique_ptr<background_command> ringing_phone(int calls, std::string& trace) {
        int port = free_loopback_port();
        std::string registered;
        d->run_sipp("register_answered.xml", port,
                    "-key user 201 -au 201 -ap pw-201 -key domain example.com -key expires 600 "
                    "-key contact '<sip:201@127.0.0.1:" +
                        std::to_string(port) + ">'",
                    d->trace_path("register", port), registered);
        if (registered.find("SIP/2.0 200") == std::string::npos) {
            why = "201 did not register: " + registered;
            return nullptr;
        }
        trace = d->trace_path("phone", port);
        // The phone takes as many calls as it is offered.
        std::string command = d->sipp("uas_ring.xml", port, "", trace);
        command.replace(command.find(" -m 1 "), 6, " -m " + std::to_string(calls) + " ");
        auto phone = std::make_unique<background_command>(command);
        eventually([&] { return !free_ports_detail::bindable(AF_INET, SOCK_DGRAM, port); });
        return phone;
    }
    // A carrier's call from the number to 201, from a port of its own,
    // cancelled after two seconds of ringing.
    std::unique_ptr<background_command> call_from(const std::string& number) {
        int port = free_loopback_port();
        call_traces.push_back(d->trace_path("carrier-" + number, port));
        return std::make_unique<background_command>(
            d->sipp("trunk_inbound_ring.xml", port,
                    "-s 201 -key caller '" + number + "' -mp " + std::to_string(free_media_ports()),
                    d->trace_path("carrier-" + number, port)));
    }
    // 201's browser session watching for the given number of "crmcontact"
    // pushes, its websocket open; `why` tells when it did not open.
    std::unique_ptr<background_command> browser(int pushes, std::string& output) {
        output = keys.path + "/browser.txt";
        auto watcher = std::make_unique<background_command>(
            "exec /usr/bin/python3 " + std::string(source_dir()) +
            "/tests/process/web_peer/crm_watch.py " + std::to_string(d->http) +
            " 201@example.com userpw-201 " + std::to_string(pushes) + " > " + output + " 2>&1");
        if (!eventually([&] { return read_all(output).find("ready\n") == 0; }))
            why = "the browser did not connect: " + read_all(output);
        return watcher;
    }
    std::string pushes_of(const std::string& output, const std::string& filter) const {
        return run_command("tail -n +2 '" + output + "' | jq -r '" + filter + "' 2>&1");
    }
};

TEST(crm_peer, inbound_call_logs_in_queries_records_a_task_and_pushes) {
    crm_daemon c;
    ASSERT_TRUE(c.ready()) << c.why;
    std::string browser_output, phone_trace;
    auto browser = c.browser(1, browser_output);
    ASSERT_TRUE(c.ready()) << c.why << c.d->log();
    auto phone = c.ringing_phone(1, phone_trace);
    ASSERT_TRUE(phone) << c.why << c.d->log();
    auto call = c.call_from("0301234567");
    ASSERT_TRUE(call->ended()) << c.traces(phone_trace) << c.d->log();
    EXPECT_EQ(call->code, 0) << c.traces(phone_trace) << c.d->log();
    ASSERT_TRUE(browser->ended()) << read_all(browser_output) << c.d->log();
    // Each chain is login, query, task: the service has seen them all once
    // every query has its task.
    ASSERT_TRUE(eventually([&] {
        c.freeze();
        int queries = c.logged_count("query");
        return queries >= 1 && c.logged_count("task") == queries;
    })) << c.logged(".")
        << c.d->log();

    // Every login as the service's XML parser reads it: the markup
    // characters arrive as they were typed.
    std::string logins =
        c.logged("select(.kind==\"login\") | .username + \"|\" + .password + \"|\" + .action");
    ASSERT_FALSE(logins.empty()) << c.d->log();
    std::istringstream login_lines(logins);
    for (std::string line; std::getline(login_lines, line);)
        EXPECT_EQ(line, "desk<&user|pw<&\"]]>|anything") << logins;
    // The query as parse_qs reads it, with the session of the login.
    std::string queries = c.logged("select(.kind==\"query\") | .path + \"|\" + .q + \"|\" + .auth");
    std::string expected_query =
        "/services/data/v34.0/query|SELECT Name, Phone, Id, AccountId FROM Contact WHERE "
        "Phone = '(030) 123-4567' OR MobilePhone = '(030) 123-4567' OR HomePhone = "
        "'(030) 123-4567' OR OtherPhone = '(030) 123-4567'|Bearer SESSION-1";
    ASSERT_FALSE(queries.empty()) << c.d->log();
    std::istringstream query_lines(queries);
    for (std::string line; std::getline(query_lines, line);)
        EXPECT_EQ(line, expected_query) << queries;
    std::string tasks;
    for (int i = 0; i < c.logged_count("task"); i++)
        tasks += "003-(030) 123-4567|001-(030) 123-4567|Inbound Call|Inbound|Bearer SESSION-1\n";
    EXPECT_EQ(c.logged("select(.kind==\"task\") | .task.WhoId + \"|\" + .task.WhatId + \"|\" + "
                       ".task.Subject + \"|\" + .task.CallType + \"|\" + .auth") +
                  "\n",
              tasks)
        << c.logged(".");
    // The push to 201's browser: the contact the service found.
    EXPECT_EQ(c.pushes_of(browser_output,
                          ".action + \"|\" + .direction + \"|\" + .serverurl + "
                          "\"|\" + (.data | fromjson | .records[0].Id)"),
              "crmcontact|Inbound|https://127.0.0.1:" + std::to_string(c.service_port) +
                  "|003-(030) 123-4567")
        << read_all(browser_output);
    // No secret of the login reaches the log.
    EXPECT_FALSE(c.d->log_has("SESSION-1")) << c.d->log();
    for (const char* secret : {"pw<&", "pw&lt;"})
        EXPECT_FALSE(c.d->log_has(secret)) << secret << c.d->log();
    ASSERT_TRUE(phone->ended()) << read_all(phone_trace);
}

// Two calls in quick succession, both ringing 201 at once: each look-up
// queries its own caller's number and records its task on that caller's
// contact, and the browser gets a push for each.
TEST(crm_peer, two_quick_calls_each_look_up_their_own_number) {
    crm_daemon c;
    ASSERT_TRUE(c.ready()) << c.why;
    std::string browser_output, phone_trace;
    auto browser = c.browser(2, browser_output);
    ASSERT_TRUE(c.ready()) << c.why << c.d->log();
    auto phone = c.ringing_phone(2, phone_trace);
    ASSERT_TRUE(phone) << c.why << c.d->log();
    auto first = c.call_from("+4930111");
    auto second = c.call_from("+4930222");
    ASSERT_TRUE(first->ended()) << c.traces(phone_trace) << c.d->log();
    ASSERT_TRUE(second->ended()) << c.traces(phone_trace) << c.d->log();
    EXPECT_EQ(first->code, 0) << c.traces(phone_trace) << c.d->log();
    EXPECT_EQ(second->code, 0) << c.traces(phone_trace) << c.d->log();
    ASSERT_TRUE(browser->ended()) << read_all(browser_output) << c.d->log();

    // Each chain is login, query, task: once every query has its task, the
    // numbers queried and the contacts tasked are counted per number.
    ASSERT_TRUE(eventually([&] {
        c.freeze();
        int queries = c.logged_count("query");
        return queries >= 2 && c.logged_count("task") == queries;
    })) << c.logged(".")
        << c.d->log();
    std::string queried = c.logged("select(.kind==\"query\") | .q | split(\"\\u0027\")[1]") + "\n";
    std::string tasked = c.logged("select(.kind==\"task\") | .task.WhoId") + "\n";
    for (const char* number : {"+4930111", "+4930222"}) {
        int asked = occurrences(queried, std::string(number) + "\n");
        EXPECT_GE(asked, 1) << number << "\n" << queried;
        EXPECT_EQ(occurrences(tasked, std::string("003-") + number + "\n"), asked)
            << number << "\n"
            << queried << tasked;
    }
    std::string pushed = c.pushes_of(browser_output, ".data | fromjson | .records[0].Id");
    std::set<std::string> contacts;
    std::istringstream lines(pushed);
    for (std::string line; std::getline(lines, line);)
        contacts.insert(line);
    EXPECT_EQ(contacts, (std::set<std::string>{"003-+4930111", "003-+4930222"})) << pushed;
    ASSERT_TRUE(phone->ended()) << read_all(phone_trace);
}

// Until the administrator trusts its authority, the service's certificate
// is refused and the login, with its password, is never sent.
TEST(crm_peer, an_untrusted_service_gets_no_request) {
    crm_daemon c(false);
    ASSERT_TRUE(c.ready()) << c.why;
    std::string phone_trace;
    auto phone = c.ringing_phone(1, phone_trace);
    ASSERT_TRUE(phone) << c.why << c.d->log();
    auto call = c.call_from("0301234567");
    ASSERT_TRUE(call->ended()) << c.traces(phone_trace) << c.d->log();
    EXPECT_EQ(call->code, 0) << c.traces(phone_trace) << c.d->log();
    EXPECT_TRUE(eventually([&] {
        return c.d->log_has("Certificate for 127.0.0.1 could not be verified");
    })) << c.d->log();
    EXPECT_EQ(read_all(c.requests_log()), "");
    ASSERT_TRUE(phone->ended()) << read_all(phone_trace);
}

}  // namespace process_crm_peer
}  // namespace
