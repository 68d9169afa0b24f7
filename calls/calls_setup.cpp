// Fills the control half's link entries that call control serves. An entry
// whose part of call control does not exist yet stays with the link's "no
// handler" answer.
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

namespace {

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

}  // namespace

void connect_calls(void (*record_call_stats)(const str& key, time_ms t, int calls, int legs)) {
    call_neighbours.record_call_stats = record_call_stats;
    ctrl_link_hooks.handle_dialog_response = on_dialog_response;
    ctrl_link_hooks.handle_dialog_hangup = handle_dialog_hangup;
    ctrl_link_hooks.authorize_incoming_call = on_get_dialog_policy;
    ctrl_link_hooks.handle_incoming_call = on_get_dialog_state;
    ctrl_link_hooks.hangup_call = hangup_call;
    ctrl_link_hooks.handle_dialog_record = handle_dialog_record;
    ctrl_link_hooks.set_call_cmc = set_call_cmc;
    ctrl_link_hooks.handle_dialog_eof = handle_dialog_eof;
    ctrl_link_hooks.handle_dialog_dtmf = on_dialog_dtmf;
    ctrl_link_hooks.handle_dialog_timeout = handle_dialog_timeout;
    ctrl_link_hooks.handle_dialog_hold = handle_dialog_hold;
    ctrl_link_hooks.handle_rtp_send_codec = handle_rtp_send_codec;
    ctrl_link_hooks.set_leg_state = set_leg_state;
    ctrl_link_hooks.get_max_call_duration = get_max_call_duration;
    ctrl_link_hooks.get_call_language = get_call_language;
    ctrl_link_hooks.get_domain_tone_language = get_domain_tone_language;
    ctrl_link_hooks.handle_dialog_refer = on_dialog_refer;
    ctrl_link_hooks.on_message_receipt = on_message_receipt;
    ctrl_link_hooks.find_message_account = find_message_account;
    ctrl_link_hooks.send_instant_message = relay_instant_message;
    registrar_hooks.send_presence_list_notify = send_presence_list_notify;
    ctrl_link_hooks.get_register_policy = get_register_policy;
    ctrl_link_hooks.registration_request = registration_request;
    ctrl_link_hooks.registration_request_update = registration_request_update;
    ctrl_link_hooks.expire_registration = expire_registration;
}
