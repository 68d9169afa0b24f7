// Domain billing data: configuration, daily usage samples, billed calls
// and the jobs of the monthly bill.
#include "calls/billing/domain_billing.h"

#include <string>

#include "accounts/account_lookup.h"
#include "base/log.h"
#include "base/time_text.h"
#include "base/timezone.h"
#include "calls/call_log.h"
#include "names/sip_address.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Collects what a monthly bill is made from and arms the job that makes it. Daily account counts
// are summed into one billdata row per domain and month, and the first sample of a new month
// creates the billjob row for the month before. Charged call legs are stored on their own path as
// billcdr rows, with their attachment line already formatted. Both paths skip a domain without a
// billing address or configuration. Everything is kept in the tables, so a later call picks up
// where the last one stopped.
const micro_amount micro = 1000000;
// Order and length have to match the values in usage_of, since accrue_daily_usage walks both with
// one index from 0 to 5; a mismatch would add counts to the wrong column.
const char* const usage_columns[] = {"ext", "extm", "extr", "extc", "acd", "conf"};

int usage_of(const usage_counts& c, int i) {
    const int values[] = {c.ext, c.extm, c.extr, c.extc, c.acd, c.conf};
    return values[i];
}

// Reduces a caller or callee to the user part of its SIP URI, which is what the attachment line
// shows.
str user_of(const str& name_addr) {
    sip_address address(name_addr);
    return uri_user(sip_address_uri(address));
}

// A field of the attachment line, quoted (RFC 4180) only when it holds the
// separator, a quote or a line break, so plain fields stay as they are.
str line_field(const str& value) {
    bool plain = !str_contains_char(value, ';') && !str_contains_char(value, '"') &&
                 !str_contains_char(value, '\r') && !str_contains_char(value, '\n');
    if (plain) return value;
    str out("\"");
    for (int i = 0; i < str_length(value); i++) {
        // An inner quote is written twice, so a"b becomes "a""b" and a reader does not take it for
        // the end of the field.
        if (str_char_at(value, i) == '"') str_append_char(out, '"');
        str_append_char(out, str_char_at(value, i));
    }
    return out + str("\"");
}

// Whether the domain has a bill to put its calls on; asked without the
// log lines of get_billing_config, once per charged leg.
bool is_billed_domain(int domain_id) {
    // Applies the same conditions as get_billing_config. Change both together, or calls and usage
    // samples would be collected for different sets of domains.
    return !str_is_empty(get(domains, domain_id, "billing_email")) &&
           (first_where(billcfg, str("domain"), str_from_int(domain_id)) ||
            first_where(billcfg, str("domain"), str_empty));
}

str cell_sum(const str& cell, int count) {
    // Widened to 64 bits before adding, so a cell near the int limit does not overflow in the sum.
    return str(std::to_string(int64_t(str_to_int(cell)) + count).c_str());
}

}  // namespace

micro_amount parse_amount(const str& text) {
    micro_amount value = 0;
    int digits = 0;
    // The empty test comes first, so an unset cell reads as 0 without reaching the other overload,
    // which logs a text it refuses.
    if (str_is_empty(text) || !parse_amount(text, value, digits)) return 0;
    return value;
}

str format_amount(micro_amount value) {
    int digits = 6;
    micro_amount rest = value % micro;
    // Strips trailing zeros of the fraction: 1050000 leaves 50000, four zeros go, and two digits
    // give "1.05". The test on digits ends the loop for whole units, whose remainder stays 0.
    while (digits > 0 && rest % 10 == 0) {
        rest /= 10;
        digits--;
    }
    return format_amount(value, digits);
}

bool multiply_amounts(micro_amount a, micro_amount b, micro_amount& product) {
    // Each factor carries a million, so one division brings the product back to millionths:
    // 2500000 times 1500000 gives 3750000. The range is tested after the division, so a large
    // intermediate product is no reason to refuse.
    __int128 exact = __int128(a) * b / micro;
    if (exact > INT64_MAX || exact < INT64_MIN) {
        if (log_enabled(LOG_BILL, 3))
            log_add_message(LOG_BILL, 3, 0,
                            str_format("Amount refused (out of range): %s %s", format_amount(a),
                                       format_amount(b)),
                            str_empty);
        return false;
    }
    product = micro_amount(exact);
    return true;
}

