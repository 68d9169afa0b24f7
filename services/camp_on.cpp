// Camp-on call-backs: finding a due `autocallback` row when an account
// becomes free, dropping expired rows, and the call-back call itself.
#include "services/camp_on.h"

#include "accounts/account_lookup.h"
#include "accounts/account_names.h"
#include "accounts/registrations.h"
#include "base/time_text.h"
#include "calls/feature_events.h"
#include "calls/outbound/outbound_call.h"
#include "calls/registration_list.h"
#include "names/uri.h"
#include "services/attendant_shared.h"
#include "services/caller_handler.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// An optional blank or minus sign, then decimal digits only.
bool is_lifetime(const str& text) {
    // "30", " 30" and "-5" pass; an empty text or a lone sign does not, because no digit is left
    // after it.
    int n = str_length(text), i = 0;
    if (n && (str_char_at(text, 0) == ' ' || str_char_at(text, 0) == '-')) i = 1;
    if (i == n) return false;
    for (; i < n; i++)
        if (str_char_at(text, i) < '0' || str_char_at(text, i) > '9') return false;
    return true;
}

int32_t lowest(const row_id_set& rows) {
    return rows.empty() ? 0 : *rows.begin();
}

// Clears one direction only, so start_autocallback calls it a second time with the accounts
// swapped.
void delete_pair(int caller, int target) {
    for (int32_t row : select_rows(autocallback, str("fuser"), str_from_int(caller), str("tuser"),
                                   str_from_int(target)))
        delete_row(autocallback, row);
}

}  // namespace

bool autocallback_expired(const str& camp_enabled, const str& written, time_ms now) {
    if (str_equals_cstr(camp_enabled, "false")) return true;
    if (!is_lifetime(camp_enabled)) return false;
    time_ms at = time_ms_parse(written);
    // A row stamped later than now gets age 0. Ages are whole seconds: with "60" a row written
    // 59.9 seconds ago has age 59 and lives, and at 60 it expires. A negative lifetime expires
    // every row at once.
    int64_t age = now > at ? int64_t((now - at) / 1000) : 0;
    return age >= str_to_int(str_trim_left_char(camp_enabled, ' '));
}

int32_t find_autocallback(int account, bool as_caller) {
    str column(as_caller ? "fuser" : "tuser");
    str camp = get_domain_setting(get_account_domain(account), str("camp_enabled"));
    time_ms now = time_ms_now();
    // Each pass either returns or deletes one expired row, so the loop ends at the first live row
    // or when none is left.
    for (;;) {
        int32_t row = lowest(select_rows(autocallback, column, str_from_int(account)));
        if (!row || !autocallback_expired(camp, get(autocallback, row, "ts"), now)) return row;
        delete_row(autocallback, row);
    }
}

// Rows waiting for this account as target come first. If there is none, or its caller is on a
// call, the account's own request is tried, provided that it is not marked active and its target
// has no legs.
void check_autocallback(int account) {
    int32_t row = find_autocallback(account, false);
    if (row && count_account_legs(str_to_int(get(autocallback, row, "fuser"))) == 0) {
        start_autocallback(row);
        return;
    }
    row = find_autocallback(account, true);
    if (!row || str_equals_cstr(get(autocallback, row, "active"), "true")) return;
    if (count_account_legs(str_to_int(get(autocallback, row, "tuser"))) != 0) return;
    start_autocallback(row);
}

void start_autocallback(int32_t row) {
    int caller = str_to_int(get(autocallback, row, "fuser"));
    int target = str_to_int(get(autocallback, row, "tuser"));
    str to = get_account_name_addr(target, str());
    if (caller) {
        // Both checks come before any deletion, so that the request survives for a later attempt.
        if (is_dnd_blocked(caller, target)) return;
        if (get_valid_registrations(resolve_hot_desk_account(caller), str()).empty()) return;
        // Requests in both directions are settled by this one call. The row itself may already
        // have gone with its pair, hence the existence check.
        delete_pair(caller, target);
        delete_pair(target, caller);
        if (row_exists(autocallback, row)) delete_row(autocallback, row);
        caller_handler h =
            caller_handler::create(target, get_account_name_addr(caller, str()), to);
        h.start_camp_call(get_account_user(caller), 30);
        return;
    }
    // Without a caller account the party to ring is an outside number. It is read before the row
    // is deleted, because the call still needs it.
    str number = get(autocallback, row, "number");
    uri from;
    uri_from_destination(from, number, get_account_domain(target));
    delete_row(autocallback, row);
    caller_handler h = caller_handler::create(target, str("<") + uri_print(from) + str(">"), to);
    h.start_camp_call(number, 30);
}
