// The trunk call handler's methods for call control: each event builds the
// handler on the call object (its primary leg), runs one method and
// destroys it, which writes the changed slots back.
#include "services/extcall_setup.h"

#include "services/extcall_handler.h"

namespace {

void on_ringing(int32_t call, const dialog_response& r) {
    extcall_handler h(call, 0);
    h.on_ringing(r.has_sdp);
}

bool on_connected(int32_t call, const dialog_response&) {
    extcall_handler h(call, 0);
    return h.on_connected();
}

void on_failure(int32_t call, const dialog_response& r) {
    extcall_handler h(call, 0);
    h.on_failure(r.code, r.explanation, r.call_id);
}

void on_hangup(int32_t call, int32_t leg, int32_t primary) {
    extcall_handler h(call, 0);
    h.on_hangup(leg, primary);
}

void on_new_call(int32_t call, const new_call_request& request) {
    extcall_handler h(call, 0);
    h.dial(request.text);
}

void on_audio_end(int32_t call) {
    extcall_handler h(call, 0);
    h.on_audio_end();
}

void on_dtmf(int32_t call, int32_t, const str& key) {
    extcall_handler h(call, 0);
    h.on_dtmf(key);
}

void on_timeout(int32_t call, int32_t leg, const str& arg1, const str& arg2) {
    extcall_handler h(call, 0);
    h.on_timeout(arg1, arg2, leg);
}

bool on_hold(int32_t call) {
    extcall_handler h(call, 0);
    return h.on_hold();
}

str get_moh_source(int32_t call, int32_t leg, int domain) {
    extcall_handler h(call, 0);
    return h.get_moh_source(leg, domain);
}

}  // namespace

const call_handler_methods extcall_call_methods = {
    on_ringing, on_connected, on_failure, on_hangup, on_new_call,
};

// The handler has no methods for the other legs' prompts and keys.
const call_event_methods extcall_event_methods = {
    on_audio_end, nullptr, on_dtmf, nullptr, on_timeout, on_hold, get_moh_source,
};

void extcall_ask_number(int32_t call) {
    extcall_handler h(call, 0);
    h.ask_number();
}

void extcall_ask_pin(int32_t call) {
    extcall_handler h(call, 0);
    h.ask_pin();
}
