// The commands that browsers send on a websocket: live views, call control
// from the web and chat. Caller holds ctrl_run_mutex.
#pragma once

#include "base/str.h"

struct http_connection;

// Executes one message (a JSON object naming its "action").
void process_websocket_command(http_connection& c, const str& message);

// True when the flag is set and the call object belongs to the domain.
bool is_call_in_domain(bool domain_admin, int call, int domain_id);
// True when the account has a leg in the call object of its domain.
bool is_party_to_call(int call, int account_id, int domain_id);
// The message is one to ignore without a trace: its third ":"-separated
// field, cut before "}", is "null".
bool is_null_websocket_message(const str& message);
