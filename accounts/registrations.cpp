// Removal of registrations with what hangs on them, registered time and the
// call counts of accounts.
#include "accounts/registrations.h"

#include "accounts/account_hooks.h"
#include "accounts/account_lookup.h"
#include "base/time_text.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// 2000-01-01 in milliseconds: an earlier "start" is no wall-clock time.
const time_ms earliest_wall_time = 946684800000ull;

}  // namespace

str registration_time_text(time_ms t) {
    return time_ms_format(t);
}

time_ms read_registration_time(const str& text) {
    for (int i = 0; i < str_length(text); i++) {
        unsigned char c = str_char_at(text, i);
        if ((c < '0' || c > '9') && c != '.') return 0;
    }
    time_ms t = time_ms_parse(text);
    return t < earliest_wall_time ? 0 : t;
}

time_ms read_registration_expiry(const str& date) {
    // The registrar's form: 16 hexadecimal digits of the monotonic clock.
    if (str_length(date) == 16) {
        time_ns expiry = time_ns_from_hex(date);
        if (expiry != 0)
            return time_ms(int64_t(time_ms_now()) +
                           (int64_t(expiry) - int64_t(time_ns_now())) / 1000000);
    }
    return read_registration_time(date);
}

bool registration_unexpired(const str& date, time_ms now, time_ns now_clock) {
    if (str_length(date) == 16) {
        time_ns expiry = time_ns_from_hex(date);
        if (expiry != 0) return expiry > now_clock;
    }
    return read_registration_time(date) > now;
}

void delete_registration(int registration_id) {
    if (registration_id <= 0) return;
    if (row_exists(registrations, registration_id) &&
        str_is_empty(get(registrations, registration_id, "event"))) {
        int account = str_to_int(get(registrations, registration_id, "fuser"));
        hooks.update_button_watches(account, registration_id, false);
        account_registration_time(account);
    }
    delete_rows(regidx, str("reg"), str_from_int(registration_id));
    delete_row(registrations, registration_id);
}

void delete_registrations_where(const str& column, const str& value) {
    for (int32_t id : select_rows(registrations, column, value))
        delete_registration(id);
}

int account_registration_time(int account_id) {
    if (!is_extension(account_id)) return 0;
    int row = get_extension_id(account_id);
    int total = str_to_int(get(extensions, row, "total_reg"));
    row_id_set bindings =
        select_rows(registrations, str("fuser"), str_from_int(account_id), str("event"), str_empty);
    if (bindings.empty()) return total;
    time_ms now = time_ms_now();
    for (int32_t reg : bindings) {
        time_ms start = read_registration_time(get(registrations, reg, "start"));
        if (start == 0 || start > now) continue;
        int elapsed = int((now - start + 500) / 1000);
        int accounted = str_to_int(get(registrations, reg, "accounted"));
        if (elapsed <= accounted) continue;
        total += elapsed - accounted;
        set_cell(registrations, reg, "accounted", str_from_int(elapsed), true, false);
    }
    if (row_exists(extensions, row))
        set_cell(extensions, row, "total_reg", str_from_int(total), true, false);
    return total;
}

int count_account_legs(int account_id) {
    return count(legs, str("ext"), str_from_int(account_id));
}

int count_account_connected_legs(int account_id) {
    int n = 0;
    for (int32_t leg : select_rows(legs, str("ext"), str_from_int(account_id)))
        if (!str_is_empty(get(legs, leg, "connect"))) n++;
    return n;
}
