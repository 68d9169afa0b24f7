// Request dispatch of the server half: the answers to requests that belong
// to no call port and no dialog, given without keeping any state.
#pragma once

#include "base/limit_report.h"
#include "base/str.h"

struct sip_message;

// An out-of-dialog OPTIONS or a PING is answered at once and dispatched no
// further: true when it was.
bool answer_keep_alive(sip_message& request);
// Dispatches a received request. Caller holds srv_run_mutex. A new INVITE
// from an address that holds a quarter of the call ports with its calls
// already (a trunk's excepted) gets 503.
void travel_forward(sip_message& request);
extern limit_report calls_per_source_limit;
// Answers the request without state: a To tag of its own when the request
// has none (the same tag for every retransmission), then send_packet.
void answer_stateless(sip_message& request, int code, const str& reason);
void answer_stateless(sip_message& request, int code, const char* reason);
