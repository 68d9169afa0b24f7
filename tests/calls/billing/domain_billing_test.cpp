// Domain billing data: amounts in millionths, the configuration that
// applies, daily usage samples across days, months and years, billed
// calls with their attachment line dated in the domain's zone, and test
// runs.
#include <gtest/gtest.h>

#include <string>

#include "accounts/account_settings.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "calls/billing/domain_billing.h"
#include "calls/records/leg_records.h"
#include "support/hex.h"
#include "tests/calls/call_fixture.h"

namespace {
namespace calls_billing_domain_billing {

// Checks domain billing through its own calls and the table rows they leave behind. The fixture
// empties the configuration, usage, billed call and job tables, and gives the domain a billing
// email. A test then adds a configuration row where it needs one, makes the call and compares
// cells as text. Usage samples add up in one row per domain and month, and the first sample of a
// new month can arm a job for the month before. The amount and unit tests work on plain values and
// need no fixture.
struct DomainBilling : testing::Test {
    call_store store;
    int domain = make_domain("example.com");
    // The tables have to start empty because the tests count whole tables and take the first row
    // as their own. Members are built in declaration order, so the store exists before make_domain
    // runs.
    DomainBilling() {
        for (table* t : {&billcfg, &billdata, &billcdr, &billjob})
            drop_all_rows(*t);
        set_log_level(LOG_GENERAL, str("9"));
        set_log_level(LOG_BILL, str("9"));
        set_cell(domains, domain, "billing_email", str("billing@example.com"), false, false);
    }
    // The domain column is text: a domain's number makes the row its own, and an empty text makes
    // it the fallback for domains without one.
    int32_t config_for(const char* domain_text) {
        int32_t row = new_row(billcfg, false);
        set_cell(billcfg, row, "domain", str(domain_text), false, false);
        return row;
    }
    // Gives 0 when the domain has no row for that month, which the tests use to show that nothing
    // was sampled.
    int32_t data_row(int month, int year) {
        return find_row(billdata, str("domain"), str_from_int(domain), str("month"),
                        str_from_int(month), str("year"), str_from_int(year));
    }
    std::string data(int month, int year, const char* column) {
        return cell(billdata, data_row(month, year), column);
    }
    // The extension count differs from day to day so that a sum shows which samples went in. The
    // counts left alone here are expected to add up to 0.
    usage_counts counts(int ext) {
        usage_counts c;
        c.ext = ext;
        c.extm = 1;
        c.conf = 2;
        return c;
    }
};

TEST(BillingAmounts, TextsProductsAndTheirRange) {
    struct {
        const char* text;
        micro_amount value;
        const char* shown;
    } texts[] = {
        {"1.5", 1500000, "1.5"},
        {"1.05", 1050000, "1.05"},
        {"1.123456", 1123456, "1.123456"},
        {".5", 500000, "0.5"},
        {"-2.75", -2750000, "-2.75"},
        {"0.999999", 999999, "0.999999"},
        {"2", 2000000, "2"},
        {"1.000001", 1000001, "1.000001"},
        // No amounts read as 0: empty, a currency behind, letters.
        {"", 0, "0"},
        {"1.5 EUR", 0, "0"},
        {"abc", 0, "0"},
    };
    // Each text is read and written back, and the result is the normal form rather than the input:
    // ".5" comes back as "0.5", and refused texts come back as "0".
    for (auto& t : texts) {
        EXPECT_EQ(parse_amount(str(t.text)), t.value) << t.text;
        EXPECT_EQ(text_of(format_amount(t.value)), t.shown) << t.text;
    }
    struct {
        const char* a;
        const char* b;
        const char* product;
    } products[] = {
        {"20.5", "3.25", "66.625"}, {"0.01", "0.5", "0.005"},
        {"0.000001", "0.5", "0"},   {"1.5", "2.5", "3.75"},
        {"-2", "0.25", "-0.5"},     {"9000000", "1000000", "9000000000000"},
    };
    // The product of two amounts in millionths has to be divided by a million: 20500000 * 3250000
    // / 1000000 = 66625000, shown as 66.625. Half a millionth becomes 0. The last pair gives 9e18
    // millionths, just inside a signed 64-bit integer, although the undivided product of 9e24 is
    // far outside it.
    for (auto& p : products) {
        micro_amount product = 0;
        ASSERT_TRUE(multiply_amounts(parse_amount(str(p.a)), parse_amount(str(p.b)), product));
        EXPECT_EQ(text_of(format_amount(product)), p.product) << p.a << " " << p.b;
    }
}

TEST_F(DomainBilling, ProductOutOfRangeIsRefusedAndLogged) {
    // Starting from 7 shows that a refused product leaves the output alone, where a 0 written on
    // failure would be noticed. The result would be 1.8e19 millionths, above the signed 64-bit
    // limit of about 9.2e18.
    micro_amount product = 7;
    EXPECT_FALSE(
        multiply_amounts(parse_amount(str("9000000")), parse_amount(str("2000000")), product));
    EXPECT_EQ(product, 7);
    EXPECT_TRUE(log_has("Amount refused (out of range): 9000000 2000000"));
}

TEST_F(DomainBilling, ConfigurationThatApplies) {
    int other = make_domain("other.com");
    // Neither domain has a configuration yet, so the two log lines show the order of the checks: a
    // missing email is reported before a missing configuration.
    EXPECT_EQ(get_billing_config(other), 0);
    EXPECT_TRUE(log_has("No billing email available for domain other.com"));
    EXPECT_EQ(get_billing_config(domain), 0);
    EXPECT_TRUE(log_has("No billing information available for domain example.com"));

    int32_t fallback = config_for("");
    // A second fallback row must not displace the first one.
    config_for("");
    EXPECT_EQ(get_billing_config(domain), fallback);
    // The domain's own row wins even though it was added after both fallbacks, so the choice does
    // not follow row order alone.
    int32_t own = config_for(std::to_string(domain).c_str());
    EXPECT_EQ(get_billing_config(domain), own);
}

TEST_F(DomainBilling, DailySamplesAcrossDaysMonthsAndYears) {
    // Without a configuration nothing is sampled.
    accrue_daily_usage(domain, 11, 30, 2024, counts(4));
    EXPECT_EQ(data_row(11, 2024), 0);
    EXPECT_EQ(cell(domains, domain, "billing_start"), "");

    config_for("");
    accrue_daily_usage(domain, 12, 30, 2024, counts(4));
    accrue_daily_usage(domain, 12, 30, 2024, counts(9));  // the same day again
    // The repeated day is ignored as a whole: with the 9 added, the extensions would be 13 and the
    // days read 2.
    EXPECT_EQ(data(12, 2024, "read"), "1");
    EXPECT_EQ(data(12, 2024, "ext"), "4");
    EXPECT_EQ(cell(domains, domain, "billing_start"), "2024-12-30");
    EXPECT_EQ(count_rows(billjob), 0);  // the very first month arms no job

    // A new day adds to the same row: 4 + 6 = 10 extensions over 2 days read. The day cell moves
    // to 31, which is how a repeat of the latest day can be told from a new one.
    accrue_daily_usage(domain, 12, 31, 2024, counts(6));
    EXPECT_EQ(data(12, 2024, "read"), "2");
    EXPECT_EQ(data(12, 2024, "day"), "31");
    EXPECT_EQ(data(12, 2024, "ext"), "10");
    EXPECT_EQ(data(12, 2024, "extm"), "2");
    EXPECT_EQ(data(12, 2024, "conf"), "4");
    EXPECT_EQ(data(12, 2024, "extr"), "0");

    // The first sample in January arms the job for December of the year before.
    accrue_daily_usage(domain, 1, 1, 2025, counts(5));
    EXPECT_EQ(data(1, 2025, "read"), "1");
    EXPECT_EQ(data(1, 2025, "ext"), "5");
    // One job exists because December has a usage row and January had none until this sample. The
    // job names the finished month, so both the month and the year step back.
    ASSERT_EQ(count_rows(billjob), 1);
    int32_t job = first(billjob);
    EXPECT_EQ(cell(billjob, job, "year"), "2024");
    EXPECT_EQ(cell(billjob, job, "month"), "12");
    EXPECT_EQ(cell(billjob, job, "status"), "init");
    EXPECT_EQ(cell(domains, domain, "billing_start"), "2024-12-30");
    // January has its row by now, so a later day in it must not arm December again.
    accrue_daily_usage(domain, 1, 2, 2025, counts(5));
    EXPECT_EQ(count_rows(billjob), 1);

    // A month without samples before it arms nothing.
    accrue_daily_usage(domain, 3, 1, 2025, counts(5));
    // The sample was for March and February has no row, so the job for December stays the only
    // one.
    EXPECT_EQ(count_rows(billjob), 1);
}

TEST_F(DomainBilling, SampleCountsTheEnabledAccountsByKind) {
    config_for("");
    // Extensions 201 to 204 are enabled and give 4, while 205 is disabled and left out. The ones
    // with a special use count in the total and again under their kind, so 202 is in both ext and
    // extm. The hunt group shows that other account types do not leak into the checked counts.
    struct {
        const char* name;
        const char* type;
        const char* euse;
        bool disabled;
    } accounts[] = {
        {"201", "extensions", "", false},      {"202", "extensions", "mailbox", false},
        {"203", "extensions", "noreg", false}, {"204", "extensions", "class", false},
        {"205", "extensions", "", true},       {"300", "acds", "", false},
        {"400", "conferences", "", false},     {"401", "conferences", "", false},
        {"500", "hunts", "", false},
    };
    for (auto& a : accounts) {
        int account = make_account(domain, a.name, a.type);
        if (*a.euse) set_account_setting(account, str("euse"), str(a.euse));
        if (a.disabled) set_cell(users, account, "disabled", str("true"), false, false);
    }
    // The order here is year, month, day, while accrue_daily_usage takes month, day, year. Swapped
    // numbers would still compile.
    sample_domain_usage(2025, 4, 7);
    EXPECT_EQ(data(4, 2025, "ext"), "4");
    EXPECT_EQ(data(4, 2025, "extm"), "1");
    EXPECT_EQ(data(4, 2025, "extr"), "1");
    EXPECT_EQ(data(4, 2025, "extc"), "1");
    EXPECT_EQ(data(4, 2025, "acd"), "1");
    EXPECT_EQ(data(4, 2025, "conf"), "2");
    EXPECT_EQ(data(4, 2025, "day"), "7");
}

TEST_F(DomainBilling, BilledCallLineInTheDomainsZone) {
    // Zones are shared by the whole process, so the test begins with none but its own and clears
    // them again before its assertions, where a failing ASSERT would leave the function early.
    clear_timezones();
    load_timezones(
        "<timezones><zone name=\"Minus/Five\"><gmt_offset>-18000</gmt_offset></zone></timezones>");
    set_cell(domains, domain, "tz", str("Minus/Five"), false, false);
    // A domain that is not billed keeps no rows: nothing would delete them.
    record_billed_call(domain, str("1738384200.250"), str("<sip:201@example.com>"),
                       str("<sip:1@example.com>"), str("0.04"), str("0.02"), str("Germany"), 2);
    EXPECT_EQ(count_rows(billcdr), 0);
    config_for("");
    // 2025-01-31 23:30:00 at UTC-5 is 2025-02-01 04:30:00 UTC.
    const char* start = "1738384200.250";
    record_billed_call(domain, str(start), str("\"Ann\" <sip:201@example.com>"),
                       str("<sip:+4930123@example.com;user=phone>"), str("0.04"), str("0.02 EUR"),
                       str("Germany"), 2);
    // Without a rate name nothing is recorded.
    record_billed_call(domain, str(start), str("<sip:201@example.com>"), str("<sip:1@x>"),
                       str("0.04"), str("0.02"), str(), 2);
    // A user part with the separator or a quote is quoted, so the line still
    // reads as six fields.
    record_billed_call(domain, str(start), str("<sip:a;b@example.com>"),
                       str("<sip:\"q\"@example.com>"), str("1"), str(), str("Any"), 1);
    clear_timezones();
    ASSERT_EQ(count_rows(billcdr), 2);
    int32_t row = first(billcdr);
    // The line puts the rate before the cost, the reverse of the argument order, and keeps the
    // currency behind the rate. From the two addresses just the user parts remain.
    EXPECT_EQ(cell(billcdr, row, "l"), "2025-01-31;23:30:00;201;+4930123;0.02 EUR;0.04\n");
    // The month follows the domain's local date; by UTC this call would belong to 202502.
    EXPECT_EQ(cell(billcdr, row, "y"), "202501");
    EXPECT_EQ(cell(billcdr, row, "s"), start);
    EXPECT_EQ(cell(billcdr, row, "d"), std::to_string(domain));
    EXPECT_EQ(cell(billcdr, row, "m"), "2");
    EXPECT_EQ(cell(billcdr, row, "r"), "0.02 EUR");
    EXPECT_EQ(cell(billcdr, row, "c"), "0.04");
    EXPECT_EQ(cell(billcdr, row, "t"), "Germany");
    std::string quoted = cell(billcdr, next_row(billcdr, row), "l");
    // The date, the time and their two separators take 10 + 1 + 8 + 1 = 20 characters, so the
    // comparison starts at the caller. Inner quotes are doubled, and the empty rate still keeps
    // its place between two separators.
    EXPECT_EQ(quoted.substr(20), "\"a;b\";\"\"\"q\"\"\";;1\n") << quoted;
}

// A started period counts in full: 61 seconds make 2 periods of 60, and 10 seconds make 2 periods
// of 6. An empty, zero or negative period gives the same result as 60, and negative talk time
// gives 0.
TEST(BillingUnits, TalkTimeInWholePeriods) {
    struct {
        int64_t talk;
        const char* period;
        int64_t units;
    } cases[] = {
        {0, "60", 0}, {1, "60", 1},  {60, "60", 1}, {61, "60", 2}, {61, "", 2},
        {61, "0", 2}, {10, "1", 10}, {10, "6", 2},  {-5, "60", 0}, {59, "-3", 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(billed_units(c.talk, str(c.period)), c.units) << c.talk << " " << c.period;
}

TEST_F(DomainBilling, ChargedLegReachesBilling) {
    config_for(std::to_string(domain).c_str());
    int32_t call = make_call(domain, "bill-1@host", "extcall", "7");
    int32_t leg = add_leg(call, "8");
    set_cell(legs, leg, "trunk", str("3"), false, false);
    // The call rang for 75 seconds before it was answered. Counted from the start, 200 seconds
    // would make 4 minutes, so the 3 expected below proves that billing runs from the connect
    // time. The 125 seconds leave 55 to spare before a slow run would reach a fourth minute.
    set_cell(legs, leg, "start", time_ms_format(time_ms_now() - 200000), false, false);
    set_cell(legs, leg, "connect", time_ms_format(time_ms_now() - 125000), false, false);
    set_cell(legs, leg, "cc", str("0.30"), false, false);
    set_cell(legs, leg, "cp", str("0.10 USD"), false, false);
    set_cell(legs, leg, "cd", str("60"), false, false);
    set_cell(legs, leg, "rate", str("Mobile"), false, false);
    write_leg_cdr(call, leg);
    ASSERT_EQ(count_rows(billcdr), 1);
    int32_t row = first(billcdr);
    EXPECT_EQ(cell(billcdr, row, "m"), "3");  // 125 s in minutes, rounded up
    EXPECT_EQ(cell(billcdr, row, "r"), "0.10 USD");
    EXPECT_EQ(cell(billcdr, row, "t"), "Mobile");

    // With an up-front charge the rows show no unit price; without a cost
    // the leg bills nothing.
    set_cell(legs, leg, "cn", str("0.50"), false, false);
    write_leg_cdr(call, leg);
    EXPECT_EQ(cell(billcdr, last_row(billcdr), "r"), "");
    set_cell(legs, leg, "cc", str(), false, false);
    write_leg_cdr(call, leg);
    // Two rows remain from the first two writes; the third write, without a cost, added none.
    EXPECT_EQ(count_rows(billcdr), 2);
}

TEST_F(DomainBilling, TestRunArmsTheMonthsJob) {
    // A fixed time is passed in so that the expected month does not depend on the day the test
    // runs.
    const time_ms now = 1749038400000ull;  // 2025-06-04 12:00:00 UTC
    start_billing_test_run_at(domain, now);
    ASSERT_EQ(count_rows(billjob), 1);
    int32_t job = first(billjob);
    EXPECT_EQ(cell(billjob, job, "year"), "2025");
    // A test run bills the current month, unlike the job armed by a sample, which bills the month
    // before.
    EXPECT_EQ(cell(billjob, job, "month"), "6");
    EXPECT_EQ(cell(billjob, job, "test"), "true");
    EXPECT_EQ(cell(billjob, job, "status"), "init");

    // A job of the month that exists is set back, keeping its test cell.
    set_cell(billjob, job, "status", str("failed"), false, false);
    set_cell(billjob, job, "test", str(), false, false);
    start_billing_test_run_at(domain, now);
    EXPECT_EQ(count_rows(billjob), 1);
    EXPECT_EQ(cell(billjob, job, "status"), "init");
    // The test mark is written when the job is created; setting an existing job back must not turn
    // a real one into a test.
    EXPECT_EQ(cell(billjob, job, "test"), "");
}

}  // namespace calls_billing_domain_billing
}  // namespace
