// Call segments: the running segment of a call object, its records and the
// hooks fired when it changes.
#include "calls/call_segments.h"

#include <string>

#include "accounts/account_lookup.h"
#include "base/format.h"
#include "base/time_text.h"
#include "names/sip_address.h"
#include "names/uri.h"
#include "store/row_files.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

// Times the states of a call object and, when a segment closes, turns the totals into a cdri row,
// an action URL and CRM reports. set_call_segment drives it: st in the cobjs row names the current
// state, ss holds when it was entered, and an empty state closes the segment through
// write_call_segment_record, which clears the totals for the next one. Hooks run along the way may
// end the call object, so its row is looked up again before it is used further.
call_segment_hook_table call_segment_hooks;

namespace {

str decimal(int64_t n) {
    return str(std::to_string(n).c_str());
}

// Each of these state names is also the cobjs column that adds up its milliseconds. Any other
// state is not timed.
bool is_running_segment(const str& segment) {
    return str_equals_cstr(segment, "dw") || str_equals_cstr(segment, "dr") ||
           str_equals_cstr(segment, "dt");
}

// The user part of the URI of a name-addr text.
str address_user(const str& name_addr) {
    sip_address address(name_addr);
    return uri_user(sip_address_uri(address));
}

// The lowest alias of the domain with that name, 0 when none.
int32_t find_domain_alias(const str& domain, const str& name) {
    // Without this test an empty user part would be searched for as a name.
    if (str_is_empty(name)) return 0;
    return find_row(user_alias, str("domain"), domain, str("name"), name);
}

// Whole milliseconds from a stored time to now; negative when the stored
// time lies ahead.
int64_t elapsed_ms(time_ms now, const str& since) {
    return int64_t(now) - int64_t(time_ms_parse(since));
}

// The idle time of the answering account before this call: from the end of
// its last connected leg to the moment the call was offered to it.
str idle_value(const str& answering, const str& start, const str& waited, const str& rang,
               const str& talked, const str& domain) {
    if (str_is_empty(answering) || str_is_empty(talked)) return str();
    int32_t row = last_where(cdre, str("u"), answering);
    // Walks back from the account's latest row to the nearest one with a c value; no such row
    // means no idle time.
    while (row && str_is_empty(get(cdre, row, "c")))
        row = prev_where_same(cdre, row, str("u"));
    if (!row) return str();
    int64_t offered =
        int64_t(time_ms_parse(start)) + segment_number(waited) + segment_number(rang);
    int64_t idle = offered - int64_t(time_ms_parse(get(cdre, row, "e")));
    if (idle < 0) idle = 0;
    int64_t limit = segment_number(get(domains, int32_t(segment_number(domain)), "max_idle"));
    // max_idle is in seconds, and 0 or an empty cell means 43200, which is 12 hours. An idle time
    // that reaches the limit is recorded as empty rather than cut down to it.
    if (limit == 0) limit = 43200;
    if (idle >= limit * 1000) return str();
    return decimal(idle);
}

}  // namespace

