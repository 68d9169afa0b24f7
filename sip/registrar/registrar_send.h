// Requests the registrar of the server half sends inside the REGISTER and
// SUBSCRIBE dialogs of its registrations, and the registration a received
// request came from. Everything here needs srv_run_mutex.
#pragma once

#include <map>
#include <vector>

#include "base/str.h"

struct sip_message;
struct sip_address;
struct registrar_dialog;

// The Call-ID of the granted registration whose source transport and
// address sent the request and whose From user is the request's; empty when
// none. Of several the last is taken, with a log line.
str registration_of_request(sip_message& request);

// A request to a registered device along the registration's route set,
// with the registration's credentials for a challenge.
void send_via_registration(registrar_dialog& registration, sip_message& request);
// SendNotify: the NOTIFY of an event to the dialog's device.
void notify_registrar_dialog(registrar_dialog& dialog, const str& event, const str& content_type,
                             const str& body);
// SendMessage: one request of the control half's making to the device.
void request_to_registrar_dialog(registrar_dialog& dialog, const str& method, const str& to,
                                 const str& from, const str& call_id, const str& content_type,
                                 const str& body, const std::map<str, str, str_less_fn>& headers);
// Loose or strict routing over the dialog's route set, through the flow's
// outbound proxy when it has one, then send_packet.
void send_in_registrar_dialog(registrar_dialog& dialog, sip_message& request);

// Routes the request over a route set whose last element is the target;
// false (and a log line) when the set is empty. flow_proxy, when not empty,
// is the outbound proxy to use.
bool route_request(sip_message& request, std::vector<sip_address> route_set,
                   const str& flow_proxy, uint32_t domain);

// A response to a request the registrar sent in one of its dialogs (NOTIFY,
// MESSAGE), the transaction layer's own 408 and 503 included: true when it
// was the registrar's and is handled. Caller holds srv_run_mutex.
bool handle_registrar_response(sip_message& response);
// The registrar's requests still waiting for a final response.
int registrar_requests_waiting();
// Reset: forgets the waiting requests, and the CSeq store entries made for
// them alone.
void forget_registrar_requests();
// The CSeq store entries of the dialog's NOTIFYs, when the dialog goes.
void delete_registrar_cseqs(const registrar_dialog& dialog);
