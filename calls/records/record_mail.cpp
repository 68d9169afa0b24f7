// The call record mail of an extension: built from its `cdre` row alone.
#include "calls/records/record_mail.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "base/format.h"
#include "base/time_text.h"
#include "calls/records/leg_delivery.h"
#include "calls/records/leg_records.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Static storage starts the hook as null. Both mailing functions test it before use, so calls made
// before the wiring fills it do nothing.
record_mail_hook_table record_mail_hooks;

namespace {

// An "I" in the cell marks a call the extension placed, so the mail shows the opposite letter,
// "O". The subject relies on the same test to name the other party.
bool placed_by_extension(int32_t row) {
    return str_equals_cstr(get(cdre, row, "o"), "I");
}

}  // namespace

str leg_cdr_mail_subject(int32_t row) {
    return str_format("CDR for call with %s",
                      placed_by_extension(row) ? get(cdre, row, "t") : get(cdre, row, "f"));
}

str leg_cdr_mail_text(int32_t row) {
    int domain = str_to_int(get(cdre, row, "d"));
    str zone = get_domain_timezone(domain);
    str gmt("GMT");
    str t;
    // Appends one "Name: value" line to t, which is captured by reference, so the order of the
    // calls below is the order of the mail.
    auto line = [&t](const char* name, const str& value) {
        str_append(t, str_format("%s: %s\r\n", str(name), value));
    };
    str start = get(cdre, row, "s"), connect = get(cdre, row, "c"), end = get(cdre, row, "e");
    line("From", get(cdre, row, "f"));
    line("To", get(cdre, row, "t"));
    line("Direction", str(placed_by_extension(row) ? "O" : "I"));
    line("Type", get(cdre, row, "y"));
    line("Domain", get_domain_name(domain));
    line("Extension", get_account_name_addr(str_to_int(get(cdre, row, "u")), str()));
    line("Redirect", get(cdre, row, "r"));
    line("LocalTime", format_timestamp(whole_seconds(start), zone));
    line("Start", format_timestamp(whole_seconds(start), gmt));
    // Without a connect time there is no talk time, and all three lines are left out. Both ends
    // are turned into whole seconds before subtracting: 100 and 165 give 65.
    if (!str_is_empty(connect)) {
        int64_t talk = whole_seconds(end) - whole_seconds(connect);
        line("Connect", format_timestamp(whole_seconds(connect), gmt));
        line("DurationHHMMSS", hours_minutes_seconds(talk));
        line("DurationSec", str_format("%d", int(talk)));
    }
    line("End", format_timestamp(whole_seconds(end), gmt));
    // These lines appear only when their cell has a value, unlike Redirect above, which is written
    // even when empty.
    const std::pair<const char*, const char*> optional[] = {
        {"IPAdr", "p"}, {"CMC", "cmc"}, {"Idle", "idle"}};
    for (const auto& [name, column] : optional) {
        str value = get(cdre, row, column);
        if (!str_is_empty(value)) line(name, value);
    }
    return t;
}

void email_leg_cdr(int32_t row) {
    if (!record_mail_hooks.send_record_mail || !row) return;
    std::vector<record_mail_part> parts = {
        {str("text/plain;charset=\"us-ascii\""), leg_cdr_mail_text(row)}};
    str report = get(cdre, row, "vq");
    // The report travels as a second part of its own, after the record text, and only when there
    // is one.
    if (!str_is_empty(report)) parts.push_back({str("text/plain"), report});
    record_mail_hooks.send_record_mail(str_to_int(get(cdre, row, "u")), str(),
                                       leg_cdr_mail_subject(row), parts);
}

// True means that a row was found and handed to the hook. It says nothing about delivery, since
// the hook returns no result.
bool email_last_cdr(int account) {
    if (!record_mail_hooks.send_record_mail || account <= 0) return false;
    int32_t row = last_where(cdre, str("u"), str_from_int(account));
    if (!row) return false;
    email_leg_cdr(row);
    return true;
}
