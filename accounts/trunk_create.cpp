// Trunk UUIDs, the default dial plan of a domain's first trunk, and the
// copy of one form field into a trunk cell.
#include "accounts/trunk_create.h"

#include "base/random.h"
#include "link/common/uuid.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

str make_urn_uuid() {
    return str("urn:uuid:") + format_random_uuid(random_bytes(16));
}

void ensure_default_dial_plan(int domain_id, int trunk_id) {
    str domain = str_from_int(domain_id);
    if (find_row(dial_plan, str("domain"), domain) != 0) return;
    int32_t plan = new_row(dial_plan, false);
    if (plan == 0) return;
    set_cell(dial_plan, plan, "domain", domain, false, false);
    set_cell(dial_plan, plan, "name", str("Default"), true, false);
    set_cell(domains, domain_id, "default_dialplan", str_from_int(plan), true, false);
    int32_t entry = new_row(dial_plan_entry, false);
    if (entry == 0) return;
    set_cell(dial_plan_entry, entry, "id", str_from_int(plan), false, false);
    set_cell(dial_plan_entry, entry, "preference", str("100"), false, false);
    set_cell(dial_plan_entry, entry, "trunk", str_from_int(trunk_id), false, false);
    set_cell(dial_plan_entry, entry, "pattern", str("*"), true, false);
}

void set_trunk_cell_from_form(int trunk_id, const str& column, const str_map& fields,
                              const str& field, const str& fallback) {
    auto it = fields.find(field);
    if (it != fields.end())
        set_cell(trunks, trunk_id, column, it->second, false, false);
    else if (!str_is_empty(fallback))
        set_cell(trunks, trunk_id, column, fallback, false, false);
}
