// The map of watched phone buttons, filled and pruned by the registrations.
#include "calls/button_watches.h"

#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

button_watch_map button_watches;

namespace {

void remove_everywhere(int registration_id) {
    for (auto type = button_watches.begin(); type != button_watches.end();) {
        for (auto account = type->second.begin(); account != type->second.end();) {
            for (auto button = account->second.begin(); button != account->second.end();) {
                button->second.erase(registration_id);
                button = button->second.empty() ? account->second.erase(button) : std::next(button);
            }
            account = account->second.empty() ? type->second.erase(account) : std::next(account);
        }
        type = type->second.empty() ? button_watches.erase(type) : std::next(type);
    }
}

}  // namespace

void clear_button_watches() {
    button_watches.clear();
}

void update_button_watches(int account_id, int registration_id, bool add) {
    // A removed registration may have lost its list already: its watches go
    // wherever they are.
    if (!add) return remove_everywhere(registration_id);
    int list = str_to_int(get(registrations, registration_id, "buttons"));
    if (list <= 0 || !row_exists(button_lists, list)) return;
    for (const char* type : {"login", "redirect", "dnd", "mwi"}) {
        row_id_set rows =
            select_rows(buttons, str("type"), str(type), str("profile"), str_from_int(list));
        if (rows.empty()) continue;
        auto& account = button_watches[str(type)][account_id];
        for (int32_t row : rows)
            account[row].insert(registration_id);
    }
}
