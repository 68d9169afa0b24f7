// Agent-group view caches: not built yet, so both are 0.
#include "web/action_figures.h"

int ajax_acd_agents_size() {
    return 0;
}
int ajax_acd_calls_size() {
    return 0;
}
