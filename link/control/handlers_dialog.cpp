// Handlers of the dialog messages. A message without a call identifier
// names no leg and is dropped before its consumer; the consumers find the
// leg with find_leg_by_dialog_id.
#include "link/control/handlers_dialog.h"

#include "base/log.h"
#include "link/common/message_text.h"
#include "link/control/ctrl_dispatch.h"
#include "link/control/ctrl_hooks.h"
#include "link/control/dialog_request.h"
#include "store/row_query.h"
#include "store/table.h"
#include "store/table_catalogue.h"

namespace {

// The children that GetDialogPolicy and GetDialogState share, and those
// only the state request carries.
void read_dialog_request(const link_message& message, dialog_request& r) {
    str from, to, uri, codec, privacy, alert;
    message_field fields[] = {{"Call-ID", &r.call_id},
                              {"From", &from},
                              {"To", &to},
                              {"URI", &uri},
                              {"Transport", &r.transport},
                              {"Trunk", &r.trunk},
                              {"Identity", &r.identity},
                              {"Id", &r.id},
                              {"PAI", &r.pai},
                              {"RPI", &r.rpi},
                              {"SIP-ID", &r.sip_id},
                              {"Codec", &codec},
                              {"Replaces", &r.replaces},
                              {"Privacy", &privacy},
                              {"Alert-Info", &alert},
                              {"FromTag", &r.from_tag},
                              {"ToTag", &r.to_tag}};
    read_first_children(message, fields);
    uri_set(r.uri, uri);
    sip_address_set(r.from, from);
    sip_address_set(r.to, to);
    r.codec = str_to_int(codec);
    r.privacy = is_true_flag(privacy);
    r.alert_info = is_true_flag(alert);
}

// Reads Call-ID and one more child; false when the identifier is empty.
bool read_id_and(const link_message& message, str& call_id, const char* name, str* value) {
    str ignored;
    message_field fields[] = {{"Call-ID", &call_id}, {name, value ? value : &ignored}};
    read_first_children(message, fields);
    return !str_is_empty(call_id);
}

}  // namespace

void ctrl_on_get_dialog_policy(const link_message& message) {
    dialog_request r;
    read_dialog_request(message, r);
    if (str_is_empty(r.call_id)) return;
    if (!ctrl_link_hooks.authorize_incoming_call)
        return ctrl_hook_missing("authorize_incoming_call");
    ctrl_link_hooks.authorize_incoming_call(r);
}

void ctrl_on_get_dialog_state(const link_message& message) {
    dialog_request r;
    read_dialog_request(message, r);
    if (str_is_empty(r.call_id)) return;
    if (!ctrl_link_hooks.handle_incoming_call) return ctrl_hook_missing("handle_incoming_call");
    ctrl_link_hooks.handle_incoming_call(r);
}

void ctrl_on_dialog_response(const link_message& message) {
    dialog_response r;
    str cseq, code, has_sdp;
    message_field fields[] = {{"Call-ID", &r.call_id},         {"CSeq", &cseq},
                              {"Code", &code},                 {"Method", &r.method},
                              {"State", &r.state},             {"Redirect", &r.redirect},
                              {"Explanation", &r.explanation}, {"HasSdp", &has_sdp},
                              {"FromTag", &r.from_tag},        {"ToTag", &r.to_tag}};
    read_first_children(message, fields);
    if (str_is_empty(r.call_id)) return;
    r.cseq = str_to_unsigned(cseq);
    r.code = str_to_int(code);
    r.has_sdp = is_true_flag(has_sdp);
    if (!ctrl_link_hooks.handle_dialog_response) return ctrl_hook_missing("handle_dialog_response");
    ctrl_link_hooks.handle_dialog_response(r);
}

void ctrl_on_dialog_hangup(const link_message& message) {
    str call_id, reason, report;
    message_field fields[] = {{"Call-ID", &call_id}, {"Reason", &reason}, {"Report", &report}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.handle_dialog_hangup) return ctrl_hook_missing("handle_dialog_hangup");
    ctrl_link_hooks.handle_dialog_hangup(call_id, reason, report);
}

void ctrl_on_dialog_refer(const link_message& message) {
    refer_request r;
    str cseq;
    message_field fields[] = {{"CSeq", &cseq},
                              {"Call-ID", &r.call_id},
                              {"ReferTo", &r.refer_to},
                              {"ReferredBy", &r.referred_by},
                              {"UserAgent", &r.user_agent}};
    read_first_children(message, fields);
    if (str_is_empty(r.call_id)) return;
    r.cseq = str_to_unsigned(cseq);
    if (!ctrl_link_hooks.handle_dialog_refer) return ctrl_hook_missing("handle_dialog_refer");
    ctrl_link_hooks.handle_dialog_refer(r);
}

