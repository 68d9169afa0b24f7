// The map of watched phone buttons, filled and pruned by the registrations.
#include "calls/button_watches.h"

button_watch_map button_watches;

void clear_button_watches() {
    button_watches.clear();
}
