// Domain billing data: the billing configuration of a domain, the daily
// usage samples summed per month, the billed call legs, and the billing
// jobs that carry one month of one domain to its bill. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "base/time_values.h"
#include "calls/billing/amounts.h"

// The amount a billing cell holds; 0 for an empty cell and for a text that
// is no amount (so "1.5 EUR" reads as 0: split off the currency first).
micro_amount parse_amount(const str& text);
// The shortest normal signed form: 1500000 gives "1.5", 2000000 "2",
// -1250000 "-1.25".
str format_amount(micro_amount value);
// a times b, both in millionths, truncated towards zero; false (logged)
// when the product lies outside the range, with product left alone.
bool multiply_amounts(micro_amount a, micro_amount b, micro_amount& product);

// The billcfg row that applies to the domain: its own, else the default
// row (empty domain), lowest first; 0, logged, when the domain has no
// billing e-mail address or no row applies.
int32_t get_billing_config(int domain_id);

// Accounts of a domain counted on one day; disabled accounts left out.
struct usage_counts {
    int ext = 0;   // extensions
    int extm = 0;  // of them, used as mailbox
    int extr = 0;  // used without registration
    int extc = 0;  // used as class
    int acd = 0;   // agent groups
    int conf = 0;  // conference rooms
};
usage_counts count_domain_usage(int domain_id);

// The day's sample of every domain, for that day of the system's time
// zone; the daily job calls it once per local day. A second sample of the
// same day changes nothing.
void sample_domain_usage(int year, int month, int day);
// Adds one day's counts to the domain's row of that month. The first
// sample of a month arms the job for the month before when that month has
// samples; the first sample of all sets the domain's billing_start.
void accrue_daily_usage(int domain_id, int month, int day, int year, const usage_counts& counts);

// The charged units of a leg: its talk time divided by the charge period
// (the leg's cd, 60 when below 1), rounded up.
int64_t billed_units(int64_t talk_seconds, const str& charge_period);
// A billcdr row for a charged leg of the domain's call, with its line of
// the monthly attachment: local date and time of the start, from and to
// user, unit price text and cost, ";"-separated. Nothing without a rate
// name, and nothing for a domain that is not billed (no billing e-mail
// address or no configuration that applies).
void record_billed_call(int domain_id, const str& start, const str& from, const str& to,
                        const str& cost, const str& unit_price, const str& rate, int64_t units);

// Arms the domain's job of the current month (in the domain's zone): a new
// one is a test; an existing one is set back to "init" as it is.
void start_billing_test_run(int domain_id);
void start_billing_test_run_at(int domain_id, time_ms now);
