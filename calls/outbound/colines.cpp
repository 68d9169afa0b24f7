// CO-lines of the trunks: their list, their creation and removal.
#include "calls/outbound/colines.h"

#include <set>

#include "accounts/account_create.h"
#include "accounts/account_lookup.h"
#include "accounts/account_upkeep.h"
#include "accounts/form_session.h"
#include "base/text_utils.h"
#include "calls/call_log.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// Goes from the line's row to its account; the type is part of the search because an "id" can be a
// row of another table. Callers treat 0 as a line without an account and skip it.
int line_account(int32_t coline) {
    return first_where(users, str("type"), str("colines"), str("id"), str_from_int(coline));
}

// Splits at the first colon, as type_part does: "L2:i" gives "L2" here and "i" there. An item
// without a colon is all name and has an empty type.
str name_part(const str& item) {
    int colon = str_find(item, str(":"));
    return colon < 0 ? item : str_left(item, colon);
}

str type_part(const str& item) {
    int colon = str_find(item, str(":"));
    return colon < 0 ? str() : str_from(item, colon + 1);
}

}  // namespace

// Looks only at the leg. A line that an account has seized but not yet used still counts as free
// here; allocate_coline checks the seizing account separately.
bool coline_is_free_on_trunk(int trunk, int32_t coline) {
    if (str_to_int(get(colines, coline, "trunk")) != trunk) return false;
    return str_is_empty(get(colines, coline, "leg"));
}

void coline_list_text(int trunk, str& list, str& dialog_permission) {
    list = str();
    dialog_permission = str();
    bool first = true;
    for (int32_t row : select_rows(colines, str("trunk"), str_from_int(trunk))) {
        int account = line_account(row);
        if (!account) continue;
        // Taken from the first line that has an account. One value can stand for the trunk because
        // update_colines writes the same permission to every line account it keeps or creates.
        if (first) dialog_permission = get(users, account, "dialog_subscribe");
        first = false;
        if (!str_is_empty(list)) str_append_char(list, ' ');
        list = list + get_account_user(account);
        str type = get(colines, row, "type");
        if (!str_is_empty(type)) list = list + str(":") + type;
    }
}

// Compares the wanted items with the existing rows in two passes: the first updates or deletes
// existing lines and strikes the matched items off the set, the second creates what is left.
void update_colines(int trunk, const str& list, const str& dialog_permission,
                    form_session& session) {
    int domain = str_to_int(get(trunks, trunk, "domain"));
    // A set, so an item repeated in the list is handled once.
    std::set<str, str_less_fn> items;
    for (const str& item : split_to_list(list, ' '))
        items.insert(item);
    for (int32_t row : select_rows(colines, str("trunk"), str_from_int(trunk))) {
        int account = line_account(row);
        if (!account) continue;
        str name = get_account_user(account);
        // Compares names only, since the type may be what changed: the item "L2:i" matches an
        // existing line L2 whatever its present type.
        auto kept = items.begin();
        while (kept != items.end() && name_part(*kept) != name)
            ++kept;
        if (kept == items.end()) {
            call_log(domain, LOG_TRUNK, 7, "Deleting coline %s (user = %d) from the system", name,
                     account);
            delete_account(account);
            continue;
        }
        set_cell(users, account, "dialog_subscribe", dialog_permission, true, false);
        set_cell(colines, row, "type", type_part(*kept), true, false);
        // "existis" is the wording operators know from the logs.
        call_log(domain, LOG_TRUNK, 7, "coline %s already existis", name);
        call_log(domain, LOG_TRUNK, 7, "Erasing coline %s from the list", name);
        // Must follow the last use of `kept`. An item left in the set would be created a second
        // time by the loop below.
        items.erase(kept);
    }
    for (const str& item : items) {
        str name = name_part(item);
        if (str_is_empty(name)) continue;
        call_log(domain, LOG_TRUNK, 7, "coline %s is being created, size = %d", name, 1);
        str_list names;
        names.push_back(name);
        // The account comes before the row, so a refused creation leaves no line row behind. It
        // also ends the update: items after the refused one are not created, while changes already
        // made remain.
        int account = create_user(session, names, str("colines"));
        if (!account) {
            call_log(domain, LOG_TRUNK, 4, "Could not create CO line %s", name);
            return;
        }
        int32_t row = new_row(colines, true);
        // Ties the account to its line; line_account finds it by this id and the type "colines".
        set_cell(users, account, "id", str_from_int(row), true, false);
        set_cell(users, account, "dialog_subscribe", dialog_permission, true, false);
        set_cell(colines, row, "trunk", str_from_int(trunk), true, false);
        set_cell(colines, row, "type", type_part(item), true, false);
    }
}
