// The hook table of the control half's link end; every entry starts unset.
#include "link/control/ctrl_hooks.h"

#include "base/log.h"

ctrl_link_hook_table ctrl_link_hooks = {};

void ctrl_hook_missing(const char* name) {
    log_format(LOG_SOAP, 3, "link: no handler for %s", name);
}
