// The monthly bill from usage samples across a month end to the mail that
// python3-aiosmtpd receives (read back with Python's email and csv
// modules) and the invoice at the invoicing service's stand-in (Python's
// http.server: the service has no free counterpart); and a test run,
// which mails the administrators alone and changes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/time_text.h"
#include "base/timer.h"
#include "calls/billing/domain_billing.h"
#include "interfaces/billing_report.h"
#include "interfaces/mail_queue.h"
#include "interfaces/smtp_client.h"
#include "store/row_query.h"
#include "support/free_ports.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/shell.h"
#include "tests/accounts/account_fixture.h"
#include "tests/calls/billing/invoicing_stand_in.h"
#include "tests/interfaces/smtp_peer.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace interfaces_billing_report_peer {

// One line per received message, then one per attachment row.
const char* const bill_check = R"PY(
import base64, csv, email, email.policy, io, json, os, sys
out = sys.argv[1]
for name in sorted(f for f in os.listdir(out) if f.endswith(".eml")):
    raw = open(os.path.join(out, name), "rb").read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = list(msg.defects)
    html, rows = "", []
    for part in msg.walk():
        defects += part.defects
        if part.get_content_type() == "text/html":
            html = part.get_content()
        if part.get_filename() == "cdr.csv":
            text = part.get_payload(decode=True).decode()
            rows = [r for r in csv.reader(io.StringIO(text, newline=""), delimiter=";") if r]
    print(json.dumps({"to": msg["To"].addresses[0].addr_spec, "subject": str(msg["Subject"]),
                      "type": msg.get_content_type(),
                      "cte": str(msg.get("Content-Transfer-Encoding")),
                      "defects": len(defects), "html": html, "rows": rows}))
)PY";

// Binary mode hands the bytes over unchanged. A file that cannot be opened yields an empty string
// and no error, so a wrong path shows up only as missing content.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the place of web_file_lookup, so templates come from the html directory of the source
// tree. The modification time is cleared, the two numbers are ignored, and the explicit length
// keeps the content whole whatever bytes it holds.
str shipped_file(const str& name, str& modified, int, int) {
    str_clear(modified);
    std::string t = read_text(std::string(source_dir()) + "/html/" + text_of(name));
    return str(t.data(), int(t.size()));
}

