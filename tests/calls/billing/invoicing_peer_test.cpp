// The invoicing client against the service's stand-in (Python's
// http.server on a free loopback port; the service itself has no free
// counterpart): the requests in their order with the token, the discount,
// and the job's end on an error or an unreachable service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "calls/billing/invoicing.h"
#include "support/hex.h"
#include "tests/calls/billing/invoicing_stand_in.h"
#include "tests/calls/call_fixture.h"
#include "tests/net/web_client_loop.h"

namespace {
namespace calls_billing_invoicing_peer {

struct InvoicingPeer : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    InvoicingPeer() {
        drop_all_rows(billjob);
        set_log_level(LOG_BILL, str("9"));
        set_setting("fresh_token", "t0ken");
        set_setting("fresh_invoice_number", "yymmcccccc");
        set_cell(domains, domain, "billing_email", str("bill@example.com"), false, false);
    }
    int32_t start_job(const std::string& url) {
        set_setting("fresh_url", url.c_str());
        int32_t row = new_row(billjob, false);
        set_cell(billjob, row, "domain", str_from_int(domain), false, false);
        set_cell(billjob, row, "year", str("2025"), false, false);
        set_cell(billjob, row, "month", str("6"), false, false);
        set_cell(billjob, row, "status", str("lookup"), false, false);
        set_cell(billjob, row, "invoice",
                 str("    <currency_code>EUR</currency_code>\n    <lines>\n    </lines>\n"), false,
                 false);
        send_invoicing_request(row, make_client_list_request(str("bill@example.com")));
        return row;
    }
    // Serves the HTTP client until the job is gone or has failed.
    static bool settled(int32_t row) {
        time_ns deadline = time_ns_now() + time_ns_from_ms(20000);
        while (time_ns_now() < deadline) {
            run_web_client_pass(20);
            if (!row_exists(billjob, row) || cell(billjob, row, "status") == "failed") return true;
        }
        return false;
    }
    static int count_logged(const std::string& needle) {
        int n = 0;
        for (const std::string& line : captured_log_lines())
            n += line.find(needle) != std::string::npos;
        return n;
    }
};

TEST_F(InvoicingPeer, NewClientThenInvoice) {
    invoicing_stand_in service("new");
    set_cell(domains, domain, "billing_discount", str("100"), false, false);
    int32_t row = start_job(service.url());
    ASSERT_TRUE(settled(row));
    EXPECT_FALSE(row_exists(billjob, row));
    EXPECT_TRUE(log_has("Created invoice 77 for bill@example.com"));
    std::vector<invoicing_request> got = service.requests();
    ASSERT_EQ(service.calls(),
              (std::vector<std::string>{"client.list", "client.create", "invoice.create"}));
    for (auto& r : got) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/api/xml-in");
        EXPECT_EQ(r.authorization, "Basic " + text_of(base64_encode(str("t0ken:X"), 0)));
    }
    EXPECT_NE(got[2].body.find("<client_id>21</client_id>"), std::string::npos) << got[2].body;
    EXPECT_NE(got[2].body.find("<number>250621</number>"), std::string::npos) << got[2].body;
    EXPECT_NE(got[2].body.find("<discount>100</discount>"), std::string::npos) << got[2].body;
    EXPECT_NE(got[2].body.find("<currency_code>EUR</currency_code>"), std::string::npos);

    // The second job of a known client: no client.create, no discount of
    // 150, and the plain http address was warned of once.
    invoicing_stand_in known("known");
    set_cell(domains, domain, "billing_discount", str("150"), false, false);
    int32_t second = start_job(known.url());
    ASSERT_TRUE(settled(second));
    EXPECT_FALSE(row_exists(billjob, second));
    ASSERT_EQ(known.calls(), (std::vector<std::string>{"client.list", "invoice.create"}));
    std::string invoice = known.requests()[1].body;
    EXPECT_NE(invoice.find("<client_id>12</client_id>"), std::string::npos) << invoice;
    EXPECT_EQ(invoice.find("<discount>"), std::string::npos) << invoice;
    EXPECT_EQ(count_logged("is plain http"), 2);  // one address each
    start_job(known.url());
    EXPECT_EQ(count_logged("is plain http"), 2);
}

TEST_F(InvoicingPeer, ErrorsEndTheJob) {
    invoicing_stand_in service("error");
    int32_t row = start_job(service.url());
    ASSERT_TRUE(settled(row));
    EXPECT_EQ(cell(billjob, row, "status"), "failed");
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"client.list", "invoice.create"}));
    EXPECT_TRUE(log_has("Freshbooks returned 500 for the invoice of bill@example.com"));

    // Nobody listening: the web client's own failure code.
    int closed = free_loopback_port();
    row = start_job("http://127.0.0.1:" + std::to_string(closed) + "/");
    ASSERT_TRUE(settled(row));
    EXPECT_EQ(cell(billjob, row, "status"), "failed");
    EXPECT_TRUE(log_has("client bill@example.com"));
}

}  // namespace calls_billing_invoicing_peer
}  // namespace
