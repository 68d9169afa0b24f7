// The attendant's methods for call control: each event builds the handler
// on the call object (its primary leg), runs one method and destroys it,
// which writes the changed slots back.
#include "services/attendant_setup.h"

#include "calls/call_events.h"
#include "calls/call_handler.h"
#include "services/attendant_handler.h"

namespace {

// Bridges call control's events to attendant_handler: an event comes in with a call id, becomes a
// method call, and any result goes straight back. The functions here keep no state; what must last
// from one event to the next lies in the call object that the id names. Two tables publish them,
// while attendant_on_refer is exported by itself.
void on_ringing(int32_t call, const dialog_response& r) {
    attendant_handler h(call, 0);
    h.on_ringing(r);
}

bool on_connected(int32_t call, const dialog_response& r) {
    attendant_handler h(call, 0);
    return h.on_connected(r, r.internally_generated);
}

void on_failure(int32_t call, const dialog_response& r) {
    attendant_handler h(call, 0);
    h.on_failure(r.code, r, r.redirect);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    attendant_handler h(call, 0);
    h.on_hangup(leg, primary);
}

void on_new_call(int32_t call, const new_call_request& request) {
    attendant_handler h(call, 0);
    switch (request.entry) {
        case new_call_entry::intercom:
            h.on_intercom_call(request.text);
            break;
        case new_call_entry::cell_phone:
            h.on_cell_phone_call(request.text);
            break;
        // Any entry value without a case of its own lands here too and is handled as an ordinary
        // call to request.account.
        default:
            h.on_new_call(request.account, request.flag, request.alias);
            break;
    }
}

void on_leg_audio_end(int32_t call, int32_t, const str& call_id) {
    attendant_handler h(call, 0);
    h.on_leg_audio_end(call_id);
}

void on_leg_dtmf(int32_t call, const dtmf_event& event, const str& key) {
    attendant_handler h(call, 0);
    h.on_leg_dtmf(event.call_id, key);
}

void on_audio_end(int32_t call) {
    attendant_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    attendant_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t, const str& arg1, const str& arg2) {
    attendant_handler h(call, 0);
    h.on_timeout(arg1, arg2);
}

bool on_hold(int32_t call) {
    attendant_handler h(call, 0);
    return h.on_hold();
}

str get_moh_source(int32_t call, int32_t leg, int domain) {
    attendant_handler h(call, 0);
    return h.get_moh_source(leg, domain);
}

}  // namespace

// Matched by position. on_ringing and on_failure have the same signature, so swapping them would
// still compile and deliver each event to the wrong method.
const call_handler_methods attendant_call_methods = {
    on_ringing, on_connected, on_failure, on_hangup, on_new_call,
};

const call_event_methods attendant_event_methods = {
    on_audio_end, on_leg_audio_end, on_dtmf, on_leg_dtmf, on_timeout, on_hold, get_moh_source,
};

void attendant_on_refer(int32_t call, int referring_account) {
    attendant_handler h(call, 0);
    h.on_refer(referring_account);
}
