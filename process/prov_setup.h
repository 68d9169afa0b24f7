// The phone provisioning descriptions read at start-up, and the copy of the
// plug-and-play fields that the server half answers SIP subscriptions from.
#pragma once

// Reads the descriptions named by the settings pnp_description,
// ring_description and dialplan_description through the web file look-up.
void load_provisioning_descriptions();
// Hands the server half the plug-and-play fields of the definitions in
// force. Takes srv_run_mutex (lock order: control, then server).
void publish_pnp_definitions();
