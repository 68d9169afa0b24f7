// The billing job runner without a mail server: one job per run, lowest
// first; a domain without configuration keeps its job in "start"; a bill
// that cannot be mailed still closes the month and starts the invoice.
#include <gtest/gtest.h>

#include <string>

#include "interfaces/billing_report.h"
#include "store/row_query.h"
#include "tests/accounts/account_fixture.h"

namespace {
namespace interfaces_billing_report {

struct BillingJobs : testing::Test {
    account_store store;
    int domain = make_domain("example.com");
    BillingJobs() {
        for (table* t : {&billcfg, &billdata, &billcdr, &billjob})
            drop_all_rows(*t);
        set_setting("email_from", "");
        set_setting("fresh_url", "");
        set_cell(domains, domain, "billing_email", str("bill@example.com"), false, false);
        set_cell(domains, domain, "credit", str("3"), false, false);
    }
    int32_t job(int for_domain, const char* month) {
        int32_t row = new_row(billjob, false);
        set_cell(billjob, row, "domain", str_from_int(for_domain), false, false);
        set_cell(billjob, row, "year", str("2025"), false, false);
        set_cell(billjob, row, "month", str(month), false, false);
        set_cell(billjob, row, "status", str("init"), false, false);
        return row;
    }
};

TEST_F(BillingJobs, OneJobPerRunLowestFirst) {
    int32_t config = new_row(billcfg, false);
    set_cell(billcfg, config, "email", str("bill@example.com"), false, false);
    set_cell(billcfg, config, "autocharge", str("50"), false, false);
    set_cell(billcfg, config, "cur", str("EUR"), false, false);
    int32_t call = new_row(billcdr, false);
    set_cell(billcdr, call, "d", str_from_int(domain), false, false);
    set_cell(billcdr, call, "y", str("202501"), false, false);
    int other = make_domain("other.com");  // no billing e-mail address
    int32_t first_job = job(other, "1");
    int32_t second = job(domain, "1");
    int32_t third = job(domain, "2");

    run_billing_jobs();
    EXPECT_EQ(cell(billjob, first_job, "status"), "start");
    EXPECT_EQ(cell(billjob, second, "status"), "init");
    run_billing_jobs();
    // No sender: no mail, but the month is closed, charged and invoiced.
    EXPECT_EQ(cell(billjob, second, "status"), "lookup");
    EXPECT_NE(cell(billjob, second, "invoice").find("<currency_code>EUR</currency_code>"),
              std::string::npos);
    EXPECT_EQ(count_rows(billcdr), 0);
    EXPECT_EQ(cell(domains, domain, "credit"), "50");
    EXPECT_EQ(cell(billjob, third, "status"), "init");
    run_billing_jobs();
    EXPECT_EQ(cell(billjob, third, "status"), "lookup");
    run_billing_jobs();
    EXPECT_EQ(cell(billjob, first_job, "status"), "start");  // never taken again
}

}  // namespace interfaces_billing_report
}  // namespace
