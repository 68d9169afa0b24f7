// Sizes of the provisioning definitions read by the status report.
#pragma once

int ringtone_entries_size();
int pnp_entries_size();
int pnp_prefix_size();
int pnp_user_agent_size();
