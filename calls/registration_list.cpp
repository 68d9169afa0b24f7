// Registration lists of an account.
#include "calls/registration_list.h"

#include "base/time_values.h"
#include "calls/registrar_decisions.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

// Merges two sources, rows whose `tuser` is the account and rows that `regidx` points to, and
// judges both against one time; because is_registration_valid deletes expired rows, listing also
// prunes.
row_id_set get_valid_registrations(int account, const str& event) {
    row_id_set out;
    time_ns now = time_ns_now();
    str user = str_from_int(account);
    for (int32_t reg : select_rows(registrations, str("tuser"), user, str("event"), event))
        if (is_registration_valid(reg, now)) out.insert(reg);
    for (int32_t id : select_rows(regidx, str("user"), user, str("event"), event)) {
        int32_t reg = str_to_int(get(regidx, id, "reg"));
        // A `regidx` entry may hold no id or name a deleted row.
        if (reg > 0 && row_exists(registrations, reg) && is_registration_valid(reg, now))
            out.insert(reg);
    }
    return out;
}
