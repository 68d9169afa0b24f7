// The CTI server's table of what it needs of the web server; the control
// half's wiring fills it.
#include "interfaces/cti/cti_hooks.h"

cti_hook_table cti_hooks;