int32_t get_billing_config(int domain_id) {
    // Tested before the rows, so the default row alone never makes a domain without an address
    // billable.
    if (str_is_empty(get(domains, domain_id, "billing_email"))) {
        call_log(domain_id, LOG_GENERAL, 2, "No billing email available for domain %s",
                 get_domain_name(domain_id));
        return 0;
    }
    int32_t row = first_where(billcfg, str("domain"), str_from_int(domain_id));
    // The default row is tried only when the domain has none of its own; the two are not merged.
    if (!row) row = first_where(billcfg, str("domain"), str_empty);
    if (!row)
        call_log(domain_id, LOG_GENERAL, 2, "No billing information available for domain %s",
                 get_domain_name(domain_id));
    return row;
}

usage_counts count_domain_usage(int domain_id) {
    usage_counts c;
    for (int32_t account : select_rows(users, str("domain"), str_from_int(domain_id))) {
        if (is_account_disabled(account)) continue;
        str type = get(users, account, "type");
        if (str_equals_cstr(type, "extensions")) {
            c.ext++;
            // The special uses are counted on top of ext, not instead of it. An account has one
            // use value, so it raises at most one of the three.
            str use = get_account_setting(account, str("euse"));
            if (str_equals_cstr(use, "mailbox")) c.extm++;
            if (str_equals_cstr(use, "noreg")) c.extr++;
            if (str_equals_cstr(use, "class")) c.extc++;
        } else if (str_equals_cstr(type, "acds")) {
            c.acd++;
        } else if (str_equals_cstr(type, "conferences")) {
            c.conf++;
        }
    }
    return c;
}

// Takes year, month, day, while accrue_daily_usage takes month, day, year. All are ints, so the
// compiler will not notice a swap.
void sample_domain_usage(int year, int month, int day) {
    for (int32_t d = first(domains); d; d = next_row(domains, d))
        accrue_daily_usage(d, month, day, year, count_domain_usage(d));
}

void accrue_daily_usage(int domain_id, int month, int day, int year, const usage_counts& counts) {
    if (!get_billing_config(domain_id)) return;
    // Written only while empty: the date of the first sample, or one entered beforehand, stays,
    // and compute_monthly_bill prorates the first month by it.
    if (str_is_empty(get(domains, domain_id, "billing_start")))
        set_cell(domains, domain_id, "billing_start",
                 str_format("%04d-%02d-%02d", year, month, day), true, false);
    const str domain_text = str_from_int(domain_id);
    int32_t row = find_row(billdata, str("domain"), domain_text, str("month"), str_from_int(month),
                           str("year"), str_from_int(year));
    // No row yet means this is the month's first sample, on whatever day it comes; a missed first
    // day only delays the job for the month before.
    if (!row) {
        // January looks back to December of the year before: 1/2025 gives 12/2024.
        int previous_month = month == 1 ? 12 : month - 1;
        int previous_year = month == 1 ? year - 1 : year;
        if (find_row(billdata, str("domain"), domain_text, str("month"),
                     str_from_int(previous_month), str("year"), str_from_int(previous_year))) {
            int32_t job = new_row(billjob, false);
            set_cell(billjob, job, "domain", domain_text, false, false);
            set_cell(billjob, job, "year", str_from_int(previous_year), false, false);
            set_cell(billjob, job, "month", str_from_int(previous_month), false, false);
            set_cell(billjob, job, "status", str("init"), false, false);
            write_row(billjob, job, false);
        }
        row = new_row(billdata, false);
    }
    // Without this test a second run on the same day would weigh that day double in the month's
    // average.
    if (str_to_int(get(billdata, row, "year")) == year &&
        str_to_int(get(billdata, row, "month")) == month &&
        str_to_int(get(billdata, row, "day")) == day)
        return;
    set_cell(billdata, row, "domain", domain_text, false, false);
    set_cell(billdata, row, "month", str_from_int(month), false, false);
    set_cell(billdata, row, "year", str_from_int(year), false, false);
    set_cell(billdata, row, "day", str_from_int(day), false, false);
    // Counts the samples taken; compute_monthly_bill divides the sums below by it.
    set_cell(billdata, row, "read", cell_sum(get(billdata, row, "read"), 1), false, false);
    for (int i = 0; i < 6; i++)
        set_cell(billdata, row, usage_columns[i],
                 cell_sum(get(billdata, row, usage_columns[i]), usage_of(counts, i)), false, false);
    write_row(billdata, row, false);
}

