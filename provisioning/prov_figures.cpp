// Provisioning figures: the definitions they count are not read yet, so
// each is 0.
#include "provisioning/prov_figures.h"

int ringtone_entries_size() {
    return 0;
}
int pnp_entries_size() {
    return 0;
}
int pnp_prefix_size() {
    return 0;
}
int pnp_user_agent_size() {
    return 0;
}