void ctrl_on_dialog_rec(const link_message& message) {
    str call_id, state;
    if (!read_id_and(message, call_id, "State", &state)) return;
    if (!ctrl_link_hooks.handle_dialog_record) return ctrl_hook_missing("handle_dialog_record");
    ctrl_link_hooks.handle_dialog_record(call_id, state);
}

void ctrl_on_cmc(const link_message& message) {
    str call_id, cmc;
    if (!read_id_and(message, call_id, "Cmc", &cmc)) return;
    int32_t leg = find_leg_by_dialog_id(call_id);
    int32_t call = leg ? str_to_int(get(legs, leg, "ref")) : 0;
    if (!call) {
        log_format(LOG_SIP, 8, "CMC: Call %s not found", call_id);
        return;
    }
    if (!ctrl_link_hooks.set_call_cmc) return ctrl_hook_missing("set_call_cmc");
    ctrl_link_hooks.set_call_cmc(call, cmc);
}

void ctrl_on_dialog_hold(const link_message& message) {
    str call_id, state;
    if (!read_id_and(message, call_id, "State", &state)) return;
    if (!ctrl_link_hooks.handle_dialog_hold) return ctrl_hook_missing("handle_dialog_hold");
    ctrl_link_hooks.handle_dialog_hold(call_id, state);
}

void ctrl_on_dialog_timeout(const link_message& message) {
    str call_id, arg1, arg2;
    message_field fields[] = {{"Call-ID", &call_id}, {"Arg1", &arg1}, {"Arg2", &arg2}};
    read_first_children(message, fields);
    if (str_is_empty(call_id)) return;
    if (!ctrl_link_hooks.handle_dialog_timeout) return ctrl_hook_missing("handle_dialog_timeout");
    ctrl_link_hooks.handle_dialog_timeout(call_id, arg1, arg2);
}

void ctrl_on_dialog_dtmf(const link_message& message) {
    str call_id, key;
    if (!read_id_and(message, call_id, "DTMF", &key)) return;
    // One key: a digit, "*", "#" or one of the letters of the server half.
    if (str_length(key) != 1) {
        log_format(LOG_SOAP, 4, "DialogDTMF: No single key in %s", key);
        return;
    }
    if (!ctrl_link_hooks.handle_dialog_dtmf) return ctrl_hook_missing("handle_dialog_dtmf");
    ctrl_link_hooks.handle_dialog_dtmf(call_id, char(str_char_at(key, 0)));
}

void ctrl_on_dialog_end(const link_message& message) {
    str call_id;
    if (!read_id_and(message, call_id, "Call-ID", nullptr)) return;
    int32_t leg = find_leg_by_dialog_id(call_id);
    if (!leg || str_equals_cstr(get(legs, leg, "state"), "terminated")) return;
    int32_t call = str_to_int(get(legs, leg, "ref"));
    if (!call) return;
    log_format(LOG_SIP, 5, "Terminating call %s", call_id);
    if (!ctrl_link_hooks.hangup_call) return ctrl_hook_missing("hangup_call");
    ctrl_link_hooks.hangup_call(call, 486, str("Busy Here"));
}

void ctrl_on_dialog_eof(const link_message& message) {
    str call_id;
    if (!read_id_and(message, call_id, "File", nullptr)) return;
    if (!ctrl_link_hooks.handle_dialog_eof) return ctrl_hook_missing("handle_dialog_eof");
    ctrl_link_hooks.handle_dialog_eof(call_id);
}

void ctrl_on_rtp_send_codec(const link_message& message) {
    str call_id, codec;
    if (!read_id_and(message, call_id, "Codec", &codec)) return;
    if (!ctrl_link_hooks.handle_rtp_send_codec) return ctrl_hook_missing("handle_rtp_send_codec");
    ctrl_link_hooks.handle_rtp_send_codec(call_id, codec);
}

void ctrl_on_update_cid(const link_message& message) {
    str old_id, new_id;
    message_field fields[] = {{"Old", &old_id}, {"New", &new_id}};
    read_first_children(message, fields);
    if (str_is_empty(old_id) || str_is_empty(new_id)) return;
    // The lowest leg of that Call-ID still waiting for its port.
    int32_t leg = first_where(legs, str("cid"), old_id, str("id"), str_empty);
    if (!leg) return;
    set_cell(legs, leg, "id", new_id, true, false);
}

void ctrl_on_file_written(const link_message& m) {
    str message, file;
    message_field fields[] = {{"Message", &message}, {"File", &file}};
    read_first_children(m, fields);
    if (str_is_empty(file)) return;
    if (!ctrl_link_hooks.handle_recorded_file) return ctrl_hook_missing("handle_recorded_file");
    ctrl_link_hooks.handle_recorded_file(message, file);
}
