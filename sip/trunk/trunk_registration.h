// Trunk registration of the server half: the REGISTER dialogs towards the
// carriers and their answers.
#pragma once

struct sip_message;

// A final or provisional response to a request a trunk sent (its REGISTER,
// DISCOVER or keep-alive), the transaction layer's own 408 and 503
// included: true when it was the trunk's and is handled. Caller holds
// srv_run_mutex.
bool handle_trunk_response(sip_message& response);
