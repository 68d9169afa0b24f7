// CSTA event delivery: events of leg state changes and of account settings,
// each framed with the invoke id "9999" and sent on the connection of every
// monitor's session. Nothing is queued or repeated. Caller holds
// ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"

// Sends one event text to the session of one monitor.
void csta_send_event(int32_t monitor, const str& xml);
// Sends to every monitor of the device, ascending:
// <?xml ... ?><ROOT xmlns="ed4"><monitorCrossRefID>N</monitorCrossRefID>BODY</ROOT>
// body is inserted as it stands (the caller escapes its values). Returns the
// number of monitors.
int csta_send_device_event(const str& device, const char* root, const str& body);

// Call control's hook: a leg changed state (state empty: its state column)
// or ended ("terminated"); reason "normal" or "redirected".
void csta_notify_leg_state(int32_t leg, const str& state, const str& reason);
// The accounts' hook: dnd, cfa, cfb, cfn or cfn_timeout of an extension
// changed to value, or a binding was added ("REGISTER", "true") or removed
// ("REGISTER", "false").
void csta_notify_account_setting(int account, const str& setting, const str& value);
