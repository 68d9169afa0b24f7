// Registration lists of an account.
#include "calls/registration_list.h"

#include "base/time_text.h"
#include "base/time_values.h"
#include "store/row_query.h"
#include "store/table_catalogue.h"

row_id_set get_valid_registrations(int account, const str& event) {
    row_id_set out;
    time_ns now = time_ns_now();
    for (int32_t id : select_rows(regidx, str("user"), str_from_int(account))) {
        int32_t reg = str_to_int(get(regidx, id, "reg"));
        if (!row_exists(registrations, reg) || !str_equals(get(registrations, reg, "event"), event))
            continue;
        str date = get(registrations, reg, "date");
        if (!str_is_empty(date) && time_ns_from_hex(date) <= now) continue;
        out.insert(reg);
    }
    return out;
}
