// Leg record delivery: the address list and its schemes, the SOAP and JSON
// documents (checked by xmllint and jq), the mailed text, and which legs
// each file scheme takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "calls/records/leg_delivery.h"
#include "calls/records/leg_records.h"
#include "calls/records/record_mail.h"
#include "calls/records/record_writer.h"
#include "net/web_client.h"
#include "support/hex.h"
#include "support/shell.h"
#include "tests/calls/call_fixture.h"
#include "tests/calls/records/record_threads.h"

namespace {
namespace calls_records_leg_delivery {

struct mailed {
    std::string recipients, subject;
    std::vector<record_mail_part> parts;
};
std::vector<mailed>& mails() {
    static std::vector<mailed> m;
    return m;
}
void capture_mail(int, const str& recipients, const str& subject,
                  const std::vector<record_mail_part>& parts) {
    mails().push_back({text_of(recipients), text_of(subject), parts});
}

struct LegDelivery : testing::Test {
    record_writer_running writer;
    call_store store;
    int domain = make_domain("example.com");
    int account = make_account(domain, "201", "extensions");
    leg_record r;
    LegDelivery() {
        web_queues.clear();
        mails().clear();
        record_mail_hooks.send_record_mail = capture_mail;
        r.domain = domain;
        r.call = 5;
        r.primary_id = str("p1@host");
        r.leg_call_id = str("leg1@host");
        r.from = str("\"Al & Co\" <sip:201@example.com>");
        r.to = str("<sip:+4930123@example.com>");
        r.type = str("extcall");
        r.start = str("1741000000.250");
        r.end = str("1741000123.500");
        r.remote = str("+4930123");
        r.local = str("201");
        r.trunk = str("3");
        r.extension = account;
        r.serving_account = str_from_int(account);
        r.mos = 25;
    }
    ~LegDelivery() override {
        web_queues.clear();
        record_mail_hooks = {};
    }
    // The requests queued for the web client, as body and header lines.
    std::vector<std::pair<std::string, std::string>> posted() {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& [key, q] : web_queues)
            for (const web_request& w : q.requests)
                out.emplace_back(text_of(w.body), text_of(w.headers));
        return out;
    }
};

TEST(LegDeliveryTexts, AddressesSplitIntoSchemeAndRest) {
    struct {
        const char* word;
        const char* scheme;
        const char* rest;
    } cases[] = {
        {"https://host/path", "https", "host/path"},
        {"JSON:host:8080/x", "json", "host:8080/x"},
        {"file:///abs/name.csv", "file", "abs/name.csv"},
        {"mailto:a@b;c@d", "mailto", "a@b;c@d"},
        {"cdr::://h:9", "cdr", "h:9"},
        {"plain", "plain", ""},
    };
    for (auto& c : cases) {
        cdr_address a = split_cdr_address(str(c.word));
        EXPECT_EQ(text_of(a.scheme), c.scheme) << c.word;
        EXPECT_EQ(text_of(a.rest), c.rest) << c.word;
    }
    EXPECT_EQ(text_of(hours_minutes_seconds(3725)), "1:02:05");
    EXPECT_EQ(text_of(installation_id()).size(), 32u);
}

// Domain addresses go first; an unanswered leg's SOAP document has none of
// the conditional elements, its JSON object all 31 members.
TEST_F(LegDelivery, PostsInOrderWithTheirDocuments) {
    set_cell(domains, domain, "cdr_adr", str("  json://127.0.0.1:9/j  "), true, false);
    set_setting("soap_cdr_adr", "soap://127.0.0.1:9/s other:x");
    deliver_leg_cdr(r);
    auto p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].second, "Content-Type: application/json\r\n");
    EXPECT_EQ(p[1].second, "SOAPAction: Trunk-CDR\r\nContent-Type: text/xml\r\n");

    std::ofstream("leg.json") << p[0].first;
    EXPECT_EQ(run_command("jq -r 'keys|length' leg.json"), "31");
    EXPECT_EQ(run_command("jq -r '[.action,.From,.TimeConnected,.DurationHHMMSS,.Duration,"
                          ".RingDuration,.Extension,.AccountNumber]|join(\"|\")' leg.json"),
              "call-data-record|\"Al & Co\" <sip:201@example.com>||0:00:00|0|0|201|201");
    EXPECT_EQ(p[0].first.rfind("{\"action\":\"call-data-record\",\r\n\"System\":", 0), 0u);

    std::ofstream("leg.xml") << p[1].first;
    EXPECT_EQ(run_command("xmllint --noout leg.xml 2>&1 && echo ok"), "ok");
    for (const char* absent :
         {"TimeConnected", "Duration", "Cost", "RingDuration", "IPAdr", "IdleDuration", "Quality"})
        EXPECT_EQ(p[1].first.find(std::string("<") + absent + ">"), std::string::npos) << absent;
    EXPECT_NE(p[1].first.find("<From>&quot;Al &amp; Co&quot; &lt;sip:201@example.com&gt;</From>"),
              std::string::npos);
    EXPECT_NE(p[1].first.find("<AccountNumber>201@example.com</AccountNumber>"), std::string::npos);

    // A connected leg has its times and durations.
    r.connect = str("1741000003.0");
    r.talk_seconds = 120;
    r.ring_ms = str("2499");
    web_queues.clear();
    deliver_leg_cdr(r);
    p = posted();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_NE(p[1].first.find("<RingDuration>2</RingDuration>"), std::string::npos);
    EXPECT_NE(p[1].first.find("<DurationHHMMSS>0:02:00</DurationHHMMSS><Duration>120</Duration>"),
              std::string::npos);
    std::ofstream("leg.json") << p[0].first;
    EXPECT_EQ(run_command("jq -r '.TimeConnected+\"|\"+.Duration' leg.json"),
              "2025-03-03 11:06:43|120");
}