// Reads leading blanks, one optional sign and the digits up to the first other character: " -12ab"
// gives -12. A text without digits gives 0, which lets empty cells count as zero in the sums here.
int64_t segment_number(const str& text) {
    int n = str_length(text), i = 0;
    while (i < n && (str_char_at(text, i) == ' ' || str_char_at(text, i) == '\t'))
        i++;
    bool negative = false;
    if (i < n && (str_char_at(text, i) == '-' || str_char_at(text, i) == '+'))
        negative = str_char_at(text, i++) == '-';
    uint64_t value = 0;
    for (; i < n; i++) {
        unsigned char c = str_char_at(text, i);
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return negative ? -int64_t(value) : int64_t(value);
}

void set_call_segment(int32_t call, const str& segment) {
    if (call <= 0 || !row_exists(cobjs, call)) return;
    time_ms now = time_ms_now();
    str current = get(cobjs, call, "st");
    // Setting the same state again changes nothing. This keeps the running time intact and means
    // that closing a closed segment writes no second record.
    if (str_equals(current, segment)) return;
    if (is_running_segment(current)) {
        // The time since ss is added to what the state gathered earlier, as a call may enter it
        // several times. With dr at "2000" and 3 seconds since ss, the new total is "5000".
        int64_t total = segment_number(get(cobjs, call, current)) +
                        elapsed_ms(now, get(cobjs, call, "ss"));
        set_cell(cobjs, call, current, decimal(total), false, false);
    }
    set_cell(cobjs, call, "ss", time_ms_format(now), false, false);
    set_cell(cobjs, call, "st", segment, true, false);
    // An interim report, with talk time "0" and not final. The change to "dt" makes none.
    if (!str_equals_cstr(segment, "dt"))
        report_call_to_crm(call, get(cobjs, call, "domain"), get(cobjs, call, "from"),
                           get(cobjs, call, "to"), get(cobjs, call, "type"),
                           get(cobjs, call, "ia"), str("0"), get(cobjs, call, "cmc"), false);
    if (!str_is_empty(segment)) return;
    // The CRM hook may have ended the call object; nothing is left to close.
    if (!row_exists(cobjs, call)) return;
    // A hold still running when the segment closes is added to dh here; otherwise its time would
    // be lost from the record.
    str hold_start = get(cobjs, call, "hs");
    if (!str_is_empty(hold_start)) {
        int64_t held = segment_number(get(cobjs, call, "dh")) + elapsed_ms(now, hold_start);
        set_cell(cobjs, call, "dh", decimal(held), false, false);
        set_cell(cobjs, call, "hs", str(), true, false);
    }
    // Runs before the record is written, while the segment's totals are still in the row.
    if (str_equals_cstr(get(cobjs, call, "type"), "acd") && call_segment_hooks.acd_segment_end)
        call_segment_hooks.acd_segment_end(call);
    if (row_exists(cobjs, call)) write_call_segment_record(call);
}

void write_call_segment_record(int32_t call) {
    // All values are read before the first hook runs, so the record can still be written from them
    // if a hook ends the call object.
    str call_id = get(cobjs, call, "id"), from = get(cobjs, call, "from"),
        to = get(cobjs, call, "to"), domain = get(cobjs, call, "domain"),
        lang = get(cobjs, call, "lang"), type = get(cobjs, call, "type"),
        serving = get(cobjs, call, "iu"), answering = get(cobjs, call, "ia"),
        start = get(cobjs, call, "ss"), waited = get(cobjs, call, "dw"),
        rang = get(cobjs, call, "dr"), talked = get(cobjs, call, "dt"),
        held = get(cobjs, call, "dh"), reason = get(cobjs, call, "tr"),
        cmc = get(cobjs, call, "cmc");

    report_call_to_crm(call, domain, from, to, type, answering, talked, cmc, true);
    str idle = idle_value(answering, start, waited, rang, talked, domain);

    str caller = address_user(from);
    // Only an outside call placed by a name of the domain fires the URL. The duration is in whole
    // minutes, rounded down: 119999 ms gives 1.
    if (str_equals_cstr(type, "extcall") && find_domain_alias(domain, caller) &&
        call_segment_hooks.fire_action_url) {
        int domain_id = int(segment_number(domain));
        action_url_variables variables;
        variables[str("from")] = from;
        variables[str("to")] = to;
        variables[str("duration")] = decimal(segment_number(talked) / 60000);
        call_segment_hooks.fire_action_url(domain_id, get(domains, domain_id, "acturl_call"),
                                           caller, variables);
    }

    int32_t row = new_row(cdri, false);
    if (row) {
        const std::pair<const char*, const str*> record[] = {
            {"cid", &call_id}, {"y", &type},   {"u", &serving}, {"e", &answering},
            {"f", &from},      {"t", &to},     {"d", &domain},  {"l", &lang},
            {"s", &start},     {"di", &waited}, {"dr", &rang},  {"dt", &talked},
            {"dh", &held},     {"dl", &idle},  {"r", &reason}};
        // Empty values are left out, so those columns keep what a new row has.
        for (const auto& [column, value] : record)
            if (!str_is_empty(*value)) set_cell(cdri, row, column, *value, false, false);
        write_row(cdri, row, true);
    }

    if (!row_exists(cobjs, call)) return;
    // Clears the totals even when no cdri row could be made, so the next segment starts from zero.
    for (const char* column : {"ss", "dw", "dr", "dt", "dh", "tr"})
        set_cell(cobjs, call, column, str(), false, false);
    write_row(cobjs, call, false);
}

// Type and caller decide the direction. An extcall from a name of the domain is outbound for that
// alias's user; any other type with a caller unknown to the domain is inbound for the answering
// account. Calls between the domain's own names, and extcalls from unknown callers, are not
// reported.
void report_call_to_crm(int32_t call, const str& domain, const str& from, const str& to,
                        const str& type, const str& answering, const str& talk, const str& cmc,
                        bool final) {
    int32_t alias = find_domain_alias(domain, address_user(from));
    if (str_equals_cstr(type, "extcall")) {
        if (alias)
            report_account_call_to_crm(call, domain, get(user_alias, alias, "user"), true, from,
                                       to, talk, cmc, final);
        return;
    }
    if (!alias)
        report_account_call_to_crm(call, domain, answering, false, from, to, talk, cmc, final);
}

void report_account_call_to_crm(int32_t, const str& domain, const str& account, bool outbound,
                                const str& from, const str& to, const str& talk, const str& cmc,
                                bool final) {
    // The answering account is empty until somebody answers, so an inbound call is not reported
    // before that.
    if (str_is_empty(account)) return;
    int account_id = str_to_int(account);
    if (!is_extension(account_id)) return;
    if (str_is_empty(get_account_setting(account_id, str("crm_address")))) return;
    if (outbound)
        start_crm_call_report(account, address_user(to), domain, str("Outbound"), talk, cmc,
                              final);
    else
        start_crm_call_report(account, address_user(from), domain, str("Inbound"), talk, cmc,
                              final);
}

void start_crm_call_report(const str& account, const str& party, const str& domain,
                           const str& direction, const str& talk, const str& cmc, bool final,
                           const str& description) {
    if (str_is_empty(account)) return;
    int account_id = str_to_int(account);
    str user = get_account_setting(account_id, str("crm_username"));
    str password = get_account_setting(account_id, str("crm_password"));
    str address = get_account_setting(account_id, str("crm_address"));
    if (str_is_empty(user) || str_is_empty(password) || str_is_empty(address)) return;
    if (!call_segment_hooks.crm_call_report) return;
    // The key, such as "3:57", names the domain and the account, not the single call.
    str key = str_format("%s:%s", domain, account);
    call_segment_hooks.crm_call_report(key, domain, account, user, password, address, party,
                                       description, direction, talk, cmc, final);
}

int32_t find_call_leg_by_account(const str& account, int32_t leg, bool differ) {
    if (leg <= 0 || !row_exists(legs, leg)) return 0;
    str call = get(legs, leg, "ref");
    int32_t found = 0;
    // The leg only serves to find the call; it is itself among the candidates. differ turns the
    // test round, from legs of the account to legs of others. The last match wins, and 0 means
    // none.
    for (int32_t other : select_rows(legs, str("ref"), call))
        if (str_equals(get(legs, other, "ext"), account) != differ) found = other;
    return found;
}
