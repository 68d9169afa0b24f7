// The page commands' hook table, empty until the control half's wiring
// fills it.
#include "web/commands/command_hooks.h"

page_command_hooks page_hooks = {};
