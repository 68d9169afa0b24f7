// Provisioning figures for the status report.
#include "provisioning/prov_figures.h"

#include "provisioning/pnp_definitions.h"
#include "provisioning/ringtones.h"

// Reports how many ringtones, definitions, prefix entries and prefix user agents are loaded by
// reading the live containers, so figures follow each reload.
int ringtone_entries_size() {
    return ringtone_count();
}
int pnp_entries_size() {
    return static_cast<int>(pnp_definitions.size());
}
int pnp_prefix_size() {
    return static_cast<int>(pnp_prefix_index.size());
}
int pnp_user_agent_size() {
    return static_cast<int>(pnp_prefix_user_agents.size());
}