// Finds the text anywhere within a single captured line; a needle that spans two lines is not
// found.
bool log_has(const std::string& needle) {
    for (const std::string& line : captured_log_lines())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

struct received_mail {
    std::string to, subject, type, cte, html;
    int defects = 0;
    std::vector<std::vector<std::string>> rows;
};

// The constructor resets the shared tables and clients, starts the mail server and sets up one
// billable domain with three extensions. A test then records usage and calls, starts the jobs with
// run_billing_jobs and turns the loop with run_until until the mails have been saved, after which
// mails() reads them back. Tables, settings, log levels and the file lookup are global, so what is
// changed here reaches beyond the fixture.
struct BillingReportPeer : testing::Test {
    // Stays the first member: members are initialised in the order of their declaration, and
    // make_domain below needs the store in place.
    account_store store;
    int domain = make_domain("example.com");
    std::string out;
    int smtp_port = free_loopback_port();
    pid_t smtp = -1;
    // Taken before the constructor's body replaces the hook, so the destructor can put the former
    // one back.
    str (*previous_lookup)(const str&, str&, int, int) = web_file_lookup;

    BillingReportPeer() {
        // The tests count rows and take the first one of a table, so rows left by other tests
        // would falsify them.
        for (table* t : {&billcfg, &billdata, &billcdr, &billjob, &admins})
            drop_all_rows(*t);
        // Connections are released before clear() discards the entries that hold them.
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = shipped_file;
        logging_active = true;
        set_log_max_entries(-1);
        set_log_level(LOG_GENERAL, str("9"));
        set_log_level(LOG_BILL, str("9"));
        restart_log_capture();
        // Lies inside the store's own directory. The server is told to save there, and both
        // arrived() and mails() look there, so the directory is made before the server starts.
        out = store.dir.path + "/mail";
        mkdir(out.c_str(), 0700);
        smtp = smtp_peer::start_server(smtp_port, out);
        set_setting("email_smtp", ("127.0.0.1:" + std::to_string(smtp_port)).c_str());
        set_setting("email_from", "PBX <pbx@pbx.test>");
        set_setting("smtp_starttls", "false");
        set_setting("email_list_performance", "ops@pbx.test");
        set_setting("fresh_token", "t0ken");
        set_setting("fresh_invoice_number", "yymmcccccc");
        int32_t admin = new_row(admins, false);
        set_cell(admins, admin, "email", str("root@pbx.test"), false, false);

        // The ampersand shows whether the name is escaped in the HTML: the bill must read "Example
        // &#38; Co".
        set_cell(domains, domain, "display", str("Example & Co"), false, false);
        set_cell(domains, domain, "billing_email", str("bill@example.com"), false, false);
        set_cell(domains, domain, "billing_firstname", str("Ann"), false, false);
        // Expected as an element of the invoice only; the total of the mailed bill, 18.34, is not
        // lowered by it.
        set_cell(domains, domain, "billing_discount", str("10"), false, false);
        set_cell(domains, domain, "credit", str("5"), false, false);
        int32_t config = new_row(billcfg, false);
        // The doubled semicolon holds an empty address that must not become a mail, so two are
        // expected. The placeholders in braces are filled per bill: "Month {month}/{year}" turns
        // into "Month 1/2025".
        const std::pair<const char*, const char*> cells[] = {
            {"email", "bill@example.com;;boss@example.com"},
            {"cur", "EUR"},
            {"autocharge", "100"},
            {"pfixed", "10"},
            {"ifixed", "Base"},
            {"dfixed", "Fee of {domain}"},
            {"pext", "2.5"},
            {"iext", "Extensions"},
            {"dext", "Month {month}/{year}"},
            {"iminutes", "Calls"},
        };
        for (auto& [column, value] : cells)
            set_cell(billcfg, config, column, str(value), false, false);
        // Three extensions at the price of 2.5 give the 7.5 on the bill.
        for (const char* name : {"201", "202", "203"})
            make_account(domain, name, "extensions");
    }
    // Undoes the global changes: the server is stopped, connections are released before their
    // entries go, and the former file lookup and quiet logging return for the tests that follow.
    ~BillingReportPeer() override {
        smtp_peer::stop_server(smtp);
        for (auto& [server, c] : smtp_clients)
            tcp_release(c.connection);
        smtp_clients.clear();
        web_file_lookup = previous_lookup;
        for (int c = 0; c < LOG_CATEGORIES; c++)
            set_log_level(c, str("0"));
        set_log_max_entries(0);
        logging_active = false;
    }
    int arrived() const { return smtp_peer::saved_mails(out); }
    // The control main loop's part for the mail and web clients and the
    // timers, until the condition holds or 20 seconds have passed.
    template <class F>
    bool run_until(F done) {
        // The deadline turns a hang into a false result, so the caller's assertion can print how
        // far things got.
        time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
        // Tested before any work, so a condition that already holds returns true without another
        // pass.
        while (!done()) {
            if (time_ns_now() > deadline) return false;
            // Built anew in every pass, because the sockets to watch change as connections open
            // and close. With no entries poll just waits its 10 ms, and the web clients still get
            // their turn.
            std::vector<pollfd> entries;
            smtp_client_prepare(entries);
            if (poll(entries.data(), nfds_t(entries.size()), 10) > 0)
                smtp_client_handle(entries.data(), entries.size());
            run_web_client_pass(10);
        }
        return true;
    }
    // Writes bill_check to a temporary file, runs it over the mail directory and turns each line
    // of JSON into one entry. The script sorts by file name, which fixes the order the tests index
    // by.
    std::vector<received_mail> mails() const {
        std::string script = temp_file(bill_check);
        std::string lines = run_command("python3 " + script + " " + out);
        unlink(script.c_str());
        std::vector<received_mail> found;
        std::stringstream s(lines);
        for (std::string line; std::getline(s, line);) {
            json j = json_from_text(str(line.data(), int(line.size())));
            // Reads a text member by name from the line's object.
            auto field = [&](const json& o, const char* name) {
                return text_of(json_get_string(o, str(name)));
            };
            received_mail m;
            m.to = field(j, "to");
            m.subject = field(j, "subject");
            m.type = field(j, "type");
            m.cte = field(j, "cte");
            m.html = field(j, "html");
            m.defects = json_get_number(j, str("defects"));
            for (const json& row : json_get_array(j, str("rows")).array) {
                std::vector<std::string> cells;
                for (const json& c : row.array)
                    cells.push_back(text_of(c.text));
                m.rows.push_back(cells);
            }
            found.push_back(m);
        }
        return found;
    }
    // A billed call of 201 at the local moment (GMT).
    void billed(const char* start, const char* to, const char* cost, const char* rate, int units) {
        // The caller's display name brings quotes and a comma along; the attachment is expected to
        // show the bare 201.
        record_billed_call(domain, str(start), str("\"Ann, Sales\" <sip:201@example.com>"), str(to),
                           str(cost), str("0.02 EUR"), str(rate), units);
    }
};

TEST_F(BillingReportPeer, MonthEndBillsAndInvoices) {
    // Created first because its address goes into fresh_url. With "new" the expected calls include
    // client.create between the look-up and the invoice.
    invoicing_stand_in service("new");
    set_setting("fresh_url", service.url().c_str());
    set_cell(domains, domain, "billing_start", str("2024-12-01"), false, false);
    // 30 and 31 January 2025 sampled, billed calls of January and one of
    // February; the first sample of February arms January's job.
    sample_domain_usage(2025, 1, 30);
    sample_domain_usage(2025, 1, 31);
    billed("1738279800.0", "<sip:+4930123@example.com>", "0.04", "Germany", 2);  // 31 Jan 23:30
    // Recorded after the call of 30 January but begun earlier, on 16 January at 04:00, so the
    // attachment has to be sorted by time. The semicolon in the callee is also the attachment's
    // separator and must survive as "a;b".
    billed("1737000000.5", "<sip:a;b@example.com>", "1.00", "Local/10", 60);
    billed("1738400000.0", "<sip:+4930999@example.com>", "0.50", "Germany", 25);  // 1 Feb
    // Samples within January arm nothing; the job appears only once a sample of the next month
    // comes in.
    EXPECT_EQ(count_rows(billjob), 0);
    sample_domain_usage(2025, 2, 1);
    ASSERT_EQ(count_rows(billjob), 1);
    int32_t job = first(billjob);

    run_billing_jobs();
    // Waiting for the two mails alone would be too early: the exchange with the invoicing service
    // runs on in the same loop, and the job's row disappears only at its end.
    ASSERT_TRUE(run_until([&] { return arrived() == 2 && !row_exists(billjob, job); }))
        << arrived() << " " << cell(billjob, job, "status");
    std::vector<received_mail> got = mails();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, "bill@example.com");
    EXPECT_EQ(got[1].to, "boss@example.com");
    for (auto& m : got) {
        EXPECT_EQ(m.subject, "Bill for example.com, 1/2025");
        EXPECT_EQ(m.type, "multipart/mixed");
        EXPECT_EQ(m.cte, "None");  // the parts are encoded, the multipart is not
        EXPECT_EQ(m.defects, 0);
        // 3 extensions on both days, the fixed fee, the calls less 10
        // included units at 0.02.
        EXPECT_NE(m.html.find("<tr><td>Base</td><td>Fee of example.com</td>"), std::string::npos)
            << m.html;
        // One row per kind of charge: price 2.5, quantity 3, amount 7.5. The three extensions
        // count once although two days were sampled.
        EXPECT_NE(m.html.find("<tr><td>Extensions</td><td>Month 1/2025</td><td style=\"text-align:"
                              "right\">2.5</td><td style=\"text-align:right\">3</td><td style=\""
                              "text-align:right\">7.5</td></tr>"),
                  std::string::npos)
            << m.html;
        // The rate "Local/10" is shown as "Local". Its 60 units less 10 leave the quantity 50, and
        // the cost of 1.00 less 10 times 0.02 leaves 0.8.
        EXPECT_NE(
            m.html.find("<td>Calls</td><td>Local</td><td style=\"text-align:right\">0.02</td>"
                        "<td style=\"text-align:right\">50</td><td style=\"text-align:right\">"
                        "0.8</td>"),
            std::string::npos)
            << m.html;
        EXPECT_NE(m.html.find("<b>18.34</b>"), std::string::npos)
            << m.html;  // 10 + 7.5 + 0.8 + 0.04
        EXPECT_NE(m.html.find("Bill of Example &#38; Co (example.com) for 1/2025"),
                  std::string::npos)
            << m.html;
        // Checked before the rows are indexed. Two of the three calls belong to January; the one
        // of 1 February must be absent.
        ASSERT_EQ(m.rows.size(), 2u);
        EXPECT_EQ(m.rows[0], (std::vector<std::string>{"2025-01-16", "04:00:00", "201", "a;b",
                                                       "0.02 EUR", "1.00"}));
        // 1738279800 is 30 January 2025, 23:30:00 GMT, half an hour before the 31st begins.
        EXPECT_EQ(m.rows[1], (std::vector<std::string>{"2025-01-30", "23:30:00", "201", "+4930123",
                                                       "0.02 EUR", "0.04"}));
    }
    // January's billed calls are gone, February's stay; the credit is set.
    EXPECT_EQ(count_rows(billcdr), 1);
    // Year and month as one number, which tells the remaining call to be February's.
    EXPECT_EQ(cell(billcdr, first(billcdr), "y"), "202502");
    // The credit is set to the autocharge amount and not raised by it: 5 becomes 100, not 105.
    EXPECT_EQ(cell(domains, domain, "credit"), "100");
    EXPECT_TRUE(log_has("Changing credit for domain from 5 to 100"));

    // An assertion that stops the test, since the third request is taken by its index right below.
    ASSERT_EQ(service.calls(),
              (std::vector<std::string>{"client.list", "client.create", "invoice.create"}));
    std::string invoice = service.requests()[2].body;
    EXPECT_NE(invoice.find("<discount>10</discount>"), std::string::npos) << invoice;
    // Begins with 2501, the year and month of the bill and not those of the day the test runs.
    EXPECT_NE(invoice.find("<number>250121</number>"), std::string::npos) << invoice;
    EXPECT_NE(invoice.find("    <currency_code>EUR</currency_code>\n    <lines>\n"
                           "      <line>\n        <name>Base</name>\n"),
              std::string::npos)
        << invoice;
    // Repeats the quantity and price of the mailed bill, so mail and invoice agree on this line.
    EXPECT_NE(invoice.find("<description>Local</description>\n        <unit_cost>0.02</unit_cost>"
                           "\n        <quantity>50</quantity>"),
              std::string::npos)
        << invoice;
    EXPECT_TRUE(log_has("Created invoice 77 for bill@example.com"));
}