TEST_F(LegDelivery, MailedRecordWithAlert) {
    set_setting("soap_cdr_adr", "mailto:ops@example.com;acct@example.com");
    r.cost = str("0.04");
    deliver_leg_cdr(r);
    ASSERT_EQ(mails().size(), 1u);
    const mailed& m = mails()[0];
    EXPECT_EQ(m.recipients, "ops@example.com;acct@example.com");
    EXPECT_EQ(m.subject, "Trunk CDR for call with +4930123");
    ASSERT_EQ(m.parts.size(), 2u);
    std::string t = text_of(m.parts[0].text);
    EXPECT_EQ(t.rfind("Alert: true\r\nFrom: ", 0), 0u) << t;
    EXPECT_EQ(t.find("Connect:"), std::string::npos);
    EXPECT_NE(t.find("End: 20250303110843\r\nAccountNumber: " + std::to_string(account) +
                     "\r\nCost: 0.04\r\n"),
              std::string::npos)
        << t;
    r.mos = 127;
    EXPECT_EQ(text_of(format_leg_mail_text(r)).find("Alert"), std::string::npos);
}

// Which legs the file schemes take, and a domain's line address refused.
TEST_F(LegDelivery, SchemesChooseTheirLegs) {
    set_log_level(LOG_APP, str("9"));
    set_cell(domains, domain, "cdr_adr", str("cdr:127.0.0.1:9  \t"), true, false);
    set_setting("soap_cdr_adr",
                "FILE:all.csv  filet:trunk.csv fileto:out.csv fileti:in.csv bogus:x.csv");
    r.inbound = true;
    deliver_leg_cdr(r);
    r.trunk = str();
    deliver_leg_cdr(r);
    wait_for_record_writer();
    auto lines = [](const char* name) {
        return run_command(std::string("test -f ") + name + " && grep -c example.com " + name +
                           " || echo 0");
    };
    EXPECT_EQ(lines("all.csv"), "2");
    EXPECT_EQ(lines("trunk.csv"), "1");
    EXPECT_EQ(lines("in.csv"), "1");
    EXPECT_EQ(lines("out.csv"), "0");
    EXPECT_EQ(lines("x.csv"), "0");
    EXPECT_TRUE(log_has("Line address cdr:127.0.0.1:9 refused"));
}

}  // namespace calls_records_leg_delivery
}  // namespace
