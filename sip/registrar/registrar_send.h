// Requests the registrar of the server half sends inside the REGISTER and
// SUBSCRIBE dialogs of its registrations.
#pragma once

struct sip_message;

// A response to a request the registrar sent in one of its dialogs (NOTIFY,
// MESSAGE), the transaction layer's own 408 and 503 included: true when it
// was the registrar's and is handled. Caller holds srv_run_mutex.
bool handle_registrar_response(sip_message& response);
