// Agent-group event callouts: one HTTP(S) POST, JSON or SOAP, per event of a
// queued call to the URL of the group's `soap_welcome` column. Queued with
// the HTTP client and its time-outs; the call never waits for the answer.
// Caller holds ctrl_run_mutex.
#pragma once

#include <cstdint>

#include "base/str.h"
#include "net/web_client.h"
#include "services/app_server_bodies.h"

// Sends the event (state, reason) of the call object to the group's
// service; nothing when the group has none. An empty state takes the call's
// queue state.
void acd_post_event(int group, int32_t call, const str& state, const str& reason);
// The call object left the group for another serving account.
void acd_post_call_left(int group, int32_t call);
void fill_acd_callout(acd_callout& record, int32_t call, const str& state);
// The HTTP client's completion callback: logs the status code.
void acd_callout_done(const str& tag, const str& address, const str& upload_file, int code,
                      const str& body, const http_header_list& headers);

// The mail sent to an agent connected to a queued call, filled by the
// control half's wiring (interfaces/); unset sends nothing.
struct acd_mail_hook_table {
    void (*email_acd_connect)(int32_t call, int group, int agent);
};
extern acd_mail_hook_table acd_mail_hooks;
// The connect mail when the group's `ecf` is "true".
void send_acd_connect_email(int32_t call, int group, int agent);