int64_t billed_units(int64_t talk_seconds, const str& charge_period) {
    int period = str_to_int(charge_period);
    // Also keeps the division below from dividing by zero.
    if (period < 1) period = 60;
    if (talk_seconds <= 0) return 0;
    // Adding period - 1 rounds up: with a period of 60, 60 seconds give 119 / 60 = 1 unit and 61
    // seconds give 120 / 60 = 2.
    return (talk_seconds + period - 1) / period;
}

void record_billed_call(int domain_id, const str& start, const str& from, const str& to,
                        const str& cost, const str& unit_price, const str& rate, int64_t units) {
    // Rows of a domain that is not billed would never be deleted.
    if (str_is_empty(rate) || !is_billed_domain(domain_id)) return;
    // A leg without a start still cost what it cost: it is billed in the
    // month it ended.
    time_ms started = time_ms_parse(start);
    if (str_is_empty(start)) {
        call_log(domain_id, LOG_BILL, 3, "Billing: Leg without start time, dated now");
        started = time_ms_now();
    }
    // The domain's time zone decides date and month: a leg started at 23:30 UTC on 31 January
    // belongs to February in a zone one hour ahead.
    local_time t = get_localtime3(uint32_t(started / 1000), get_domain_timezone(domain_id));
    str line = str_format("%04d-%02d-%02d;%02d:%02d:%02d;", t.year, t.month, t.day, t.hour,
                          t.minute, t.second) +
               line_field(user_of(from)) + str(";") + line_field(user_of(to)) + str(";") +
               line_field(unit_price) + str(";") + line_field(cost) + str("\n");
    int32_t row = new_row(billcdr, false);
    if (!row) return;
    set_cell(billcdr, row, "d", str_from_int(domain_id), false, false);
    // A given start is kept as it came; otherwise the substituted time is stored, so
    // read_categories has a time to sort the line by.
    set_cell(billcdr, row, "s", str_is_empty(start) ? time_ms_format(started) : start, false,
             false);
    // Taken from the same local time as the line, so the date shown and the month billed agree.
    // The form has to equal month_key in the bill figures.
    set_cell(billcdr, row, "y", str_format("%04d%02d", t.year, t.month), false, false);
    set_cell(billcdr, row, "m", str(std::to_string(units).c_str()), false, false);
    set_cell(billcdr, row, "c", cost, false, false);
    set_cell(billcdr, row, "r", unit_price, false, false);
    set_cell(billcdr, row, "t", rate, false, false);
    set_cell(billcdr, row, "l", line, false, false);
    write_row(billcdr, row, false);
}

void start_billing_test_run(int domain_id) {
    start_billing_test_run_at(domain_id, time_ms_now());
}

void start_billing_test_run_at(int domain_id, time_ms now) {
    local_time t = get_localtime3(uint32_t(now / 1000), get_domain_timezone(domain_id));
    const str domain_text = str_from_int(domain_id);
    // Looks for any job of the month, so repeated calls reuse one row instead of adding jobs.
    int32_t job = find_row(billjob, str("domain"), domain_text, str("year"), str_from_int(t.year),
                           str("month"), str_from_int(t.month));
    if (!job) {
        job = new_row(billjob, false);
        set_cell(billjob, job, "domain", domain_text, false, false);
        set_cell(billjob, job, "year", str_from_int(t.year), false, false);
        set_cell(billjob, job, "month", str_from_int(t.month), false, false);
        // Marks only jobs created here; those made by accrue_daily_usage do not get this cell.
        set_cell(billjob, job, "test", str("true"), false, false);
    }
    // Comes last, for a new and a found job alike, so the job is armed only once its other cells
    // are set.
    set_cell(billjob, job, "status", str("init"), true, false);
}
