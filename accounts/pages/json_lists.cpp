// The JSON lists of messages, recordings, trunks and registrations.
#include "accounts/pages/json_lists.h"

#include <set>

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "accounts/registrations.h"
#include "accounts/trunk_record.h"
#include "base/format.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Whole seconds from b to a, rounded; times are wall-clock.
int seconds_between(time_ms a, time_ms b) {
    int64_t difference = int64_t(a) - int64_t(b);
    return int(difference >= 0 ? (difference + 500) / 1000 : -((-difference + 500) / 1000));
}

}  // namespace

void messages_json(int account_id, str& out) {
    str_append_char(out, '[');
    if (is_extension(account_id)) {
        bool first_entry = true;
        for (int32_t m : select_rows(messages, str("user"), str_from_int(account_id))) {
            if (!first_entry) str_append(out, str(",\n"));
            first_entry = false;
            str_append(out, str_format("{\"id\":%d,\"type\":%j,\"from\":%j,\"to\":%j,"
                                       "\"start\":%j,\"duration\":%d,\"new\":%j,"
                                       "\"attribute\":%j}",
                                       m, get(messages, m, "type"), get(messages, m, "from"),
                                       get(messages, m, "to"), get(messages, m, "start"),
                                       str_to_int(get(messages, m, "duration")),
                                       get(messages, m, "new"), get(messages, m, "urgent")));
        }
    }
    str_append_char(out, ']');
}

void recordings_json(int account_id, int count, str& out) {
    str_append_char(out, '[');
    row_id_set rows = select_rows(recs, str("d"), str_from_int(get_account_domain(account_id)));
    str account = str_from_int(account_id);
    bool extension = is_extension(account_id);
    bool first_entry = true;
    for (auto it = rows.rbegin(); it != rows.rend() && count > 0; ++it, --count) {
        int32_t rec = *it;
        str agent = get(recs, rec, "e"), group = get(recs, rec, "a");
        bool shown = extension ? str_equals(agent, account) ||
                                     hooks.has_permission(account_id, str_to_int(group),
                                                          str("playrec"), false)
                               : str_equals(group, account);
        if (!shown) continue;
        int32_t call = find_row(cdri, str("cid"), get(recs, rec, "c"));
        if (call == 0) continue;
        if (!first_entry) str_append(out, str(",\n"));
        first_entry = false;
        str_append(out, str_format("{\"file\":%d,\"from\":%j,\"to\":%j,\"agent\":%d,\"group\":%d,"
                                   "\"time\":%j}",
                                   rec, get(cdri, call, "f"), get(cdri, call, "t"),
                                   str_to_int(agent), str_to_int(group), get(cdri, call, "s")));
    }
    str_append_char(out, ']');
}

void trunks_json(int domain_id, str& out) {
    str_append_char(out, '[');
    std::set<int> ids;
    select_domain_trunks(domain_id, ids);
    bool first_entry = true;
    for (int t : ids) {
        if (!first_entry) str_append_char(out, ',');
        first_entry = false;
        str_append(out, str_format("{\"id\":%d,\"name\":%j}", t, get(trunks, t, "name")));
    }
    str_append_char(out, ']');
}

void registrations_json(int domain_id, str& out) {
    time_ms now = time_ms_now();
    str_append_char(out, '[');
    bool first_entry = true;
    for (int32_t reg : select_rows(registrations, str("domain"), str_from_int(domain_id),
                                   str("event"), str_empty)) {
        int account = str_to_int(get(registrations, reg, "fuser"));
        time_ms expiry = read_registration_expiry(get(registrations, reg, "date"));
        time_ms start = read_registration_time(get(registrations, reg, "start"));
        if (!first_entry) str_append_char(out, ',');
        first_entry = false;
        str_append(
            out,
            str_format("{\"id\":%d,\"user\":%j,\"ua\":%j,\"duration\":%d,"
                       "\"total\":%d,\"www\":%j,\"contact\":%j,\"adr\":%j}",
                       account, get_account_user(account), get(registrations, reg, "user_agent"),
                       expiry == 0 ? 0 : seconds_between(expiry, now),
                       start == 0 ? 0 : seconds_between(now, start), get(registrations, reg, "www"),
                       get(registrations, reg, "contact"), get(registrations, reg, "adr")));
    }
    str_append_char(out, ']');
}
