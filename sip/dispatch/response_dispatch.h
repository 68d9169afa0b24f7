// Response dispatch of the server half.
#pragma once

struct sip_message;

// A received response that passed the filters. Caller holds srv_run_mutex.
void receive_response(sip_message& response);
