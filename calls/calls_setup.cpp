// The link's events in call control's terms: its records made into call
// control's requests and responses.
#include "calls/calls_setup.h"

#include "accounts/languages.h"
#include "calls/call_admission.h"
#include "calls/call_events.h"
#include "calls/call_neighbours.h"
#include "calls/call_objects.h"
#include "calls/call_recording.h"
#include "calls/call_setup_incoming.h"
#include "calls/dialog_events.h"
#include "calls/instant_messages.h"
#include "calls/presence_bodies.h"
#include "calls/registrar_decisions.h"
#include "calls/ringing.h"
#include "calls/transfer.h"
#include "link/control/ctrl_hooks.h"

void on_dialog_dtmf(const str& call_id, char key) {
    handle_dialog_dtmf({call_id, str(&key, 1)});
}

void on_dialog_response(const dialog_response_record& r) {
    dialog_response response;
    static_cast<dialog_response_record&>(response) = r;
    handle_dialog_response(response);
}

void on_get_dialog_policy(const dialog_request_record& r) {
    dialog_request request = make_dialog_request(r);
    authorize_incoming_call(request);
}

void on_get_dialog_state(const dialog_request_record& r) {
    dialog_request request = make_dialog_request(r);
    handle_incoming_call(request);
}

void relay_instant_message(int32_t from, int32_t to, const str& body, const str& type,
                           const str& subject) {
    send_instant_message(from, to, 0, body, type, subject, 0);
}

void on_dialog_refer(const refer_request_record& r) {
    refer_request request;
    static_cast<refer_request_record&>(request) = r;
    handle_dialog_refer(request);
}
