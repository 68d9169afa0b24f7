// Response dispatch of the server half: the responses to our own requests,
// received or made by the transaction layer itself, go to the trunks, the
// registrar or the call ports.
#pragma once

struct sip_message;

// A received response that passed the filters: to its client transaction,
// or dropped with a log line when it matches none. Caller holds
// srv_run_mutex.
void receive_response(sip_message& response);
// A response to one of our requests; internal: the transaction layer made
// it (a 408 or 503). 100 goes no further; then the trunks, the registrar
// and travel_backward in turn. Caller holds srv_run_mutex.
void dispatch_response(sip_message& response, bool internal);
// The call ports' part of response dispatch: drops 100, reports every
// other response to a MESSAGE with MessageReceipt, and gives a response to
// a port's own request to its port, which ends after a failed INVITE, a
// CANCEL that timed out or the final answer to its BYE.
void travel_backward(sip_message& response, bool internal);

// Sees every response dispatch_response passes on (the test harness prints
// them); unset: nothing.
extern void (*response_observer)(const sip_message& response, bool internal);
