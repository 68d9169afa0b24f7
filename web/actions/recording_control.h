// The recording buttons of a user's page: which to show for the call the
// user is in, and what a press does. Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "web/server/http_connection.h"

// From the variable "user" sets "idle", "rec", "adhoc" and "mute".
void recording_page_state(str_map& variables);
// "on", "off", "abort", "mute" or "unmute" for the account's call.
void web_recording_command(int account_id, const str& command);
