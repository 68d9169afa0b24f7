// The map of watched phone buttons, filled and pruned by the registrations.
#include "calls/button_watches.h"

button_watch_map button_watches;

void clear_button_watches() {
    button_watches.clear();
}

void update_button_watches(int, int registration_id, bool add) {
    if (add) return;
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
