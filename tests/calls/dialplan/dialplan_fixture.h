// Dial-plan rows for the tests of the dial plan and of the outbound calls.
#pragma once

#include <string>

#include "store/table.h"
#include "store/table_catalogue.h"

// A memory row of the plan's entries; trunk is a trunk id in decimal or
// one of "-", "+" and "*".
inline int32_t add_dialplan_entry(int plan, int preference, const char* pattern,
                                  const std::string& trunk, const char* replacement) {
    int32_t row = new_row(dial_plan_entry, false);
    set_cell(dial_plan_entry, row, "id", str_from_int(plan), false, false);
    set_cell(dial_plan_entry, row, "preference", str_from_int(preference), false, false);
    set_cell(dial_plan_entry, row, "pattern", str(pattern), false, false);
    set_cell(dial_plan_entry, row, "trunk", str(trunk.c_str()), false, false);
    set_cell(dial_plan_entry, row, "replacement", str(replacement), false, false);
    return row;
}
