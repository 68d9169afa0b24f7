// The responses to a call port's own requests: the records of open requests
// kept, our INVITE's answers acknowledged, redirections followed, and every
// answer to the INVITE reported as DialogResponse; and the dialog's BYE.
// Everything here needs srv_run_mutex.
#pragma once

#include "base/limit_report.h"
#include "base/str.h"

struct call_port;
struct sip_message;

// A response (not 100) to a request the port sent; response dispatch calls
// it and may end the port afterwards. A response the transaction layer made
// itself carries local_response. A followed redirect leaves the status 299;
// a call follows five at most, so that a loop of 3xx answers ends.
void handle_port_response(call_port& port, sip_message& response);
extern limit_report call_port_redirects_limit;
void handle_invite_response(call_port& port, sip_message& response);
void clear_sent_request(call_port& port);
// BYE from the port's From, To and Call-ID, to the far end's tag.
void send_port_bye(call_port& port, const str& remote_tag);