TEST_F(BillingReportPeer, TestRunMailsTheAdministratorsAlone) {
    invoicing_stand_in service("new");
    set_setting("fresh_url", service.url().c_str());
    // Dated one minute back from the clock, because start_billing_test_run is given a domain but
    // no month.
    billed(text_of(time_ms_format(time_ms_now() - 60000)).c_str(), "<sip:+4930123@example.com>",
           "0.04", "Germany", 2);
    // Only prepares the run; the mails are made by run_billing_jobs on the next line.
    start_billing_test_run(domain);
    run_billing_jobs();
    ASSERT_TRUE(run_until([&] { return arrived() == 2; })) << arrived();
    std::vector<received_mail> got = mails();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].to, "ops@pbx.test");
    EXPECT_EQ(got[1].to, "root@pbx.test");
    EXPECT_EQ(got[0].rows.size(), 1u);
    EXPECT_NE(got[0].html.find("<td>Calls</td><td>Germany</td>"), std::string::npos);
    // The opposite of a real month end: no job remains, the call is still stored and the credit
    // keeps its 5.
    EXPECT_EQ(count_rows(billjob), 0);
    EXPECT_EQ(count_rows(billcdr), 1);
    EXPECT_EQ(cell(domains, domain, "credit"), "5");
    // Nothing went to the invoicing service.
    for (int i = 0; i < 20; i++)
        run_web_client_pass(10);
    // The passes before this give a request time to arrive; checked at once, an empty list would
    // prove little.
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace interfaces_billing_report_peer
}  // namespace
